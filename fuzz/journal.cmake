# fuzz_journal: the lists of a dead removal's journal, recovered twice.
fw_fuzz_target(journal ${CMAKE_CURRENT_SOURCE_DIR}/journal_fuzz.cpp fw_journal)
