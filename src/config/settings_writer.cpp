// The writers of the configuration module: settings.toml from a UserSettings record, and
// the in-place text edit of one [controller] switch of game.toml. Both publish the new
// text whole through a temporary file, so a failed or interrupted write never leaves a
// cut-off settings.toml or game.toml behind, and both publish only text that reads back:
// a file the next start cannot parse would lose every setting in it.
#include <cmath>
#include <cstdio>
#include <locale>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/echo_text.h"
#include "config/file_publish.h"
#include "config/toml_input.h"
#include "config/user_settings.h"
#include "config/value_readers.h"
#include "platform/file_read.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

namespace {

// A TOML basic string: quotes, with `"`, `\` and every control character escaped.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04X", c);
                out += esc;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

class Writer {
public:
    Writer() { out_.imbue(std::locale::classic()); }

    void raw(std::string_view s) { out_ << s; }
    void table(std::string_view name) {
        out_ << "\n[" << name << "]\n";
        table_ = name;
    }
    void line_bool(std::string_view lead, bool v) { out_ << lead << (v ? "true" : "false") << '\n'; }
    void line_int(std::string_view lead, s64 v) { out_ << lead << v << '\n'; }
    // The stream's default floating format: six significant digits, no trailing zeros.
    void line_double(std::string_view lead, double v) { out_ << lead << v << '\n'; }
    // A TOML file holds only UTF-8: bytes of another encoding (a Latin-1 player name or
    // file name) have no spelling that reads back as the same bytes, so the first such
    // value is remembered and the text is not published.
    void line_str(std::string_view lead, std::string_view v) {
        if (unwritable_.empty() && !cfg::is_valid_utf8(v)) {
            unwritable_ = fmt::format("[{}] {}", table_, lead.substr(0, lead.find_first_of(" =")));
        }
        out_ << lead << quoted(v) << '\n';
    }

