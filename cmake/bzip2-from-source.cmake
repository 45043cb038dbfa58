# libbzip2 for the Windows builds, compiled from Debian's bzip2 source package.
# .ci/run fetches the source once into FW_BZIP2_SOURCE_DIR (cached in the build tree).
set(FW_BZIP2_SOURCE_DIR "${CMAKE_SOURCE_DIR}/build/_deps/bzip2-src" CACHE PATH "bzip2 source tree")
if(NOT EXISTS "${FW_BZIP2_SOURCE_DIR}/bzlib.h")
    message(FATAL_ERROR "bzip2 source not found in ${FW_BZIP2_SOURCE_DIR}; run .ci/fetch-bzip2 first")
endif()
add_library(bz2_static STATIC
    ${FW_BZIP2_SOURCE_DIR}/blocksort.c ${FW_BZIP2_SOURCE_DIR}/huffman.c
    ${FW_BZIP2_SOURCE_DIR}/crctable.c ${FW_BZIP2_SOURCE_DIR}/randtable.c
    ${FW_BZIP2_SOURCE_DIR}/compress.c ${FW_BZIP2_SOURCE_DIR}/decompress.c
    ${FW_BZIP2_SOURCE_DIR}/bzlib.c)
target_include_directories(bz2_static SYSTEM PUBLIC ${FW_BZIP2_SOURCE_DIR})
target_compile_options(bz2_static PRIVATE -w)
add_library(BZip2::BZip2 ALIAS bz2_static)
