// The record a shard or BIOS module builder publishes of the library it writes, as the runtime
// reads it before it maps the library: "# quillmere module bytes=<size> sha256=<hex>".
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "util/hash.h"

namespace qmtest {

// The record's line of library, with its line end.
inline std::string module_record_line(const std::vector<unsigned char> &library) {
    u8 digest[32];
    psx_sha256_compute(library.data(), library.size(), digest);
    std::string line = "# quillmere module bytes=" + std::to_string(library.size()) + " sha256=";
    char hex[3];
    for (const u8 b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        line += hex;
    }
    return line + "\n";
}

}  // namespace qmtest