    std::string text() const { return out_.str(); }
    // "[table] key" of the first string value that is not UTF-8, or empty.
    const std::string &unwritable() const { return unwritable_; }

private:
    std::ostringstream out_;
    std::string table_;
    std::string unwritable_;
};

// An internal-resolution request as its preset name, a bare line count, or nothing when
// the value is not one the reader accepts.
void line_ir(Writer &w, std::string_view lead, s32 v) {
    for (const PsxIrPreset &p : k_psx_ir_presets) {
        if (p.lines == v) {
            w.line_str(lead, p.name);
            return;
        }
    }
    if (v >= 2 && v <= 8640) w.line_int(lead, v);
}

// Paths inside the settings file's folder are kept relative, so the folder can move. A path is
// written byte for byte: "/" is this system's one separator, and a backslash is a character of
// a name, which read back as "/" would name another file.
std::string path_text(const fs::path &p, const fs::path &folder) { return relative_to_folder(p, folder).string(); }

const char *renderer_name(s32 v) { return v == 1 ? "opengl" : v == 2 ? "vulkan" : "software"; }
const char *texture_filter_name(s32 v) { return v == 0 ? "nearest" : v == 3 ? "xbr" : "bilinear"; }
const char *fmv_filter_name(s32 v) {
    return v == 0 ? "nearest" : v == 1 ? "bilinear" : v == 2 ? "sharp" : "bicubic";
}
const char *crt_filter_name(s32 v) { return v == 1 ? "crt" : v == 2 ? "composite" : v == 3 ? "trinitron" : "raw"; }
const char *vsync_name(s32 v) { return v == 0 ? "immediate" : v < 0 ? "adaptive" : v == 2 ? "vrr" : "on"; }

void write_settings(Writer &w, const UserSettings &s, const fs::path &folder) {
    w.raw("# quillmere user settings - written by the launcher. Safe to hand-edit.\n"
          "# Overrides the bundled game.toml; the command line overrides this file.\n");
    w.table("video");
    if (s.has_renderer) w.line_str("renderer          = ", renderer_name(s.renderer));
    if (s.has_supersampling) w.line_int("supersampling     = ", s.supersampling);
    if (s.has_internal_resolution) line_ir(w, "internal_resolution = ", s.internal_resolution);
    if (s.has_dynamic_resolution) w.line_bool("dynamic_resolution = ", s.dynamic_resolution);
    if (s.has_dynamic_resolution_min) line_ir(w, "dynamic_resolution_min = ", s.dynamic_resolution_min);
    if (s.has_window_width) w.line_int("window_width      = ", s.window_width);
    if (s.has_antialiasing) w.line_bool("antialiasing      = ", s.antialiasing);
    if (s.has_texture_filtering) w.line_str("texture_filtering = ", texture_filter_name(s.texture_filtering));
    if (s.has_fmv_filter) w.line_str("fmv_filter        = ", fmv_filter_name(s.fmv_filter));
    if (s.has_geometry_correction) w.line_bool("geometry_correction   = ", s.geometry_correction);
    if (s.has_perspective_texturing) w.line_bool("perspective_texturing = ", s.perspective_texturing);
    if (s.has_crt_filter) w.line_str("crt_filter        = ", crt_filter_name(s.crt_filter));
    if (s.has_scanlines) w.line_bool("scanlines         = ", s.scanlines);
    if (s.has_scanline_strength) w.line_double("scanline_strength = ", s.scanline_strength);
    if (s.has_fov_scale) w.line_double("fov_scale         = ", s.fov_scale);
    if (s.has_auto_skip_fmv) w.line_bool("auto_skip_fmv     = ", s.auto_skip_fmv);
    // turbo_loads is read but deliberately never written back.
    if (s.has_fast_boot) w.line_bool("fast_boot         = ", s.fast_boot);
    if (s.has_bios_hle) w.line_bool("bios_hle          = ", s.bios_hle);
    if (s.has_fullscreen) w.line_int("fullscreen        = ", s.fullscreen);
    if (s.has_low_latency_input) w.line_bool("low_latency_input = ", s.low_latency_input);
    if (s.has_render_thread) w.line_bool("render_thread = ", s.render_thread);
    if (s.has_present_thread) w.line_bool("present_thread = ", s.present_thread);
    if (s.has_frame_generation) w.line_bool("frame_generation = ", s.frame_generation);
    if (s.has_vsync) w.line_str("vsync             = ", vsync_name(s.vsync));
    if (s.has_frame_interpolation) w.line_bool("frame_interpolation = ", s.frame_interpolation);
    if (s.has_frame_interpolation_fps) w.line_int("frame_interpolation_fps = ", s.frame_interpolation_fps);
    if (s.has_aspect_ratio) {
        w.line_str("aspect_ratio      = ", std::to_string(s.aspect_num) + ":" + std::to_string(s.aspect_den));
    }
    if (s.has_adaptive_view) w.line_bool("adaptive_view     = ", s.adaptive_view);
    if (s.has_rewind) w.line_bool("rewind            = ", s.rewind);
    if (s.has_rewind_depth) w.line_int("rewind_depth      = ", s.rewind_depth);
    if (s.has_rewind_interval) w.line_int("rewind_interval   = ", s.rewind_interval);

    w.table("audio");
    if (s.has_frequency) w.line_int("frequency = ", s.frequency);
    if (s.has_spu_hq) w.line_bool("spu_hq = ", s.spu_hq);

    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
        w.table("hotkeys");
        if (s.has_rewind_pad) w.line_int("rewind_pad = ", s.rewind_pad);
        if (s.has_save_state_menu_pad) w.line_int("save_state_menu_pad = ", s.save_state_menu_pad);
        if (s.has_fast_forward_pad) w.line_int("fast_forward_pad = ", s.fast_forward_pad);
        if (s.has_fast_forward_toggle_pad) w.line_int("fast_forward_toggle_pad = ", s.fast_forward_toggle_pad);
    }

    if (s.has_skip_launcher) {
        w.table("launcher");
        w.line_bool("skip_launcher = ", s.skip_launcher);
    }

