# Patch removal engine: placeholder substitution, maintenance scripts and
# component revision rollback.
fw_unit_test(test_removal_placeholder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/removal_scripts_placeholder.cpp
    LIBS fw_removal)
