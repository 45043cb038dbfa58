# The companion tools' command lines, run as the real binaries.
fw_unit_test(test_tools_fwmachine SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_fwmachine.cpp
             LIBS fwmachine_text)
target_compile_definitions(test_tools_fwmachine PRIVATE FWMACHINE_PATH="$<TARGET_FILE:fwmachine>")
add_dependencies(test_tools_fwmachine fwmachine)

fw_unit_test(test_tools_fwcheck SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_fwcheck.cpp LIBS fwcheck_core)
