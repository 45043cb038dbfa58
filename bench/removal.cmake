# bench_removal: fixwright -R "*" on a large generated product beside a shell
# baseline that does the same file work (run it in a Release build). The
# program is removal_bench; the target bench_removal runs it with the built
# binaries. Extra arguments (--scale, --rounds, --keep, --wrap, --compare) come from
# FW_BENCH_REMOVAL_ARGS, a list.
add_executable(removal_bench
    ${CMAKE_CURRENT_SOURCE_DIR}/removal_bench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/removal_baseline.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/removal_check.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/removal_model.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/removal_product.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/removal_setup.cpp)
target_link_libraries(removal_bench PRIVATE BZip2::BZip2)
set(FW_BENCH_REMOVAL_ARGS "" CACHE STRING "Extra arguments of the removal benchmark")
add_custom_target(bench_removal
    COMMAND removal_bench --fixwright $<TARGET_FILE:fixwright> --fwarc $<TARGET_FILE:fwarc>
            --fwmachine $<TARGET_FILE:fwmachine> ${FW_BENCH_REMOVAL_ARGS}
    DEPENDS removal_bench fixwright fwarc fwmachine
    USES_TERMINAL
    COMMENT "fixwright -R \"*\" beside the shell baseline")
