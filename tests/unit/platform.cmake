# The simulated machine's core: files, share modes, registry, reboot
# operations and the fault switch; fwmachine's hold end to end.
fw_unit_test(test_platform_registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_registry.cpp
             LIBS fw_platform)
