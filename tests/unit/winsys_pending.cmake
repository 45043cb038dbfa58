# The pending reboot operations: the list's parser and its edits.
fw_unit_test(test_winsys_pending
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/winsys_pending.cpp ${CMAKE_CURRENT_LIST_DIR}/journal_helpers.cpp
    LIBS fw_winsys fw_journal fw_support fw_platform)
