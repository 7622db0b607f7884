// PNG files made from raw rows, for fixtures and benchmarks that need images of a given layout
// quickly: the signature, IHDR, one zlib-compressed IDAT and IEND.
#pragma once
#include <zlib.h>

#include <string>
#include <vector>

namespace qmtest {

// raw holds each row as its filter byte and then its bytes, in the layout bit_depth and
// colour_type describe (no interlace). palette, when not empty, goes in as the PLTE chunk (R, G,
// B per entry) before the image data. Empty when compression fails.
inline std::string png_file(unsigned w, unsigned h, unsigned char bit_depth, unsigned char colour_type,
                            const std::vector<unsigned char> &raw, const std::vector<unsigned char> &palette = {}) {
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 1) != Z_OK) return {};
    std::string png("\x89PNG\r\n\x1a\n", 8);
    const auto be32 = [](std::string &out, unsigned v) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto chunk = [&](const char *type, const unsigned char *data, size_t n) {
        std::string body(type, 4);
        if (n) body.append(reinterpret_cast<const char *>(data), n);
        be32(png, static_cast<unsigned>(n));
        png += body;
        be32(png, static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr += static_cast<char>(bit_depth);
    ihdr += static_cast<char>(colour_type);
    ihdr += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
    chunk("IHDR", reinterpret_cast<const unsigned char *>(ihdr.data()), ihdr.size());
    if (!palette.empty()) chunk("PLTE", palette.data(), palette.size());
    chunk("IDAT", packed.data(), packed_size);
    chunk("IEND", nullptr, 0);
    return png;
}

}  // namespace qmtest
