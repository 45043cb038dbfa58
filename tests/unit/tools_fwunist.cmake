# The uninstall front end's expansion of REG_EXPAND_SZ commands.
fw_unit_test(test_tools_fwunist SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_fwunist.cpp LIBS fwunist_core)
