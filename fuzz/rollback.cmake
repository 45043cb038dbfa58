# fuzz_rollback: a backup archive extracted under the journal, then rolled back.
fw_fuzz_target(rollback ${CMAKE_CURRENT_SOURCE_DIR}/rollback_fuzz.cpp fw_archive fw_journal)
