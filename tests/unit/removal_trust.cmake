# The recovery's test of what a dead removal left.
fw_unit_test(test_removal_trust SOURCES ${CMAKE_CURRENT_LIST_DIR}/removal_trust.cpp LIBS fw_cli)
