// The input the journal's fuzz targets share: a dead journal's lists, one
// after another between 0x01 bytes, whose paths must stay on drive C:.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Paths the lists name must stay on the machine's drive C: (drive Z: and
// rooted or relative names reach the host's own files). A field holding a
// separator or a colon must start with "C:\"; no "/", "..", "\\" (UNC),
// "?" or "*" anywhere.
inline int StaysOnDriveC(const std::string& text) {
    if (text.find_first_of("/?*") != std::string::npos || text.find("..") != std::string::npos ||
        text.find("\\\\") != std::string::npos)
        return 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\t\n\r\x01", start);
        if (end == std::string::npos) end = text.size();
        std::string field = text.substr(start, end - start);
        if (field.find_first_of("\\:") != std::string::npos) {
            if (field.size() < 3 || (field[0] != 'C' && field[0] != 'c') || field[1] != ':' ||
                field[2] != '\\' || field.find(':', 2) != std::string::npos)
                return 0;
        }
        start = end + 1;
    }
    return 1;
}

// The input cut at each 0x01 byte: one text a list.
inline std::vector<std::string> Split(const uint8_t* data, size_t size) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01)
            parts.emplace_back();
        else
            parts.back() += (char)data[i];
    }
    return parts;
}
