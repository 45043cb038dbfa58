# The in-process lock of the platform layer.
fw_unit_test(test_platform_lock SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_lock.cpp LIBS fw_platform)
