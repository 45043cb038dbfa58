# What a completed removal wrote survives a power loss right after it.
fw_unit_test(test_durable_commit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/durable_commit.cpp ${CMAKE_CURRENT_LIST_DIR}/journal_helpers.cpp
    LIBS fw_archive fw_journal fw_hive fw_support fw_platform BZip2::BZip2)
