# fuzz_hive: a manifest loaded, saved and loaded again.
fw_fuzz_target(hive ${CMAKE_CURRENT_SOURCE_DIR}/hive_fuzz.cpp fw_hive)
