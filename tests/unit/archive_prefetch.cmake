# Members decoded ahead by workers: an extraction ends as with none.
fw_unit_test(test_archive_prefetch
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_prefetch.cpp ${CMAKE_CURRENT_LIST_DIR}/journal_helpers.cpp
    LIBS fw_archive fw_journal fw_support fw_platform BZip2::BZip2)
