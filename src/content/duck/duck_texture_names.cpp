/*
 * Converts between replacement file names and texture keys, and computes the XXH3 hashes that
 * those names carry. Parsing splits a name at its dashes, reads the fields strictly and passes the
 * key to valid_key; formatting checks the same rules before it prints, so both directions accept
 * the same keys. Hashing sends words through WordHasher, whether they are one run or the rows of a
 * rectangle, so equal words in equal order give equal hashes. Failures are reported as 0, false or
 * an empty string.
 */
#include "content/duck/duck_texture_names.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <bit>
#include <cstdio>
#include <cstring>

#include "util/number_reader.h"

namespace duck_texture {

namespace {

constexpr size_t kMaxNameBytes = 192;
constexpr size_t kStageWords = 1024;  // a 2048-byte staging buffer

// The whole piece bare digits of the base (no sign, no "0x") whose value fits T.
template <typename T>
bool number_as(std::string_view text, T &out, int base) {
    // Overflow fails instead of wrapping, and out is written only on success: "65536" is refused
    // for a u16.
    const NumRule rule = base == 16 ? kNumBareHex : NumRule{.base = NumBase::dec, .sign = false};
    const NumRead<T> r = num_read<T>(text, rule);
    if (!r.ok()) return false;
    out = r.value;
    return true;
}

// Splits at every '-' (empty pieces count) into at most 10 pieces; the count, or 11 when
// there are more.
constexpr size_t kMaxPieces = 10;
// The pieces are views into text, which must outlive them. "a--b" gives three pieces, the middle
// one empty.
size_t split_dashes(std::string_view text, std::string_view (&pieces)[kMaxPieces]) {
    size_t count = 0, start = 0;
    for (;;) {
        // Reached only when a dash followed the tenth piece, so text remains that has no slot.
        if (count == kMaxPieces) return kMaxPieces + 1;
        const size_t dash = text.find('-', start);
        if (dash == std::string_view::npos) {
            pieces[count++] = text.substr(start);
            return count;
        }
        pieces[count++] = text.substr(start, dash - start);
        start = dash + 1;
    }
}

// Streams words into an XXH3 state as little-endian bytes through a fixed stage. Short runs
// (the rows of a rectangle) are gathered until the stage is full, so the state sees few large
// updates whatever the row width.
class WordHasher {
public:
    WordHasher() {
        // XXH3 wants a state that it did not allocate itself to be initialised before its first
        // reset.
        XXH3_INITSTATE(&state_);
        XXH3_64bits_reset(&state_);
    }
    void add(const u16 *words, size_t count) {
        while (count > 0) {
            // Takes what fits: with 700 words staged and 500 to add, 324 fill the stage and are
            // flushed, then 176 wait for the next call.
            const size_t n = count < kStageWords - staged_ ? count : kStageWords - staged_;
            u8 *to = stage_ + staged_ * 2;
            // Both branches store the low byte first, so a name's hash is the same on machines of
            // either byte order.
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(to, words, n * 2);
            } else {
                for (size_t i = 0; i < n; ++i) {
                    to[2 * i] = static_cast<u8>(words[i]);
                    to[2 * i + 1] = static_cast<u8>(words[i] >> 8);
                }
            }
            staged_ += n;
            words += n;
            count -= n;
            // Emptying a full stage at once keeps room above 0 at the top of the loop; otherwise n
            // would be 0 and the loop would not end.
            if (staged_ == kStageWords) flush();
        }
    }
    u64 digest() {
        flush();
        return XXH3_64bits_digest(&state_);
    }

private:
    void flush() {
        if (staged_ > 0) XXH3_64bits_update(&state_, stage_, staged_ * 2);
        staged_ = 0;
    }

    XXH3_state_t state_;
    size_t staged_ = 0;
    // Left uninitialised: only the first staged_ * 2 bytes, already written by add, are read.
    u8 stage_[kStageWords * 2];
};

}  // namespace

