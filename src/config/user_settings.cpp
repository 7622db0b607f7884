/*
 * Turns the player's settings text into a UserSettings record. load_user_settings reads the file
 * whole, parses it, then hands the tables it knows to their readers. The readers pass keys through
 * key(), which raises a presence flag only when a small read function accepts the value, so one
 * bad key costs just that key and its default stays. Failures of the whole file come back in
 * parse_failed and read_failure instead of as exceptions. Order matters in [controller], where
 * later keys override or fill in earlier ones.
 */
#include "config/user_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

#include <toml.hpp>

#include "config/toml_helpers.h"
#include "config/toml_input.h"
#include "config/value_readers.h"
#include "platform/file_read.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

namespace {

const char *const k_device_keys[UserSettings::k_players] = {"p1_device", "p2_device", "p3_device", "p4_device",
                                                             "p5_device"};
const char *const k_analog_keys[UserSettings::k_players] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog",
                                                             "p5_analog"};
const char *const k_mode_keys[UserSettings::k_players] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char *const k_deadzone_keys[UserSettings::k_players] = {"p1_deadzone", "p2_deadzone", "p3_deadzone",
                                                               "p4_deadzone", "p5_deadzone"};

// One key of one table. `read` gets the table and returns true when it accepted the key
// (and wrote the member); a type mismatch counts as an absent key, so the rest of the file
// is still read.
template <typename Read>
void key(const toml::value &table, const char *name, bool &flag, Read &&read) {
    // The flag is raised here but never cleared, so two calls may share one: read_controller does
    // this with has_mode, where a refused second key leaves the first one's success standing.
    if (!cfg::has(table, name)) return;
    try {
        // A read that throws skips the assignment, and the caller goes on to the next key. A read
        // must therefore not write its member before it knows the value is good.
        if (read()) flag = true;
    } catch (const std::exception &) {
    }
}

// A word of a closed set (exact, case-sensitive) and the value it stands for.
struct Word {
    const char *text;
    s32 value;
};
// The first match wins. On a miss `out` is left alone, so the member keeps its default while key()
// leaves the flag clear.
template <size_t N>
bool lookup(const std::string &s, const Word (&words)[N], s32 &out) {
    for (const Word &w : words) {
        if (s == w.text) {
            out = w.value;
            return true;
        }
    }
    return false;
}

// A signed 32-bit key: a TOML integer outside that range is refused like a value of another
// type (its low 32 bits would be some other setting: 4294967297 is not full-screen mode 1).
bool read_int32(const toml::value &t, const char *name, s32 &out) {
    const s64 v = cfg::get_int(t, name);
    if (!cfg::in_range(v, INT32_MIN, INT32_MAX)) return false;
    out = static_cast<s32>(v);
    return true;
}

// An integer 2..8640 or any text psx_ir_parse accepts, as game.toml reads it.
bool read_ir(const toml::value &table, const char *name, s32 &out) {
    return toml_ir_value(toml::find(table, name), out);
}

// Snaps to the closest entry of a list that must not be empty; a best_dist of -1 means nothing is
// measured yet. With {50, 100, 150, 200}, 75 is 25 from both 50 and 100 and the strict comparison
// keeps 50, while 1000 gives 200.
s32 nearest(s32 v, std::initializer_list<s32> candidates) {
    s32 best = *candidates.begin();
    s64 best_dist = -1;
    for (s32 c : candidates) {  // ascending, so a tie keeps the smaller
        const s64 d = std::llabs(static_cast<s64>(v) - c);
        if (best_dist < 0 || d < best_dist) {
            best = c;
            best_dist = d;
        }
    }
    return best;
}

bool read_bool(const toml::value &t, const char *name, bool &out) {
    out = cfg::get_bool(t, name);
    return true;
}
// Out of range means refused, not clamped: supersampling = 64 fails 1..32 and the default 1 stays.
// The test is done on 64 bits; the cast loses nothing as long as the caller's bounds fit in 32.
bool read_int_range(const toml::value &t, const char *name, s64 lo, s64 hi, s32 &out) {
    const s64 v = cfg::get_int(t, name);
    if (!cfg::in_range(v, lo, hi)) return false;
    out = static_cast<s32>(v);
    return true;
}
// An empty value is refused like an absent key, so an empty language leaves "en" in place with its
// flag clear.
bool read_nonempty(const toml::value &t, const char *name, std::string &out) {
    std::string s = cfg::get_string(t, name);
    if (s.empty()) return false;
    out = std::move(s);
    return true;
}
// No file's name holds a NUL: the system call would see only the text before it, another file,
// so such a value is ignored like one of the wrong type.
bool read_path(const toml::value &t, const char *name, fs::path &out) {
    std::string s;
    if (!read_nonempty(t, name, s) || s.find('\0') != std::string::npos) return false;
    out = fs::path(s);
    return true;
}

