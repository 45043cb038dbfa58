# fuzz_cli: the command line over a prepared machine, with faults.
fw_fuzz_target(cli ${CMAKE_CURRENT_SOURCE_DIR}/cli_fuzz.cpp fw_cli fwarc_core)
