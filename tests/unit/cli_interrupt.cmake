# The console interrupt handler's end of the run.
fw_unit_test(test_cli_interrupt SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_interrupt.cpp LIBS fw_cli)
