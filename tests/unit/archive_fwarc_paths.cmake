# fwarc's member names from file paths.
fw_unit_test(test_archive_fwarc_paths SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_fwarc_paths.cpp
             LIBS fwarc_core)
