# The fault switch: failing calls, the stream calls, crash and power loss,
# the call census and the strict rule syntax.
add_executable(platform_faults_child ${CMAKE_CURRENT_LIST_DIR}/platform_faults_child.cpp)
target_link_libraries(platform_faults_child PRIVATE fw_platform)
fw_unit_test(test_platform_faults SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_faults.cpp
             LIBS fw_platform)
target_compile_definitions(test_platform_faults PRIVATE
                           FW_FAULTS_CHILD="$<TARGET_FILE:platform_faults_child>"
                           FWMACHINE_PATH="$<TARGET_FILE:fwmachine>")
add_dependencies(test_platform_faults platform_faults_child fwmachine)
