# bench_remove_all: fixwright -R "*" over products of 100 and 1,000 patches
# alike patch by patch; prints the time per patch of each and their ratio
# (run it in a Release build). Extra arguments (--rounds, --small, --large,
# --files, --keep) come from FW_BENCH_REMOVE_ALL_ARGS, a list.
add_executable(remove_all_bench ${CMAKE_CURRENT_SOURCE_DIR}/remove_all_bench.cpp)
set(FW_BENCH_REMOVE_ALL_ARGS "" CACHE STRING "Extra arguments of the remove-all benchmark")
add_custom_target(bench_remove_all
    COMMAND remove_all_bench --fixwright $<TARGET_FILE:fixwright> --fwarc $<TARGET_FILE:fwarc>
            --fwmachine $<TARGET_FILE:fwmachine> ${FW_BENCH_REMOVE_ALL_ARGS}
    DEPENDS remove_all_bench fixwright fwarc fwmachine
    USES_TERMINAL
    COMMENT "fixwright -R \"*\" over 100 and 1,000 patches")
