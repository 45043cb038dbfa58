# A component's restore planned as a whole ends as each archive extracted in turn.
fw_unit_test(test_archive_restore
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_restore.cpp ${CMAKE_CURRENT_LIST_DIR}/journal_helpers.cpp
    LIBS fw_archive fw_journal fw_support fw_platform BZip2::BZip2)
