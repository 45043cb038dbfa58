# The directory listings kept for the simulation's case-insensitive lookups.
fw_unit_test(test_platform_dircache SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_dircache.cpp
             LIBS fw_platform)
