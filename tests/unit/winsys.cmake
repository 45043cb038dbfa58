# Product stop and service control, the uninstall entry override, and the
# simulated machine's service control manager and named events.
fw_unit_test(test_platform_event SOURCES platform_event.cpp LIBS fw_platform)
fw_unit_test(test_platform_service SOURCES platform_service.cpp LIBS fw_platform)
fw_unit_test(test_winsys_product SOURCES winsys_lockname.cpp winsys_product.cpp LIBS fw_winsys)
fw_unit_test(test_winsys_uninstall SOURCES winsys_uninstall.cpp LIBS fw_winsys)
foreach(standInTest test_platform_service test_winsys_product)
    target_compile_definitions(${standInTest} PRIVATE FWMACHINE_PATH="$<TARGET_FILE:fwmachine>")
    add_dependencies(${standInTest} fwmachine)
endforeach()
