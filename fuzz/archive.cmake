# fuzz_archive: a backup archive opened and extracted.
fw_fuzz_target(archive ${CMAKE_CURRENT_SOURCE_DIR}/archive_fuzz.cpp fw_archive)
