// Exact reads from a disc image's file stream, shared by the BIN/ISO and CHD readers.
#pragma once
#include <cstddef>
#include <fstream>

#include "util/types.h"

// Reads n bytes at offset; false when the seek fails or fewer bytes come. The stream's state
// is cleared before and after, so a failed read does not stick to the next one.
inline bool image_read_exact(std::ifstream &stream, u64 offset, void *out, size_t n) {
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!stream) {
        stream.clear();
        return false;
    }
    stream.read(static_cast<char *>(out), static_cast<std::streamsize>(n));
    const bool ok = stream.gcount() == static_cast<std::streamsize>(n);
    stream.clear();
    return ok;
}
