# Patch removal engine: placeholder substitution, maintenance scripts and
# component revision rollback.
fw_unit_test(test_removal_placeholder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/removal_scripts_placeholder.cpp
    LIBS fw_removal)

fw_unit_test(test_removal_scripts
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/removal_scripts.cpp
    LIBS fw_removal fw_hive fw_support fw_platform)

# Backup archives for these tests are made by the fwarc tool.
if(TARGET fwarc)
    fw_unit_test(test_removal_component
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/removal_component.cpp
        LIBS fw_removal fw_archive fw_journal fw_winsys fw_hive fw_support fw_platform)
    target_compile_definitions(test_removal_component PRIVATE FWARC_PATH="$<TARGET_FILE:fwarc>")
    add_dependencies(test_removal_component fwarc)
endif()

# Force mode over a component that fails part-way, with archives from fwarc.
if(TARGET fwarc)
    fw_unit_test(test_removal_force SOURCES ${CMAKE_CURRENT_LIST_DIR}/removal_force.cpp LIBS fw_cli)
    target_compile_definitions(test_removal_force PRIVATE FWARC_PATH="$<TARGET_FILE:fwarc>")
    add_dependencies(test_removal_force fwarc)
endif()

# The removal lock marker and the recovery's reading of it.
fw_unit_test(test_removal_marker SOURCES ${CMAKE_CURRENT_LIST_DIR}/removal_marker.cpp LIBS fw_cli)
