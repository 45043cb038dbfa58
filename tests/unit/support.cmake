# Logging, file and path utilities, the process runner, and the simulated
# machine's processes and console events.
fw_unit_test(test_support_log SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support_log.cpp
             LIBS fw_support)
fw_unit_test(test_support_fileutil SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support_fileutil.cpp
             LIBS fw_support)
