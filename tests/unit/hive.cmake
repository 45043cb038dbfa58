fw_unit_test(test_hive_nodetable SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hive_nodetable.cpp LIBS fw_hive)
fw_unit_test(test_hive_tree SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hive_tree.cpp LIBS fw_hive)
fw_unit_test(test_hive_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hive_file.cpp LIBS fw_hive)
fw_unit_test(test_hive_kept SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hive_kept.cpp LIBS fw_hive)
