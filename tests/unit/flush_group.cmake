# Files flushed together with their volume, and the journal's copies that
# wait for that flush.
fw_unit_test(test_flush_group
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/flush_group.cpp ${CMAKE_CURRENT_LIST_DIR}/journal_helpers.cpp
    LIBS fw_journal fw_support fw_platform)