    const bool name = s.has_player_name && !s.player_name.empty();
    const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        w.table("netplay");
        if (name) w.line_str("player_name = ", s.player_name);
        if (lobby) w.line_str("lobby_url = ", s.lobby_url);
    }

    if (s.has_bios_path) {
        w.table("bios");
        w.line_str("path = ", path_text(s.bios_path, folder));
    }

    if (s.has_disc_path || s.has_disc_selected) {
        w.table("disc");
        if (s.has_disc_path) w.line_str("path = ", path_text(s.disc_path, folder));
        if (s.has_disc_selected) w.line_int("selected = ", s.disc_selected);
    }

    if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
        w.table("memcard");
        if (s.has_memcard_dir) w.line_str("dir     = ", path_text(s.memcard_dir, folder));
        if (s.has_card1) w.line_str("card1   = ", path_text(s.card1, folder));
        if (s.has_card2) w.line_str("card2   = ", path_text(s.card2, folder));
        if (s.has_enable1) w.line_bool("enable1 = ", s.enable1);
        if (s.has_enable2) w.line_bool("enable2 = ", s.enable2);
    }

    bool any_player = false;
    for (int p = 0; p < UserSettings::k_players; ++p) {
        any_player = any_player || s.has_pad_device[p] || s.has_pad_mode[p] || s.has_pad_deadzone[p];
    }
    if (any_player || s.has_deadzone || s.has_multitap || s.has_multitap_analog) {
        w.table("controller");
        for (int p = 0; p < UserSettings::k_players; ++p) {
            const std::string n = "p" + std::to_string(p + 1);
            if (s.has_pad_device[p]) w.line_str(n + "_device = ", s.pad_device[p]);
            // The mode word carries the mode; the analog switch is never written.
            if (s.has_pad_mode[p]) w.line_str(n + "_mode   = ", pad_mode_to_string(s.pad_mode[p]));
            if (s.has_pad_deadzone[p]) w.line_int(n + "_deadzone = ", s.pad_deadzone[p]);
        }
        if (s.has_multitap) w.line_bool("multitap  = ", s.multitap);
        if (s.has_multitap_analog) w.line_bool("multitap_analog = ", s.multitap_analog);
        if (s.has_deadzone || s.has_pad_deadzone[0]) {
            w.line_int("deadzone  = ", s.has_pad_deadzone[0] ? s.pad_deadzone[0] : s.deadzone);
        }
    }

    if (s.has_language) {
        w.table("localization");
        w.line_str("language = ", s.language);
    }

    if (s.has_cadenzo_mode || s.has_cadenzo_extra_early || s.has_cadenzo_extra_late) {
        w.table("cadenzo_timing");
        if (s.has_cadenzo_mode) w.line_str("mode = ", s.cadenzo_mode);
        if (s.has_cadenzo_extra_early) w.line_int("extra_early = ", s.cadenzo_extra_early);
        if (s.has_cadenzo_extra_late) w.line_int("extra_late = ", s.cadenzo_extra_late);
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text of a line after its leading blanks and tabs.
std::string_view trimmed_front(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    return line.substr(i);
}

bool is_table_line(std::string_view line) {
    const std::string_view t = trimmed_front(line);
    return !t.empty() && t.front() == '[';
}

// "[controller]" with any indentation or trailing comment; not "[ controller ]",
// "[controller.x]" or "[[controller]]".
bool is_controller_header(std::string_view line) {
    if (!is_table_line(line)) return false;
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (close == std::string_view::npos || close < open) return false;
    return line.substr(open + 1, close - open - 1) == "controller";
}

bool is_blank_line(std::string_view line) { return trimmed_front(line).empty(); }

// `key`, then any blanks or tabs, then "=".
bool line_sets_key(std::string_view line, std::string_view key) {
    std::string_view t = trimmed_front(line);
    if (t.substr(0, key.size()) != key) return false;
    t.remove_prefix(key.size());
    t = trimmed_front(t);
    return !t.empty() && t.front() == '=';
}

enum class ReadResult { ok, missing, failed };

// Opened as a file, judged on what was opened: a folder, a FIFO (never waited on), a device
// (never read without end), a link that names nothing or a file over the TOML limit failed, and
// *why says what stands there. Only nothing at all at the path is missing.
ReadResult read_whole(const fs::path &path, std::string &out, std::string *why) {
    PlatformReadFailure failure;
    if (platform_read_file(path, cfg::kTomlMaxFileBytes, out, &failure)) return ReadResult::ok;
    if (failure.missing()) return ReadResult::missing;
    const bool kind = failure.error == 0 || failure.what.rfind("is ", 0) == 0;
    *why = kind ? "it " + failure.what : "it cannot be read (" + failure.what + ")";
    return ReadResult::failed;
}

// A writer's refusal: one line, and false for the caller; the file stays as it was.
bool refuse(const fs::path &path, const std::string &why) {
    std::fprintf(stderr, "quillmere: %s not written: %s\n", echo_path(path.string()).c_str(), why.c_str());
    return false;
}

// Parses `text` as the readers will; on failure `why` gets the first line of the reason.
std::optional<toml::value> reads_back(const std::string &text, const fs::path &path, std::string &why) {
    try {
        return cfg::parse_toml_text(text, path.filename().string());
    } catch (const std::exception &e) {
        const std::string_view what = e.what();
        why = what.substr(0, what.find('\n'));
        return std::nullopt;
    }
}

// Equal documents; unlike the library's comparison, a NaN equals a NaN, so a file holding
// one can still be edited.
bool same_document(const toml::value &a, const toml::value &b) {
    if (a.type() != b.type()) return false;
    if (a.is_floating()) {
        return a.as_floating() == b.as_floating() || (std::isnan(a.as_floating()) && std::isnan(b.as_floating()));
    }
    if (a.is_array()) {
        const auto &x = a.as_array();
        const auto &y = b.as_array();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!same_document(x[i], y[i])) return false;
        }
        return true;
    }
    if (a.is_table()) {
        const auto &x = a.as_table();
        const auto &y = b.as_table();
        if (x.size() != y.size()) return false;
        for (const auto &[k, v] : x) {
            const auto it = y.find(k);
            if (it == y.end() || !same_document(v, it->second)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

bool save_user_settings(const fs::path &path, const UserSettings &s) {
    std::error_code ec;
    fs::path folder = fs::absolute(path, ec).parent_path();
    if (ec) folder = path.parent_path();
    Writer w;
    write_settings(w, s, folder);
    if (!w.unwritable().empty()) {
        return refuse(path, w.unwritable() + " is not UTF-8 text, which a TOML file cannot hold");
    }
    const std::string text = w.text();
    std::string why;
    if (!reads_back(text, path, why)) return refuse(path, "the new text would not read back (" + why + ")");
    return cfg::publish_file(path, text);
}

bool upsert_game_toml_controller_bool(const fs::path &path, const char *key, bool value) {
    if (!key || !*key) return false;
    std::string text;
    // A game.toml that exists but cannot be read must not be replaced by a stub.
    std::string unread;
    if (read_whole(path, text, &unread) == ReadResult::failed) return refuse(path, unread);
    // The edit is made on the text, line by line; it is published only when the result
    // reads back as the same document with [controller] `key` set. An inline or dotted
    // controller table, or a "[controller]" line inside a multi-line string, cannot be
    // edited that way, and a file that does not parse now would not parse after the edit.
    std::string why;
    const std::optional<toml::value> before = reads_back(text, path, why);
    if (!before) return refuse(path, "it does not read as TOML now (" + why + ")");
    toml::value expected = *before;
    if (!expected.contains("controller")) expected.as_table()["controller"] = toml::table{};
    if (!expected.at("controller").is_table()) return refuse(path, "its controller key is not a table");
    expected.as_table()["controller"].as_table()[key] = value;
    auto publish = [&](const std::string &out) {
        std::string why_not;
        const std::optional<toml::value> after = reads_back(out, path, why_not);
        if (!after) return refuse(path, "the new text would not read back (" + why_not + ")");
        if (!same_document(*after, expected)) {
            return refuse(path, fmt::format("[controller] {} cannot be set by a line edit here", key));
        }
        return cfg::publish_file(path, out);
    };

    const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");

    std::vector<std::string> lines;
    const bool ended_with_lf = !text.empty() && text.back() == '\n';
    {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            start = end + 1;
        }
    }
    auto join = [&] {
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i + 1 < lines.size() || ended_with_lf) out += '\n';
        }
        return out;
    };

    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (is_controller_header(lines[i])) {
            header = i;
            break;
        }
    }
    if (header == lines.size()) {
        std::string out = join();
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
        return publish(out);
    }

    size_t body_end = header + 1;
    while (body_end < lines.size() && !is_table_line(lines[body_end])) ++body_end;

    bool replaced = false;
    size_t insert_at = header + 1;
    for (size_t i = header + 1; i < body_end; ++i) {
        const std::string_view t = trimmed_front(lines[i]);
        if (!t.empty() && t.front() == '#') continue;
        if (line_sets_key(lines[i], key)) {
            lines[i] = new_line;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        for (size_t i = header + 1; i < body_end; ++i) {
            if (!is_blank_line(lines[i])) insert_at = i + 1;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line);
    }
    return publish(join());
}

}  // namespace QuillmereV4
