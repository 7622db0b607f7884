/*
 * Gathers test input from disk and packs it with zlib. source_tree_bytes reads files through
 * file_prefix, passing the room still left as the limit, and raw_deflate compresses a whole buffer
 * in one call, throwing when zlib reports failure. The functions share no state.
 */
#include "deflate_corpus.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qmtest {

std::vector<std::uint8_t> file_prefix(const fs::path &path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> b(limit);
    in.read(reinterpret_cast<char *>(b.data()), static_cast<std::streamsize>(limit));
    // A missing file leaves gcount at 0, so the result is empty rather than an error.
    b.resize(static_cast<std::size_t>(in.gcount()));
    return b;
}

std::vector<std::uint8_t> source_tree_bytes(const fs::path &source_root, std::size_t limit) {
    std::vector<fs::path> files;
    for (const auto &e : fs::recursive_directory_iterator(source_root / "src")) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    // Directory iteration order is unspecified; sorting makes the bytes repeatable.
    std::sort(files.begin(), files.end());
    std::vector<std::uint8_t> all;
    for (const fs::path &f : files) {
        if (all.size() >= limit) break;
        const std::vector<std::uint8_t> b = file_prefix(f, limit - all.size());
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t> &data, int level, int strategy) {
    z_stream s{};
    // Negative window bits, -15, ask for a 32 KiB window without zlib header or checksum.
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    std::vector<std::uint8_t> out(deflateBound(&s, data.size()) + 16);
    s.next_in = const_cast<std::uint8_t *>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

}  // namespace qmtest
