# bench_archive: archive extraction beside bzip2 -dc and cp (run it in Release).
add_executable(bench_archive ${CMAKE_CURRENT_SOURCE_DIR}/archive_bench.cpp)
target_link_libraries(bench_archive PRIVATE fwarc_core fw_archive)
