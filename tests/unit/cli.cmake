fw_unit_test(test_cli_options SOURCES cli_options.cpp LIBS fw_cli)
fw_unit_test(test_cli_startup SOURCES cli_startup.cpp LIBS fw_cli)
fw_unit_test(test_cli_scratch SOURCES cli_scratch.cpp LIBS fw_cli)
fw_unit_test(test_removal_patch SOURCES removal_patch.cpp LIBS fw_cli)
