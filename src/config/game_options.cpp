#include "config/game_options.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include <fmt/core.h>
#include <toml.hpp>

#include "config/file_publish.h"
#include "config/toml_helpers.h"
#include "config/toml_input.h"
#include "config/newer_format.h"
#include "config/value_readers.h"
#include "core/bus/bus.h"
#include "platform/file_read.h"
#include "util/echo_text.h"
#include "util/json_out.h"
#include "util/number_reader.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

GameOptions load_game_options(const fs::path &path) {
    GameOptions out;
    if (path.empty()) return out;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::none || st.type() == fs::file_type::not_found) return out;
    // Refusals of the reading step are runtime errors naming the file; syntax errors are the
    // parser's own.
    const toml::value root = cfg::parse_toml_file(path);
    if (!root.contains("option")) return out;
    const auto &entries = toml::find(root, "option").as_array();
    for (const toml::value &entry : entries) {
        // An element that is no table is refused by the library's own key test, in its words.
        if (!entry.is_table()) (void)cfg::has(entry, "name");
        GameOption o;
        o.name = cfg::get_string(entry, "name");
        o.addr = parse_hex(cfg::get_string(entry, "addr"), fmt::format("game_options [[option]] '{}' addr", o.name));
        const s64 size = cfg::get_int(entry, "size");
        if (size != 1 && size != 2) {
            throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        }
        o.size = static_cast<u32>(size);
        if (cfg::has(entry, "init_store_pc")) {
            o.init_store_pc = parse_hex(cfg::get_string(entry, "init_store_pc"),
                                        fmt::format("game_options '{}' init_store_pc", o.name));
        }
        if (cfg::has(entry, "max")) {
            o.max = cfg::get_int(entry, "max");
            o.min = cfg::has(entry, "min") ? cfg::get_int(entry, "min") : 0;
            if (o.max < o.min) {
                throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
            }
            o.has_range = true;
        }
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace QuillmereV4

namespace {

constexpr int k_max_options = 32;
constexpr size_t k_path_cap = 1024;
constexpr size_t k_name_cap = 32;
constexpr int k_format_version = 1;
constexpr u32 k_main_ram_mirror_end = 0x00800000u;  // physical end of RAM and its mirrors

int g_count;
char g_path[k_path_cap];
u32 g_addr[k_max_options];
u8 g_size[k_max_options];
char g_name[k_max_options][k_name_cap];
s32 g_vmin[k_max_options];
s32 g_vmax[k_max_options];
u32 g_loaded[k_max_options];
u8 g_loaded_valid[k_max_options];
u8 g_have_file;
u8 g_dbg_fopen;
s32 g_dbg_matched;
s32 g_dbg_rejected;
u8 g_dbg_ver_bad;
// The format of the newer release's values file read at arming (0: none). That file is kept as
// it is: nothing of it is used, and the exit writes nothing over it.
s32 g_newer_format;

// The option's current guest value, little-endian. Only main RAM is read: a configured
// address elsewhere would reach I/O registers and their side effects, so it reads as 0.
u32 current_value(int i) {
    u32 v = 0;
    for (u32 b = 0; b < g_size[i]; ++b) {
        const u32 a = g_addr[i] + b;
        if ((a & PSX_PHYS_MASK) >= k_main_ram_mirror_end) continue;
        v |= (psx_read_byte(a) & 0xFFu) << (8 * b);
    }
    return v;
}

// Signed decimal, "0x" hexadecimal or leading-zero octal; saturated to 32 bits; text
// without a number is 0.
s32 parse_value(const char *text) { return num_saturate<s32>(text, kNumCAuto, 0); }

// The values file the runtime writes holds a line per option: a file larger than this is not
// one, and nothing past it is read even from a file that grows while it is read.
constexpr u64 k_values_file_max = 1 << 20;

// Read in pieces of at most 255 characters into a fixed buffer, so arming allocates nothing and
// cannot fail part way. Only a line's first piece is looked at: a setting is a short line, and
// the rest of a longer one (a long comment) is skipped, not read as lines of its own.
void read_values_file() {
    PlatformReadFailure failure;
    std::FILE *in = nullptr;
    try {
        in = platform_fopen_regular(g_path, k_values_file_max, &failure);
    } catch (const std::bad_alloc &) {
        return;  // only the text of a refusal allocates: no file, no values, nothing to say
    }
    if (!in) {
        // Missing or unreadable: no values, in silence. What is not a file at all is named.
        if (failure.not_a_file())
            std::fprintf(stderr, "quillmere: game options values file '%s' %s; no values were read from it\n",
                         echo_path(g_path).c_str(), failure.what.c_str());
        return;
    }
    g_dbg_fopen = 1;
    int matched = 0;
    char line[256];
    bool at_line_start = true;
    while (std::ftell(in) < static_cast<long>(k_values_file_max) && std::fgets(line, sizeof line, in)) {
        const bool first_piece = at_line_start;
        at_line_start = std::strchr(line, '\n') != nullptr;
        if (!first_piece) continue;
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        const char *eq = std::strchr(line, '=');
        if (!eq) continue;
        const size_t key_len = static_cast<size_t>(eq - line);
        const s32 value = parse_value(eq + 1);
        if (key_len == 14 && std::memcmp(line, "format_version", 14) == 0) {
            if (value > k_format_version) {
                // A newer writer's file: none of it is used, since no file counts as read, and
                // it is not saved over. The values before this line stay as read, for the report.
                g_dbg_ver_bad = 1;
                g_newer_format = value;
                std::fclose(in);
                config_say_newer_format_kept(g_path, value, 1, k_format_version);
                return;
            }
            continue;
        }
        for (int i = 0; i < g_count; ++i) {
            if (std::strlen(g_name[i]) != key_len || std::memcmp(line, g_name[i], key_len) != 0) continue;
            if (value < g_vmin[i] || value > g_vmax[i]) {
                ++g_dbg_rejected;
            } else {
                g_loaded[i] = static_cast<u32>(value);
                g_loaded_valid[i] = 1;
                ++matched;
            }
            break;
        }
    }
    std::fclose(in);
    g_dbg_matched = matched;
    g_have_file = matched > 0 ? 1 : 0;
}

}  // namespace

extern "C" void game_options_configure(const char *path, const u32 *addrs, const u8 *sizes, const char *const *names,
                                       const s32 *mins, const s32 *maxs, int count) {
    g_count = 0;
    if (!path || count <= 0) return;
    if (std::strlen(path) >= k_path_cap) {
        // Cutting the path would save the values under another file's name.
        std::fprintf(stderr, "quillmere: game options not kept: values-file path longer than %zu characters\n",
                     k_path_cap - 1);
        return;
    }
    std::strcpy(g_path, path);
    const int n = std::min(count, k_max_options);
    for (int i = 0; i < n; ++i) {
        g_addr[i] = addrs ? addrs[i] : 0;
        g_size[i] = (sizes && sizes[i] == 2) ? 2 : 1;
        const char *name = (names && names[i]) ? names[i] : "f";
        std::snprintf(g_name[i], k_name_cap, "%s", name);
        g_vmin[i] = mins ? mins[i] : INT32_MIN;
        g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
        g_loaded[i] = 0;
        g_loaded_valid[i] = 0;
    }
    g_count = n;
    g_have_file = 0;
    g_dbg_fopen = 0;
    g_dbg_matched = 0;
    g_dbg_rejected = 0;
    g_dbg_ver_bad = 0;
    g_newer_format = 0;
    read_values_file();
}

extern "C" u32 psx_game_option_store(u32 addr, u32 value) {
    if (g_have_file != 1) return value;
    for (int i = 0; i < g_count; ++i) {
        if ((g_addr[i] & PSX_PHYS_MASK) != (addr & PSX_PHYS_MASK)) continue;
        return g_loaded_valid[i] ? g_loaded[i] : value;
    }
    return value;
}

extern "C" int game_options_saved_at_exit(void) { return g_count > 0 && g_newer_format == 0 ? 1 : 0; }

extern "C" void game_options_save_now(void) {
    if (!game_options_saved_at_exit()) return;
    u32 values[k_max_options];
    bool any = false;
    for (int i = 0; i < g_count; ++i) {
        values[i] = current_value(i);
        any = any || values[i] != 0;
    }
    // A fresh game whose options are all still zero leaves no file behind.
    if (!any && !g_have_file) return;
    try {
        std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
        text += fmt::format("format_version={}\n", k_format_version);
        for (int i = 0; i < g_count; ++i) text += fmt::format("{}={}\n", g_name[i], values[i]);
        // Published at the file a link names (the link stays a link); what is not a file (a
        // folder, a FIFO, a device) is not replaced.
        fs::path target;
        if (platform_output_target(g_path, target, nullptr)) QuillmereV4::cfg::publish_file(target, text);
    } catch (...) {
        // Runs as an exit handler: nothing may escape, and nothing is reported.
    }
}

extern "C" int game_options_debug_json(char *buf, int cap) {
    std::string path = g_count > 0 ? g_path : "";
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string out = fmt::format(
        "{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},\"version_rejected\":{},"
        "\"format_version\":{},\"path\":",
        g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, k_format_version);
    json_string(out, path.c_str());
    out += ",\"fields\":[";
    for (int i = 0; i < g_count; ++i) {
        out += i ? ",{\"name\":" : "{\"name\":";
        json_string(out, g_name[i]);
        out += fmt::format(",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},\"loaded\":{},\"valid\":{},\"cur\":{}}}",
                           g_addr[i], g_size[i], g_vmin[i], g_vmax[i], g_loaded[i], g_loaded_valid[i], current_value(i));
    }
    out += "]}";
    if (buf && cap > 0) {
        const size_t n = std::min(out.size(), static_cast<size_t>(cap) - 1);
        std::memcpy(buf, out.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int>(out.size());
}

namespace QuillmereV4 {

int arm_game_options(const GameOptions &options, const std::string &values_path) {
    auto narrow = [](s64 v) { return static_cast<s32>(std::clamp<s64>(v, INT32_MIN, INT32_MAX)); };
    std::vector<u32> addrs;
    std::vector<u8> sizes;
    std::vector<const char *> names;
    std::vector<s32> mins, maxs;
    for (const GameOption &o : options) {
        addrs.push_back(o.addr);
        sizes.push_back(static_cast<u8>(o.size));
        names.push_back(o.name.c_str());
        mins.push_back(o.has_range ? narrow(o.min) : INT32_MIN);
        maxs.push_back(o.has_range ? narrow(o.max) : INT32_MAX);
    }
    game_options_configure(values_path.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                           static_cast<int>(std::min<size_t>(options.size(), INT_MAX)));
    return g_count;
}

}  // namespace QuillmereV4
