# The simulated machine's core: files, text mode, share modes, registry,
# reboot operations and the fault switch; fwmachine's command lines.
foreach(part files textmode share registry reboot)
    fw_unit_test(test_platform_${part} SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_${part}.cpp
                 LIBS fw_platform)
endforeach()

fw_unit_test(test_platform_fwmachine SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_fwmachine.cpp
             LIBS fw_platform)
target_compile_definitions(test_platform_fwmachine PRIVATE FWMACHINE_PATH="$<TARGET_FILE:fwmachine>")
add_dependencies(test_platform_fwmachine fwmachine)
