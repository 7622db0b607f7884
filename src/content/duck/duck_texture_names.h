// Replacement names of DuckStation-layout texture packs. A name encodes the key of the
// texture it replaces: the kind of VRAM source (an upload or a whole texture page), the colour
// format, the XXH3-64 content hashes, the rectangle the image covers and, for paletted
// textures, the palette indices in use, e.g.
//   texupload-P4-<hash>-<palette hash>-64x64-0-0-256x64-P0-15
//   texpage-STC16-<hash>-256x256-16-0-32x32
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "util/types.h"

extern "C" {

struct DuckTextureKey {
    u64 hash;          // XXH3-64 of the source's words (see duck_texture_hash_rect)
    u64 palette_hash;  // P4/P8: XXH3-64 of palette_max - palette_min + 1 words from the palette start
    u16 source_width;  // halfwords, 1..1024
    u16 source_height; // lines, 1..512
    u16 offset_x;      // texels
    u16 offset_y;      // lines
    u16 width;         // texels
    u16 height;        // lines
    u8 texpage;        // 0 upload ("texupload"), 1 whole texture page ("texpage")
    u8 format;         // 0 P4, 1 P8, 2 C16
    u8 semi_transparent;
    u8 palette_min;
    u8 palette_max;
};

// 1 with *out set when name (a file name with or without extension, no folder) is a valid
// replacement name; 0 otherwise, *out untouched.
int duck_texture_parse_name(const char *name, DuckTextureKey *out);
// 1 when key is valid and its canonical name (no extension) fits buffer with its NUL. When it
// does not fit, buffer holds a cut, terminated prefix; an invalid key leaves it unwritten.
int duck_texture_format_name(const DuckTextureKey *key, char *buffer, size_t size);
// XXH3-64 of count 16-bit words taken as little-endian bytes; 0 when count exceeds the whole
// VRAM (524,288 words) or words is null with count > 0.
u64 duck_texture_hash_words_le(const u16 *words, size_t count);
// XXH3-64 of the rectangle's rows of the 1024 x 512 VRAM image, as one little-endian stream;
// 0 when vram is null or shorter than the whole image, w or h is 0, or the rectangle leaves it.
u64 duck_texture_hash_rect(const u16 *vram, size_t vram_words, u16 x, u16 y, u16 w, u16 h);

}  // extern "C"

namespace duck_texture {

constexpr u32 kVramWidth = 1024;
constexpr u32 kVramHeight = 512;
constexpr size_t kVramWords = static_cast<size_t>(kVramWidth) * kVramHeight;
// Longest replacement file name, extension included; the canonical name fits in this buffer.
constexpr size_t kNameBufferSize = 192;

enum Format : u8 { kP4 = 0, kP8 = 1, kC16 = 2 };

struct FormatInfo {
    u32 texels_per_halfword;
    u32 shift;
    u32 align_mask;
    u32 page_width;  // texture page width in halfwords
    u32 palette_size;  // entries; 0 for C16
};
constexpr FormatInfo kFormats[3] = {{4, 2, 3, 64, 16}, {2, 1, 1, 128, 256}, {1, 0, 0, 256, 0}};
constexpr u32 kPageSize = 256;  // a texture page is 256 texels wide and 256 lines high

// True for ".png", ".jpg", ".jpeg" and ".webp" in any letter case (taken from the last '.').
bool image_extension(std::string_view path);
// The whole text as a number of the given base (10 or 16): no sign, no prefix, not empty,
// leading zeros allowed, value within the target type.
bool number(std::string_view text, u64 &out, int base);
bool number(std::string_view text, u32 &out, int base);
bool number(std::string_view text, u16 &out, int base);
// "<w>x<h>": two non-zero 16-bit decimal numbers split at the first lower-case 'x'.
bool dimensions(std::string_view text, u16 &first, u16 &second);
bool valid_key(const DuckTextureKey &key);
// The canonical name, or "" for an invalid key.
std::string stem(const DuckTextureKey &key);
// XXH3-64 of h rows of w words, starting at column x of row y of an image whose rows are
// stride words apart, as one little-endian stream. The caller keeps it inside the image.
u64 hash_rows(const u16 *image, size_t stride, u32 x, u32 y, u32 w, u32 h);

}  // namespace duck_texture