// One word serves as the TOML key, the member and, after has_, the flag, so renaming a member also
// renames its key in the file. The macro expects a UserSettings named `s` in scope.
#define QM_BOOL(t, name) key(t, #name, s.has_##name, [&] { return read_bool(t, #name, s.name); })

// Bad values meet different policies here, so check which one a key follows before changing it:
// unknown words and range misses are refused, scanline_strength is clamped, and fullscreen and the
// two rewind numbers are replaced by a permitted value. A clamped or replaced value still raises
// its flag.
void read_video(const toml::value &t, UserSettings &s) {
    key(t, "renderer", s.has_renderer, [&] {
        static const Word words[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
        return lookup(cfg::get_string(t, "renderer"), words, s.renderer);
    });
    key(t, "supersampling", s.has_supersampling, [&] { return read_int_range(t, "supersampling", 1, 32, s.supersampling); });
    key(t, "internal_resolution", s.has_internal_resolution,
        [&] { return read_ir(t, "internal_resolution", s.internal_resolution); });
    QM_BOOL(t, dynamic_resolution);
    key(t, "dynamic_resolution_min", s.has_dynamic_resolution_min,
        [&] { return read_ir(t, "dynamic_resolution_min", s.dynamic_resolution_min); });
    key(t, "window_width", s.has_window_width, [&] { return read_int_range(t, "window_width", 640, 7680, s.window_width); });
    QM_BOOL(t, antialiasing);
    key(t, "texture_filtering", s.has_texture_filtering, [&] {
        static const Word words[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
        return lookup(cfg::get_string(t, "texture_filtering"), words, s.texture_filtering);
    });
    key(t, "fmv_filter", s.has_fmv_filter, [&] {
        static const Word words[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
        return lookup(cfg::get_string(t, "fmv_filter"), words, s.fmv_filter);
    });
    QM_BOOL(t, geometry_correction);
    QM_BOOL(t, perspective_texturing);
    key(t, "crt_filter", s.has_crt_filter, [&] {
        static const Word words[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
        return lookup(cfg::get_string(t, "crt_filter"), words, s.crt_filter);
    });
    QM_BOOL(t, scanlines);
    key(t, "scanline_strength", s.has_scanline_strength, [&] {
        const double x = toml_number(t, "scanline_strength");
        // 1.7 becomes 1.0 and -2 becomes 0.0. The argument order matters for TOML's nan:
        // comparisons with it are false, so std::max returns its first argument and the result is
        // 0.0.
        s.scanline_strength = std::min(1.0, std::max(0.0, x));
        return true;
    });
    key(t, "fov_scale", s.has_fov_scale, [&] {
        s.fov_scale = toml_number(t, "fov_scale");
        return true;
    });
    QM_BOOL(t, auto_skip_fmv);
    QM_BOOL(t, turbo_loads);
    QM_BOOL(t, fast_boot);
    QM_BOOL(t, bios_hle);
    key(t, "fullscreen", s.has_fullscreen, [&] {
        s32 v = 0;
        if (!read_int32(t, "fullscreen", v)) return false;
        // A 32-bit number outside 0..2 turns into 0 and still counts as given, so 7 yields 0 with
        // the flag set; a number beyond 32 bits was refused above and leaves the flag clear.
        s.fullscreen = (v >= 0 && v <= 2) ? v : 0;
        return true;
    });
    QM_BOOL(t, low_latency_input);
    QM_BOOL(t, render_thread);
    QM_BOOL(t, present_thread);
    QM_BOOL(t, frame_generation);
    key(t, "vsync", s.has_vsync, [&] {
        static const Word words[] = {{"off", 0}, {"immediate", 0}, {"on", 1}, {"vsync", 1}, {"vrr", 2}, {"adaptive", -1}};
        return lookup(cfg::get_string(t, "vsync"), words, s.vsync);
    });
    QM_BOOL(t, frame_interpolation);
    key(t, "frame_interpolation_fps", s.has_frame_interpolation_fps, [&] {
        s32 v = 0;
        // Either 0 or at least 90: 60 is refused and the default 0 stays. Only the 32-bit range
        // limits it from above.
        if (!read_int32(t, "frame_interpolation_fps", v) || (v != 0 && v < 90)) return false;
        s.frame_interpolation_fps = v;
        return true;
    });
    // parse_aspect_ratio writes both terms or neither, so one flag can vouch for the pair and 4:3
    // is never left half replaced.
    key(t, "aspect_ratio", s.has_aspect_ratio,
        [&] { return parse_aspect_ratio(cfg::get_string(t, "aspect_ratio"), s.aspect_num, s.aspect_den); });
    QM_BOOL(t, adaptive_view);
    QM_BOOL(t, rewind);
    key(t, "rewind_depth", s.has_rewind_depth, [&] {
        s32 v = 0;
        if (!read_int32(t, "rewind_depth", v)) return false;
        // Any 32-bit number is accepted and snapped: 120 is 20 from 100 and 30 from 150, so it
        // becomes 100.
        s.rewind_depth = nearest(v, {50, 100, 150, 200});
        return true;
    });
    key(t, "rewind_interval", s.has_rewind_interval, [&] {
        s32 v = 0;
        if (!read_int32(t, "rewind_interval", v)) return false;
        s.rewind_interval = nearest(v, {1, 4, 8, 12, 15});
        return true;
    });
}

void read_audio(const toml::value &t, UserSettings &s) {
    key(t, "frequency", s.has_frequency, [&] {
        const s64 v = cfg::get_int(t, "frequency");
        // Exact values only, without the snapping used for rewind_depth: 44000 is refused and the
        // default 44100 stays.
        if (v != 32000 && v != 32040 && v != 44100 && v != 48000) return false;
        s.frequency = static_cast<s32>(v);
        return true;
    });
    QM_BOOL(t, spu_hq);
}

void read_hotkeys(const toml::value &t, UserSettings &s) {
    constexpr s64 k_max_pad_code = 2098151;  // 0x2003E7
    key(t, "rewind_pad", s.has_rewind_pad, [&] { return read_int_range(t, "rewind_pad", 0, k_max_pad_code, s.rewind_pad); });
    key(t, "save_state_menu_pad", s.has_save_state_menu_pad,
        [&] { return read_int_range(t, "save_state_menu_pad", 0, k_max_pad_code, s.save_state_menu_pad); });
    key(t, "fast_forward_pad", s.has_fast_forward_pad,
        [&] { return read_int_range(t, "fast_forward_pad", 0, k_max_pad_code, s.fast_forward_pad); });
    key(t, "fast_forward_toggle_pad", s.has_fast_forward_toggle_pad,
        [&] { return read_int_range(t, "fast_forward_toggle_pad", 0, k_max_pad_code, s.fast_forward_toggle_pad); });
}

void read_launcher(const toml::value &t, UserSettings &s) { QM_BOOL(t, skip_launcher); }

void read_netplay(const toml::value &t, UserSettings &s) {
    key(t, "player_name", s.has_player_name, [&] { return read_nonempty(t, "player_name", s.player_name); });
    key(t, "lobby_url", s.has_lobby_url, [&] { return read_nonempty(t, "lobby_url", s.lobby_url); });
}

void read_bios(const toml::value &t, UserSettings &s) {
    key(t, "path", s.has_bios_path, [&] { return read_path(t, "path", s.bios_path); });
}

void read_disc(const toml::value &t, UserSettings &s) {
    key(t, "path", s.has_disc_path, [&] { return read_path(t, "path", s.disc_path); });
    key(t, "selected", s.has_disc_selected, [&] {
        s32 v = 0;
        if (!read_int32(t, "selected", v)) return false;
        // Raised to 1 rather than refused: 0 or -3 selects 1 with the flag set.
        s.disc_selected = std::max<s32>(1, v);
        return true;
    });
}

void read_memcard(const toml::value &t, UserSettings &s) {
    key(t, "dir", s.has_memcard_dir, [&] { return read_path(t, "dir", s.memcard_dir); });
    key(t, "card1", s.has_card1, [&] { return read_path(t, "card1", s.card1); });
    key(t, "card2", s.has_card2, [&] { return read_path(t, "card2", s.card2); });
    QM_BOOL(t, enable1);
    QM_BOOL(t, enable2);
}

void read_localization(const toml::value &t, UserSettings &s) {
    key(t, "language", s.has_language, [&] { return read_nonempty(t, "language", s.language); });
}

void read_cadenzo(const toml::value &t, UserSettings &s) {
    key(t, "mode", s.has_cadenzo_mode, [&] {
        std::string m = cfg::get_string(t, "mode");
        // Case is folded here, unlike the word lists in [video]: "Easy" is accepted and stored as
        // "easy".
        for (char &c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        static const char *const k_modes[] = {"off", "stock", "easy", "medium", "custom", "permissive"};
        for (const char *k : k_modes) {
            if (m == k) {
                s.cadenzo_mode = std::move(m);
                return true;
            }
        }
        return false;
    });
    key(t, "extra_early", s.has_cadenzo_extra_early,
        [&] { return read_int_range(t, "extra_early", 0, 60, s.cadenzo_extra_early); });
    key(t, "extra_late", s.has_cadenzo_extra_late,
        [&] { return read_int_range(t, "extra_late", 0, 60, s.cadenzo_extra_late); });
}

void read_controller(const toml::value &t, UserSettings &s) {
    for (int p = 0; p < UserSettings::k_players; ++p) {
        key(t, k_device_keys[p], s.has_pad_device[p], [&] { return read_nonempty(t, k_device_keys[p], s.pad_device[p]); });
        // Shared by the two mode keys of this player. If reading the mode word throws, the result
        // of the analog switch and its flag remain.
        bool has_mode = false;
        key(t, k_analog_keys[p], has_mode, [&] {
            s.pad_mode[p] = cfg::get_bool(t, k_analog_keys[p]) ? k_pad_mode_analog : k_pad_mode_digital;
            return true;
        });
        // Read after the analog switch, so the mode word wins when both are given.
        key(t, k_mode_keys[p], has_mode, [&] {
            // An unrecognised word gives analog and counts as accepted, so p1_analog = false with
            // a misspelt p1_mode still ends up analog.
            s.pad_mode[p] = pad_mode_from_settings_string(cfg::get_string(t, k_mode_keys[p]), k_pad_mode_analog);
            return true;
        });
        if (has_mode) s.has_pad_mode[p] = true;
        key(t, k_deadzone_keys[p], s.has_pad_deadzone[p],
            [&] { return read_int_range(t, k_deadzone_keys[p], 0, 32767, s.pad_deadzone[p]); });
    }
    QM_BOOL(t, multitap);
    QM_BOOL(t, multitap_analog);
    key(t, "deadzone", s.has_deadzone, [&] { return read_int_range(t, "deadzone", 0, 32767, s.deadzone); });
    // Fills in players without an accepted deadzone of their own, so it must come after the loop.
    // With deadzone = 5000 and p2_deadzone = 8000, p2 keeps 8000 and the other four get 5000 with
    // their flags set. A p2_deadzone of 40000 is refused above, so p2 would get 5000 as well.
    if (s.has_deadzone) {
        for (int p = 0; p < UserSettings::k_players; ++p) {
            if (s.has_pad_deadzone[p]) continue;
            s.pad_deadzone[p] = s.deadzone;
            s.has_pad_deadzone[p] = true;
        }
    }
}

#undef QM_BOOL

}  // namespace

// An empty path or a missing file gives plain defaults. When reading fails, read_failure says why;
// when only the parse fails, parse_failed is set and read_failure stays empty, which is how a
// caller tells an unreadable file from a broken one.
UserSettings load_user_settings(const fs::path &path) {
    UserSettings s;
    if (path.empty()) return s;

    // Read as a file: a FIFO is refused at the open, never waited on, and a folder, a device or
    // an oversized file by what it is. Only a file that was read and then refused (a syntax
    // error, text that is not UTF-8, nesting too deep) is a broken file.
    std::string text;
    PlatformReadFailure failure;
    try {
        if (!platform_read_file(path, cfg::kTomlMaxFileBytes, text, &failure)) {
            if (failure.missing()) return s;
            s.read_failure = "'" + path.string() + "' " + failure.what;
            // A link that names nothing or loops has no file behind it to call unreadable.
            s.parse_failed = failure.error != ELOOP && failure.what != "is a link that names nothing";
            return s;
        }
    } catch (const std::bad_alloc &) {
        // Reported through read_failure, so running out of memory is not mistaken for broken TOML
        // that should be set aside.
        s.read_failure = "'" + path.string() + "' could not be held in memory";
        s.parse_failed = true;
        return s;
    }
    toml::value document;
    try {
        document = cfg::parse_toml_text(text, path.string());
    } catch (const std::bad_alloc &) {
        // bad_alloc derives from std::exception, so this handler has to stand before the general
        // one; otherwise a shortage of memory would look like a syntax error.
        s.read_failure = "'" + path.string() + "' could not be held in memory";
        s.parse_failed = true;
        return s;
    } catch (const std::exception &) {
        // Covers syntax errors and the refusals of parse_toml_text alike; the record still holds
        // only defaults at this point.
        s.parse_failed = true;
        return s;
    }
    if (!document.is_table()) return s;

    using Reader = void (*)(const toml::value &, UserSettings &);
    // A new table needs a reader and a row here; names not listed are ignored. Row order does not
    // affect the result, since no two readers write the same member.
    static const struct {
        const char *name;
        Reader read;
    } k_tables[] = {
        {"video", read_video},       {"audio", read_audio},           {"hotkeys", read_hotkeys},
        {"launcher", read_launcher}, {"netplay", read_netplay},       {"bios", read_bios},
        {"disc", read_disc},         {"memcard", read_memcard},       {"localization", read_localization},
        {"cadenzo_timing", read_cadenzo}, {"controller", read_controller},
    };
    for (const auto &table : k_tables) {
        if (!document.contains(table.name)) continue;
        const toml::value &t = document.at(table.name);
        // A table name bound to a plain value (`video = 3`) is skipped like an absent
        // table: the player's other settings still apply.
        if (!t.is_table()) continue;
        table.read(t, s);
    }
    return s;
}

}  // namespace QuillmereV4
