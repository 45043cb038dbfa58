# fuzz_cli: the command line over a prepared machine, with faults; the
# product's service is fwmachine's stand-in.
fw_fuzz_target(cli ${CMAKE_CURRENT_SOURCE_DIR}/cli_fuzz.cpp fw_cli fwarc_core)
target_compile_definitions(fuzz_cli PRIVATE FW_FWMACHINE="$<TARGET_FILE:fwmachine>")
add_dependencies(fuzz_cli fwmachine)
