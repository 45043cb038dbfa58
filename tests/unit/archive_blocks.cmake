# Blocks of a bzip2 stream found and restreamed.
fw_unit_test(test_archive_blocks
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_blocks.cpp
    LIBS fw_archive fw_support fw_platform BZip2::BZip2)
