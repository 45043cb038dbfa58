# bench_hive: load and save of a manifest of a million nodes, beside reading
# and writing the same bytes and Python's json.load and json.dump of the
# same tree (run it in Release).
add_executable(bench_hive ${CMAKE_CURRENT_SOURCE_DIR}/hive_bench.cpp
                          ${CMAKE_CURRENT_SOURCE_DIR}/hive_bench_data.cpp)
target_link_libraries(bench_hive PRIVATE fw_hive)
if(FW_RAPIDJSON_INCLUDE_DIR)
    target_include_directories(bench_hive SYSTEM PRIVATE ${FW_RAPIDJSON_INCLUDE_DIR})
    target_compile_definitions(bench_hive PRIVATE FW_HAVE_RAPIDJSON=1)
endif()

# bench_hive_loop: one manifest loaded over and over, for profiling the load.
add_executable(bench_hive_loop ${CMAKE_CURRENT_SOURCE_DIR}/hive_loop.cpp)
target_link_libraries(bench_hive_loop PRIVATE fw_hive)
