fw_unit_test(test_archive_body SOURCES archive_body_write.cpp LIBS fw_archive fw_journal BZip2::BZip2)
