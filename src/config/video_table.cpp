/*
 * Turns a parsed [video] table into fields of a RuntimeConfig, one key at a time. A key that is
 * absent leaves its field as the caller passed it in, so defaults or earlier settings have to be
 * in place before the call. Word keys go through small lists that map text to a number, whole
 * numbers through a range check, and plain switches through a table of member pointers. The first
 * value refused throws, and fields stored before it keep their new values, so a caller that
 * catches the exception holds a partly updated configuration.
 */
#include <cmath>
#include <stdexcept>

#include <fmt/core.h>

#include "config/runtime_config.h"
#include "config/toml_helpers.h"
#include "config/value_readers.h"

namespace QuillmereV4 {

using namespace cfg;

namespace {

// The noreturn mark is what lets the readers below end in a call to this without returning a
// value.
[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

// The value is signed because one list needs -1. Two words may carry the same value, which is how
// a list accepts synonyms.
struct Word {
    const char *text;
    s32 value;
};

// Exact, case-sensitive match of a string key against its word list.
template <size_t N>
s32 read_word(const toml::value &t, const char *key, const Word (&words)[N], const char *message) {
    const std::string text = get_string(t, key);
    // The case must match too: with "on" in the list, "On" finds nothing and ends in the failure
    // below.
    for (const Word &w : words) {
        if (text == w.text) return w.value;
    }
    // The message arrives as a parameter, so fmt cannot check it at compile time and needs the
    // runtime wrapper. It must be a valid format string using at most this one argument; fmt
    // ignores an argument that the text never mentions.
    fail(fmt::format(fmt::runtime(message), text));
}

// The check has to come before the caller's cast to 32 bits. Cast first, 4294967297 would turn
// into 1 and pass a 1..32 check.
s64 read_ranged(const toml::value &t, const char *key, s64 lo, s64 hi, const char *message) {
    const s64 v = get_int(t, key);
    if (!in_range(v, lo, hi)) fail(fmt::format(fmt::runtime(message), v));
    return v;
}

// An integer line count 2..8640 or a preset word / decimal text; any other value,
// including a float, fails with the key's own message.
s32 read_resolution(const toml::value &t, const char *key, const char *message) {
    // The 0 never reaches a caller, since toml_ir_value writes the count whenever it returns true.
    // A result can be -1 (follow the display), so the fields that receive it must not be treated
    // as plain line counts.
    s32 lines = 0;
    if (toml_ir_value(toml::find(t, key), lines)) return lines;
    fail(message);
}

}  // namespace

// The project root matters only to post_shader. Keys are examined in the order of the code, not of
// the file, so with two bad values the one tested first here is the one reported.
void read_video_table(const toml::value &t, const std::filesystem::path &project_root, RuntimeConfig &rc) {
    struct BoolKey {
        const char *key;
        bool RuntimeConfig::*member;
    };
    // Each entry pairs a key with the member it fills, so a new switch needs only another entry in
    // one of the calls below.
    auto copy_bools = [&](std::initializer_list<BoolKey> keys) {
        for (const BoolKey &k : keys) {
            // Member access binds tighter than the pointer-to-member operator, so this reads as
            // rc.*(k.member).
            if (has(t, k.key)) rc.*k.member = get_bool(t, k.key);
        }
    };

    if (has(t, "supersampling")) {
        rc.supersampling = static_cast<u32>(
            read_ranged(t, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}"));
    }
    if (has(t, "depth24_trailing_margin")) {
        rc.depth24_trailing_margin = static_cast<u32>(read_ranged(
            t, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}"));
    }
    if (has(t, "internal_resolution")) {
        rc.internal_resolution = read_resolution(t, "internal_resolution",
                                                 "[video] internal_resolution must be native, 720p, 1080p, 1440p, "
                                                 "4k, 5k, 8k, display, or a number of lines");
    }
    copy_bools({{"dynamic_resolution", &RuntimeConfig::dynamic_resolution}});
    if (has(t, "dynamic_resolution_min")) {
        rc.dynamic_resolution_min = read_resolution(t, "dynamic_resolution_min",
                                                    "[video] dynamic_resolution_min must be native, 720p, 1080p, "
                                                    "1440p, 4k, 5k, 8k, display, or a number of lines");
    }
    if (has(t, "resolution_reference_lines")) {
        rc.resolution_reference_lines = static_cast<u32>(read_ranged(
            t, "resolution_reference_lines", 120, 1024, "[video] resolution_reference_lines out of range (120..1024): {}"));
    }
    if (has(t, "window_width")) {
        rc.window_width = static_cast<u32>(
            read_ranged(t, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}"));
    }
    copy_bools({{"antialiasing", &RuntimeConfig::antialiasing}});
    if (has(t, "antialiasing_mode")) {
        static const Word k_words[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
        rc.antialiasing_mode = static_cast<u32>(read_word(
            t, "antialiasing_mode", k_words, "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}"));
    }
    if (has(t, "bloom")) {
        const double v = toml_number(t, "bloom");
        // Written as a negated "inside the range" test so that NaN is refused: both comparisons
        // are false for it, whereas testing v < 0.0 || v > 2.0 would let it through.
        if (!(v >= 0.0 && v <= 2.0)) fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", v));
        rc.bloom = static_cast<float>(v);
    }
    if (has(t, "post_shader")) {
        const std::string text = get_string(t, "post_shader");
        // An empty text counts as no setting and keeps the earlier path. A relative path is taken
        // from the project root rather than from the current directory.
        if (!text.empty()) rc.post_shader = host_resolve(project_root, std::filesystem::path(text));
    }
    if (has(t, "supersample")) {
        const double v = toml_number(t, "supersample");
        if (!(v >= 1.0 && v <= 4.0)) fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", v));
        // Kept as whole thousandths. Adding 0.5 before the truncating cast rounds to the nearest
        // one: 1.2346 gives 1235.1 and is stored as 1235, where the cast alone would give 1234.
        rc.supersample_milli = static_cast<s32>(v * 1000.0 + 0.5);
    }
    if (has(t, "texture_filtering")) {
        // The numbers are not list positions: "xbr" is 3 and no word gives 2. They also differ
        // from the fmv_filter list below, where 3 is "bicubic", so the two lists cannot be shared.
        static const Word k_words[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
        rc.texture_filtering = static_cast<u32>(
            read_word(t, "texture_filtering", k_words,
                      "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}"));
    }
    if (has(t, "fmv_filter")) {
        static const Word k_words[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
        rc.fmv_filter = static_cast<u32>(
            read_word(t, "fmv_filter", k_words,
                      "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}"));
    }
    if (has(t, "renderer")) {
        static const Word k_words[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
        rc.renderer = static_cast<u32>(read_word(
            t, "renderer", k_words, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}"));
    }
    copy_bools({{"offer_vulkan", &RuntimeConfig::offer_vulkan},
                {"geometry_correction", &RuntimeConfig::geometry_correction},
                {"perspective_texturing", &RuntimeConfig::perspective_texturing},
                {"pgxp_cpu_mode", &RuntimeConfig::pgxp_cpu_mode}});
    if (has(t, "pgxp_tolerance")) {
        rc.pgxp_tolerance = toml_number(t, "pgxp_tolerance");
        // Records that the file gave the key, which the number alone cannot show when it equals
        // the default. It is set after the read, so a value of the wrong type throws before the
        // flag changes.
        rc.has_pgxp_tolerance = true;
    }
    if (has(t, "pgxp_position_fallback")) {
        rc.pgxp_position_fallback = get_bool(t, "pgxp_position_fallback");
        rc.has_pgxp_position_fallback = true;
    }
    copy_bools({{"pgxp_preserve_projection", &RuntimeConfig::pgxp_preserve_projection},
                {"fmv_chroma_smoothing", &RuntimeConfig::fmv_chroma_smoothing}});
    if (has(t, "texture_lod")) {
        static const Word k_words[] = {{"off", 0}, {"mipmap", 1}};
        rc.texture_lod = static_cast<u32>(
            read_word(t, "texture_lod", k_words, "[video] texture_lod must be \"off\" or \"mipmap\": {}"));
    }
    if (has(t, "anisotropic_filtering")) {
        // Any whole number in the range is accepted, not only powers of two: 3 is stored as 3.
        rc.anisotropic_filtering = static_cast<u32>(
            read_ranged(t, "anisotropic_filtering", 1, 16, "[video] anisotropic_filtering must be 1..16: {}"));
    }
    copy_bools({{"accurate_blending", &RuntimeConfig::accurate_blending}});
    if (has(t, "dithering")) {
        // "scaled" is a synonym of "on" that the error message does not list.
        static const Word k_words[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
        rc.dithering = static_cast<u32>(
            read_word(t, "dithering", k_words, "[video] dithering must be \"on\", \"fine\" or \"off\": {}"));
    }
    copy_bools({{"pgxp_depth_buffer", &RuntimeConfig::pgxp_depth_buffer},
                {"pgxp_color_correction", &RuntimeConfig::pgxp_color_correction}});
    if (has(t, "pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
    if (has(t, "pgxp_seam")) {
        static const Word k_words[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
        // This message names no value.
        rc.pgxp_seam = static_cast<u32>(
            read_word(t, "pgxp_seam", k_words, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""));
    }
    copy_bools({{"pgxp_mod_only", &RuntimeConfig::pgxp_mod_only}});
    if (has(t, "crt_filter")) {
        static const Word k_words[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
        rc.crt_filter = static_cast<u32>(read_word(
            t, "crt_filter", k_words, "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}"));
    }
    copy_bools({{"scanlines", &RuntimeConfig::scanlines}});
    if (has(t, "scanline_strength")) {
        // Corrected rather than refused; a NaN reads as no strength at all.
        const double v = toml_number(t, "scanline_strength");
        // For example 1.7 becomes 1.0 and -0.3 becomes 0.0. NaN fails both comparisons and so
        // lands on the last 0.0; swapping the order of the tests must keep that.
        rc.scanline_strength = v > 1.0 ? 1.0 : (v >= 0.0 ? v : 0.0);
    }
    copy_bools({{"auto_skip_fmv", &RuntimeConfig::auto_skip_fmv}, {"offer_skip_fmv", &RuntimeConfig::offer_skip_fmv}});
    struct WordKey {
        const char *key;
        u32 RuntimeConfig::*member;
    };
    static const WordKey k_fmv_words[] = {
        {"fmv_skip_total_table", &RuntimeConfig::fmv_skip_total_table},
        {"fmv_skip_movie_id", &RuntimeConfig::fmv_skip_movie_id},
        {"fmv_skip_end_total", &RuntimeConfig::fmv_skip_end_total},
    };
    for (const WordKey &k : k_fmv_words) {
        // The cast wraps modulo 2^32, so -1 is stored as 4294967295 and 4294967296 as 0.
        if (has(t, k.key)) rc.*k.member = static_cast<u32>(get_int(t, k.key));  // low 32 bits, no range
    }
    copy_bools({{"fmv_skip_no_xa", &RuntimeConfig::fmv_skip_no_xa}});
    if (has(t, "fmv_skip_no_xa_hold")) {
        const s64 v = get_int(t, "fmv_skip_no_xa_hold");
        if (!in_range(v, 4, 3600)) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = static_cast<u32>(v);
    }
    copy_bools({{"low_latency_input", &RuntimeConfig::low_latency_input},
                {"texture_window_batching", &RuntimeConfig::texture_window_batching},
                {"render_thread", &RuntimeConfig::render_thread},
                {"present_thread", &RuntimeConfig::present_thread},
                {"frame_generation", &RuntimeConfig::frame_generation}});
    if (has(t, "frame_generation_method")) {
        static const Word k_words[] = {{"redraw", 0}, {"reprojection", 1}};
        rc.frame_generation_method = static_cast<u32>(
            read_word(t, "frame_generation_method", k_words,
                      "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}"));
    }
    if (has(t, "vsync")) {
        // Two pairs of synonyms share a value: "off" with "immediate", and "on" with "vsync".
        // "adaptive" is -1, which is why the result below is stored signed, without the u32 cast
        // the other word keys use.
        static const Word k_words[] = {{"off", 0}, {"immediate", 0}, {"on", 1},
                                       {"vsync", 1}, {"vrr", 2},      {"adaptive", -1}};
        rc.vsync = read_word(t, "vsync", k_words,
                             "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
    }
    copy_bools({{"frame_interpolation", &RuntimeConfig::frame_interpolation}});
    if (has(t, "frame_interpolation_fps")) {
        const s64 v = get_int(t, "frame_interpolation_fps");
        // Zero is let through separately because it lies outside the range: 0 passes while 60 and
        // -1 are refused. The upper bound keeps the cast below lossless, as 2147483648 would not
        // fit an s32.
        if (v != 0 && !in_range(v, 90, INT32_MAX)) fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = static_cast<s32>(v);
    }
    copy_bools({{"offer_frame_interpolation", &RuntimeConfig::offer_frame_interpolation}});
    if (has(t, "aspect_ratio")) {
        const std::string text = get_string(t, "aspect_ratio");
        // Parsed into locals so that width and height change together, and only once the whole
        // text is accepted: "16:9" stores 16 and 9, while "1:1", narrower than 4:3, throws and
        // leaves both fields alone.
        int w = 0, h = 0;
        if (!parse_aspect_ratio(text, w, h)) {
            fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
                             "(e.g. \"4:3\", \"16:9\"): {}",
                             text));
        }
        rc.aspect_ratio_w = w;
        rc.aspect_ratio_h = h;
    }
}

}  // namespace QuillmereV4
