# fuzz_registry: the simulated registry's store and the reboot list.
fw_fuzz_target(registry ${CMAKE_CURRENT_SOURCE_DIR}/registry_fuzz.cpp fw_platform)