bool image_extension(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    // Folded in place of a copy: a name of any length is answered without allocating.
    const std::string_view ext = path.substr(dot);
    // Five characters hold the longest accepted extensions, ".jpeg" and ".webp", dot included;
    // anything longer is refused before the copy.
    char folded[5];
    if (ext.size() > sizeof folded) return false;
    for (size_t i = 0; i < ext.size(); ++i) {
        const char ch = ext[i];
        folded[i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    const std::string_view f(folded, ext.size());
    return f == ".png" || f == ".jpg" || f == ".jpeg" || f == ".webp";
}

bool number(std::string_view text, u64 &out, int base) { return number_as(text, out, base); }
bool number(std::string_view text, u32 &out, int base) { return number_as(text, out, base); }
bool number(std::string_view text, u16 &out, int base) { return number_as(text, out, base); }

// Reads texts such as "64x256". A second 'x' lands in the second number and fails there, and the
// outputs change only when both numbers are good.
bool dimensions(std::string_view text, u16 &first, u16 &second) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    u16 a = 0, b = 0;
    if (!number(text.substr(0, x), a, 10) || !number(text.substr(x + 1), b, 10) || a == 0 || b == 0) return false;
    first = a;
    second = b;
    return true;
}

// Sizes of the source are in halfwords across, while offsets and widths of the image are in
// texels, so the checks below convert before comparing.
bool valid_key(const DuckTextureKey &key) {
    if (key.texpage > 1 || key.format > kC16 || key.semi_transparent > 1) return false;
    if (key.source_width < 1 || key.source_width > kVramWidth || key.source_height < 1 ||
        key.source_height > kVramHeight)
        return false;
    if (key.width == 0 || key.height == 0) return false;
    const FormatInfo &f = kFormats[key.format];
    // The offset and width must respect the format's alignment mask, since the matcher divides
    // both by the texels per halfword.
    if ((key.offset_x & f.align_mask) != 0 || (key.width & f.align_mask) != 0) return false;
    // With a source 16 halfwords wide and 4 texels in each, the limit is 64: offset 32 with width
    // 32 passes, with width 48 it fails.
    if (static_cast<u32>(key.offset_x) + key.width > static_cast<u32>(key.source_width) * f.texels_per_halfword)
        return false;
    if (static_cast<u32>(key.offset_y) + key.height > key.source_height) return false;
    // A page key must name a whole page as its source, and its image must end within the first
    // kPageSize texels.
    if (key.texpage == 1 && (key.source_height != kPageSize || key.source_width != f.page_width ||
                             static_cast<u32>(key.offset_x) + key.width > kPageSize))
        return false;
    if (key.format == kC16) return key.palette_hash == 0 && key.palette_min == 0 && key.palette_max == 0;
    if (key.palette_min > key.palette_max) return false;
    // P8 needs no upper test, because palette_max is held in a u8 and cannot pass 255.
    return key.format != kP4 || key.palette_max < 16;
}

std::string stem(const DuckTextureKey &key) {
    char buf[kNameBufferSize];
    return duck_texture_format_name(&key, buf, sizeof buf) ? std::string(buf) : std::string();
}

// Checks no bounds, so the caller must keep the rectangle inside the image. Words outside it are
// not read into the hash, so neither its position nor the stride affects the result.
u64 hash_rows(const u16 *image, size_t stride, u32 x, u32 y, u32 w, u32 h) {
    WordHasher hasher;
    for (u32 row = y; row < y + h; ++row) hasher.add(image + row * stride + x, w);
    return hasher.digest();
}

}  // namespace duck_texture

using namespace duck_texture;

