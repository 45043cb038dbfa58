fw_unit_test(test_cli_recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_recovery.cpp LIBS fw_cli)
