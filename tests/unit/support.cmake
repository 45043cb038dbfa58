# Logging, file and path utilities, the process runner, and the simulated
# machine's processes and console events.
fw_unit_test(test_support_log SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support_log.cpp
             LIBS fw_support)
fw_unit_test(test_support_fileutil SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support_fileutil.cpp
             LIBS fw_support)

# The child program that the process tests start.
add_executable(platform_process_child ${CMAKE_CURRENT_SOURCE_DIR}/platform_process_child.cpp)

fw_unit_test(test_support_process SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support_process.cpp
             LIBS fw_support)
fw_unit_test(test_platform_process SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform_process.cpp
             LIBS fw_platform)
fw_unit_test(test_platform_console SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform_console.cpp
             LIBS fw_platform)
foreach(test test_support_process test_platform_process test_platform_console)
    target_compile_definitions(${test} PRIVATE
                               FW_TEST_CHILD="$<TARGET_FILE:platform_process_child>")
    add_dependencies(${test} platform_process_child)
endforeach()
