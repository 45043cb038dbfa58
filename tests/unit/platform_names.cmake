# Names on the simulated machine: case, and the names Windows refuses.
fw_unit_test(test_platform_names SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_names.cpp
             LIBS fw_platform)
