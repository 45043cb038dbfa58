# fuzz_archive: libFuzzer when built with clang and FW_FUZZ, else a driver
# that replays input files, so every compiler builds it.
option(FW_FUZZ "Build fuzz targets with libFuzzer (clang only)" OFF)
if(FW_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_archive ${CMAKE_CURRENT_SOURCE_DIR}/archive_fuzz.cpp)
    target_compile_options(fuzz_archive PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_archive PRIVATE -fsanitize=fuzzer)
    # Coverage of the code under test is what guides the fuzzer.
    target_compile_options(fw_archive PRIVATE -fsanitize=fuzzer-no-link)
else()
    add_executable(fuzz_archive ${CMAKE_CURRENT_SOURCE_DIR}/archive_fuzz.cpp
                                ${CMAKE_CURRENT_SOURCE_DIR}/archive_fuzz_replay.cpp)
    add_test(NAME fuzz_archive_seeds
             COMMAND fuzz_archive ${CMAKE_CURRENT_SOURCE_DIR}/archive_seeds)
endif()
target_link_libraries(fuzz_archive PRIVATE fw_archive)
