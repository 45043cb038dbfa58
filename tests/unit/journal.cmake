# The change journal, deferred deletion and the locked-file log.
fw_unit_test(test_journal
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/journal_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/journal_reboot_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/journal_spelling.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/journal_undo.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/journal_recover.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/journal_savepoint.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/journal_helpers.cpp
    LIBS fw_journal fw_support fw_platform)
fw_unit_test(test_defer
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/defer_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/journal_helpers.cpp
    LIBS fw_winsys fw_journal fw_support fw_platform)
fw_unit_test(test_journal_links
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/journal_links.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/journal_helpers.cpp
    LIBS fw_winsys fw_journal fw_support fw_platform)
