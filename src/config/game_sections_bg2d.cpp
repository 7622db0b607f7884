// [widescreen.bg2d], [widescreen.backdrop], [widescreen.dome] and [[draw_distance.clamp]]
// of game.toml.
#include <cstdint>

#include <fmt/core.h>

#include "config/game_sections.h"
#include "config/toml_helpers.h"
#include "config/value_readers.h"

namespace QuillmereV4::sections {

using namespace cfg;

namespace {

// Dotted name of a key of this table, the label handed to parse_hex.
std::string bg2d_field(const char *key) { return fmt::format("widescreen.bg2d.{}", key); }

// An absent key leaves `out` as the record had it, so the initial values of WidescreenBg2dConfig
// survive a partial table.
void read_bg2d_hex(const toml::value &t, const char *key, u32 &out) {
    if (has(t, key)) out = hex_key(t, key, bg2d_field(key));
}

// A count is a positive number that fits 32 bits unsigned, tested before narrowing.
void read_bg2d_count(const toml::value &t, const char *key, u32 &out) {
    if (!has(t, key)) return;
    const s64 v = get_int(t, key);
    // 1 and 0xFFFFFFFF are the accepted ends. 0x100000000 fails here, where the cast below would
    // have turned it into 0.
    if (!in_range(v, 1, 0xFFFFFFFFll)) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    out = static_cast<u32>(v);
}

}  // namespace

void read_widescreen_bg2d(const toml::value &root, GameConfig &gc) {
    if (!has(root, "widescreen")) return;
    const toml::value &ws = toml::find(root, "widescreen");

    if (has(ws, "bg2d")) {
        const toml::value &t = toml::find(ws, "bg2d");
        // A reference, so each value lands in the caller's record as soon as it is read; an
        // exception half way leaves the earlier ones written.
        WidescreenBg2dConfig &b = gc.bg2d;
        read_bg2d_hex(t, "count_site", b.count_site);
        read_bg2d_hex(t, "startcol_site", b.startcol_site);
        read_bg2d_hex(t, "startx_site", b.startx_site);
        read_bg2d_hex(t, "stream_left_site", b.stream_left_site);
        read_bg2d_hex(t, "stream_right_site", b.stream_right_site);
        read_bg2d_hex(t, "bufbase_site", b.bufbase_site);
        read_bg2d_hex(t, "cap_site", b.cap_site);
        read_bg2d_hex(t, "layer_base", b.layer_base);
        read_bg2d_hex(t, "ring_base", b.ring_base);
        read_bg2d_hex(t, "map_size_addr", b.map_size_addr);
        read_bg2d_hex(t, "layer_stride_addr", b.layer_stride_addr);
        read_bg2d_count(t, "ring_cols", b.ring_cols);
        read_bg2d_count(t, "layer_count", b.layer_count);
        read_bg2d_count(t, "layer_struct_stride", b.layer_struct_stride);
        read_bg2d_count(t, "packet_cap", b.packet_cap);
        // A power of two has one set bit, and subtracting 1 flips it and all bits below: 64 & 63
        // is 0, while 48 & 47 is 32 and throws. The test runs on the record's value, whether or
        // not the file gave the key.
        if ((b.ring_cols & (b.ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
        read_bg2d_hex(t, "init_func", b.init_func);
    }
    // Backdrop and dome are read on their own, with or without a bg2d table.
    if (has(ws, "backdrop")) {
        const toml::value &t = toml::find(ws, "backdrop");
        read_hex_list(t, "x_sites", "widescreen.backdrop.x_sites", gc.backdrop_x_sites);
        read_hex_list(t, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", gc.backdrop_unsquash_funcs);
    }
    if (has(ws, "dome")) {
        read_hex_list(toml::find(ws, "dome"), "call_sites", "widescreen.dome.call_sites", gc.dome_call_sites);
    }
}

// Returns the sites in file order, and an empty list when the table or its `clamp` array is
// absent. An entry is appended after its last check, so the list holds checked sites and the
// duplicate test compares against those.
std::vector<DrawDistanceClampSite> read_draw_distance(const toml::value &root, const std::string &where) {
    std::vector<DrawDistanceClampSite> out;
    if (!has(root, "draw_distance")) return out;
    const toml::value &dd = toml::find(root, "draw_distance");
    if (!has(dd, "clamp")) return out;
    for (const toml::value &entry : toml::find(dd, "clamp").as_array()) {
        DrawDistanceClampSite s;
        s.address = hex_key(entry, "address", "draw_distance.clamp.address");
        s.expected = hex_key(entry, "expected", "draw_distance.clamp.expected");
        // Both numbers stay 64-bit until their range tests below, so an oversized one cannot wrap
        // into range.
        const s64 reg = get_int(entry, "reg");
        const s64 max = get_int(entry, "max");
        if ((s.address & 3u) != 0) {
            fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", where, s.address));
        }
        // Segment bits are masked off first, so 0x80012340 and 0xA0012340 count as the same site.
        for (const DrawDistanceClampSite &earlier : out) {
            if (word_address(earlier.address) == word_address(s.address)) {
                fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", where, s.address));
            }
        }
        // Register 0 is left out because it is hardwired to zero on MIPS.
        if (!in_range(reg, 1, 31)) {
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", where, s.address));
        }
        if (!in_range(max, INT32_MIN, INT32_MAX)) {
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", where,
                             s.address));
        }
        s.reg = static_cast<u32>(reg);
        s.max = static_cast<s32>(max);
        // Needs the narrowed register, so it comes after the range test: the expected instruction
        // must have that register as an input.
        if (!draw_distance_clamp_reads(s.expected, s.reg)) {
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                             "reads reg {}",
                             where, s.address, s.expected, s.reg));
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace QuillmereV4::sections
