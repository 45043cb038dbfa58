# bench_hive: load and save throughput of a manifest of a million nodes,
# beside the cost of merely reading the same file line by line.
add_executable(bench_hive ${CMAKE_CURRENT_SOURCE_DIR}/hive_bench.cpp)
target_link_libraries(bench_hive PRIVATE fw_hive)
