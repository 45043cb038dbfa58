# fuzz_pending: the list of operations waiting for the next reboot.
fw_fuzz_target(pending ${CMAKE_CURRENT_SOURCE_DIR}/pending_fuzz.cpp fw_winsys)
