# Windows path syntax: roots, normal form, canonical key.
fw_unit_test(test_support_pathsyntax SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support_pathsyntax.cpp
             LIBS fw_support)
