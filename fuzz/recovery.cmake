# fuzz_recovery: the lists of a dead removal's journal, recovered; judged by
# where the recovery writes.
fw_fuzz_target(recovery ${CMAKE_CURRENT_SOURCE_DIR}/recovery_fuzz.cpp fw_journal)
