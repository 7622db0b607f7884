// Opening and exact reads of a disc image's file stream, shared by the BIN/ISO and CHD readers
// and disc identification.
#pragma once
#include <cstddef>
#include <filesystem>
#include <fstream>

#include "util/types.h"

// Opens path as a binary stream when it is a regular file, with its size in *size. The kind is
// judged on the file that was opened, not on a look at the path before: a FIFO put there (or a
// link turned to one) is refused at once instead of holding the open for a writer, and a folder,
// a device (a link to /dev/zero) or a link that names nothing is refused by what it is. False,
// with the stream closed, for anything but a regular file, or a file that cannot be opened.
bool image_open_stream(const std::filesystem::path &path, std::ifstream &stream, u64 *size);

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