extern "C" int duck_texture_parse_name(const char *name, DuckTextureKey *out) {
    if (!name || !out) return 0;
    // Reads at most one byte past the limit, enough to tell that a name is too long.
    const size_t length = strnlen(name, kMaxNameBytes + 1);
    if (length > kMaxNameBytes) return 0;
    const std::string_view text(name, length);
    if (text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos) return 0;
    std::string_view stem_text = text;
    // The stem ends at the first dot but the extension is taken from the last, so a name with
    // extra text between them, as in "stem.alt.png", parses like "stem.png".
    const size_t first_dot = text.find('.');
    if (first_dot != std::string_view::npos) {
        if (!image_extension(text)) return 0;
        stem_text = text.substr(0, first_dot);
    }
    std::string_view pieces[kMaxPieces];
    const size_t count = split_dashes(stem_text, pieces);
    // C16 names have 7 pieces. Paletted ones have 10, adding the palette hash and the two ends of
    // the palette range.
    if (count != 7 && count != 10) return 0;

    DuckTextureKey key{};
    if (pieces[0] == "texpage")
        key.texpage = 1;
    else if (pieces[0] != "texupload")
        return 0;
    std::string_view mode = pieces[1];
    // Strips the prefix only when something follows it: "STP8" becomes "P8", while a bare "ST"
    // stays and is refused below.
    if (mode.size() > 2 && mode.substr(0, 2) == "ST") {
        key.semi_transparent = 1;
        mode.remove_prefix(2);
    }
    if (mode == "P4")
        key.format = kP4;
    else if (mode == "P8")
        key.format = kP8;
    else if (mode == "C16")
        key.format = kC16;
    else
        return 0;
    // The length is tested separately because number alone would accept fewer digits.
    if (pieces[2].size() != 16 || !number(pieces[2], key.hash, 16)) return 0;
    // The first piece after the hashes: 3 for C16, 4 when a palette hash comes before it.
    size_t at = 3;
    if (key.format != kC16) {
        if (count != 10 || pieces[3].size() != 16 || !number(pieces[3], key.palette_hash, 16)) return 0;
        at = 4;
    } else if (count != 7) {
        return 0;
    }
    if (!dimensions(pieces[at], key.source_width, key.source_height) || !number(pieces[at + 1], key.offset_x, 10) ||
        !number(pieces[at + 2], key.offset_y, 10) || !dimensions(pieces[at + 3], key.width, key.height))
        return 0;
    if (key.format != kC16) {
        const std::string_view low = pieces[at + 4];
        u32 min = 0, max = 0;
        // The range is written like "P0-255", so the dash split leaves "P0" and "255". Both are
        // read as u32 and limited to 255 before they are narrowed to u8.
        if (low.empty() || low[0] != 'P' || !number(low.substr(1), min, 10) || !number(pieces[at + 5], max, 10) ||
            min > 255 || max > 255)
            return 0;
        key.palette_min = static_cast<u8>(min);
        key.palette_max = static_cast<u8>(max);
    }
    if (!valid_key(key)) return 0;
    *out = key;
    return 1;
}

// On a 0 for lack of room the buffer may already hold a cut-off name, so its text must not be
// used.
extern "C" int duck_texture_format_name(const DuckTextureKey *key, char *buffer, size_t size) {
    if (!key || !buffer || size == 0 || !valid_key(*key)) return 0;
    const char *kind = key->texpage ? "texpage" : "texupload";
    const char *st = key->semi_transparent ? "ST" : "";
    int n;
    if (key->format == kC16) {
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, "C16",
                          static_cast<unsigned long long>(key->hash), unsigned{key->source_width},
                          unsigned{key->source_height}, unsigned{key->offset_x}, unsigned{key->offset_y},
                          unsigned{key->width}, unsigned{key->height});
    } else {
        // Hashes are padded to 16 digits because parsing demands exactly that many.
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st,
                          key->format == kP4 ? "P4" : "P8", static_cast<unsigned long long>(key->hash),
                          static_cast<unsigned long long>(key->palette_hash), unsigned{key->source_width},
                          unsigned{key->source_height}, unsigned{key->offset_x}, unsigned{key->offset_y},
                          unsigned{key->width}, unsigned{key->height}, unsigned{key->palette_min},
                          unsigned{key->palette_max});
    }
    // snprintf returns the length it wanted without the terminator, so n equal to size already
    // means a lost character.
    return n >= 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

// Refused input gives 0, but an empty run is valid and gives the XXH3 hash of no bytes.
extern "C" u64 duck_texture_hash_words_le(const u16 *words, size_t count) {
    if (count > kVramWords || (!words && count > 0)) return 0;
    WordHasher hasher;
    hasher.add(words, count);
    return hasher.digest();
}

// Rectangles that cross the edge of VRAM are refused with 0, not wrapped.
extern "C" u64 duck_texture_hash_rect(const u16 *vram, size_t vram_words, u16 x, u16 y, u16 w, u16 h) {
    if (!vram || vram_words < kVramWords || w == 0 || h == 0 || static_cast<u32>(x) + w > kVramWidth ||
        static_cast<u32>(y) + h > kVramHeight)
        return 0;
    return hash_rows(vram, kVramWidth, x, y, w, h);
}
