# fuzz_hive: loads arbitrary bytes as a hive file and saves the result.
# With clang it is a libFuzzer target; otherwise a replay driver runs the
# same entry point over the files named on its command line.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_hive ${CMAKE_CURRENT_SOURCE_DIR}/hive_fuzz.cpp)
    target_compile_options(fuzz_hive PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_hive PRIVATE -fsanitize=fuzzer)
else()
    add_executable(fuzz_hive ${CMAKE_CURRENT_SOURCE_DIR}/hive_fuzz.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/hive_fuzz_replay.cpp)
    file(GLOB FW_HIVE_SEEDS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/hive_seeds/*)
    add_test(NAME fuzz_hive_seeds COMMAND fuzz_hive ${FW_HIVE_SEEDS})
endif()
target_link_libraries(fuzz_hive PRIVATE fw_hive)
