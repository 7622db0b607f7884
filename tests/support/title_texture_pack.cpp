/*
 * Turns a folder of TIM images into replacement textures: PNGs of twice the width and height with
 * inverted colours, so that a replaced texture is easy to tell from the original. Each file is
 * split into an optional palette block and an image block, and one PNG is written per palette. Its
 * name joins the checksums of the original image words and palette words.
 */
#include "title_texture_pack.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "content/hash_pack/hd_texture_pack.h"
#include "png_file.h"

namespace qmtest {

namespace fs = std::filesystem;

int write_title_texture_pack(const fs::path &root, const fs::path &art_dir, const std::string &only) {
    fs::create_directories(root);
    int files = 0;
    for (const auto &entry : fs::directory_iterator(art_dir)) {
        if (!only.empty() && entry.path().filename() != only) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<unsigned char> tim{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto u32_at = [&](size_t at) {
            return static_cast<unsigned>(tim[at] | tim[at + 1] << 8 | tim[at + 2] << 16) | static_cast<unsigned>(tim[at + 3]) << 24;
        };
        struct Block {
            unsigned w = 0, h = 0;
            std::vector<u16> words;
        };
        // A block holds its own length at offset 0, width and height at 8 and its 16-bit words
        // from 12. The returned offset is where the next block starts.
        const auto block_at = [&](size_t at, Block &b) {
            const unsigned wh = u32_at(at + 8);
            b.w = wh & 0xFFFF;
            b.h = wh >> 16;
            for (size_t i = 0; i < size_t{b.w} * b.h; ++i)
                b.words.push_back(static_cast<u16>(tim[at + 12 + 2 * i] | tim[at + 13 + 2 * i] << 8));
            return at + u32_at(at);
        };
        if (tim.size() < 8 || u32_at(0) != 0x10) continue;
        const unsigned mode = u32_at(4) & 7;
        Block clut, image;
        size_t at = 8;
        if (u32_at(4) & 8) at = block_at(at, clut);
        block_at(at, image);
        const unsigned entries = mode == 0 ? 16 : mode == 1 ? 256 : 0, per_word = mode == 0 ? 4 : mode == 1 ? 2 : 1;
        std::vector<std::vector<u16>> palettes;
        // A direct-colour image has no palette; one empty entry makes the loop below run once for
        // it.
        if (entries == 0) palettes.push_back({});
        // Rows are cut into palettes of `entries` colours: a block 32 wide and 2 high gives four
        // palettes of 16. A narrower remainder is ignored.
        for (unsigned row = 0; entries && row < clut.h; ++row)
            for (unsigned x = 0; x + entries <= clut.w; x += entries)
                palettes.emplace_back(clut.words.begin() + row * clut.w + x, clut.words.begin() + row * clut.w + x + entries);
        const u32 crc = hd_texture_crc32_words_le(image.words.data(), image.words.size());
        for (const auto &palette : palettes) {
            const unsigned tw = image.w * per_word, th = image.h;
            // Rows of the PNG: a filter byte (none) and the RGBA pixels, each texel 2 x 2.
            const size_t row_bytes = 1 + size_t{tw} * 2 * 4;
            std::vector<unsigned char> raw(row_bytes * th * 2, 0);
            for (unsigned v = 0; v < th; ++v)
                for (unsigned u = 0; u < tw; ++u) {
                    const u16 word = image.words[size_t{v} * image.w + u / per_word];
                    // The leftmost texel sits in the lowest bits: with 4 bits each, word 0x4321
                    // gives index 1 for u = 0 and 2 for u = 1.
                    const unsigned bits = 16 / per_word, index = (word >> ((u % per_word) * bits)) & ((1u << bits) - 1);
                    const u16 c = entries ? palette[index] : word;
                    // Each 5-bit channel is widened with rounding, then inverted: 0 becomes 255,
                    // 16 becomes 123 and 31 becomes 0. Colour word 0 gets alpha 0.
                    const unsigned char px[4] = {static_cast<unsigned char>(255 - ((c & 31) * 255 + 15) / 31),
                                                 static_cast<unsigned char>(255 - (((c >> 5) & 31) * 255 + 15) / 31),
                                                 static_cast<unsigned char>(255 - (((c >> 10) & 31) * 255 + 15) / 31),
                                                 static_cast<unsigned char>(c == 0 ? 0 : 255)};
                    for (unsigned k = 0; k < 4; ++k) {
                        unsigned char *dst = &raw[(size_t{v} * 2 + k / 2) * row_bytes + 1 + (size_t{u} * 2 + k % 2) * 4];
                        std::copy(px, px + 4, dst);
                    }
                }
            char name[32];
            // Two equal palettes of one image give the same name: the later PNG replaces the
            // earlier, and both are counted.
            std::snprintf(name, sizeof name, "%08X-%08X.png", crc,
                          entries ? hd_texture_crc32_words_le(palette.data(), palette.size()) : 0u);
            const std::string png = png_file(tw * 2, th * 2, 8, 6, raw);
            if (png.empty()) continue;
            std::ofstream(root / name, std::ios::binary) << png;
            ++files;
        }
    }
    return files;
}

}  // namespace qmtest
