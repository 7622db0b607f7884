// input.ini and the port ini's player keys. The default map's names, masks and D-pad bits
// never change; its sources and the per-GUID maps are rebuilt by load_input_config and
// changed afterwards only by kestrix_apply_players.
#include "host/input_config.h"

#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "config/port_ini.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "host/exe_dir.h"
#include "host/keybinds.h"
#include "host/player_devices.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/program_files.h"
#include "util/utf8_bom.h"

PlayerInput g_players[2] = {
    {0, "", 1, 3277, nullptr, -1, -1, 0, 0, {0, 0}, 0},
    {0, "", 1, 3277, nullptr, -1, -1, 0, 0, {0, 0}, 0},
};
int controller_deadzone = 3277;
int controller_anti_deadzone = 0;

ControllerMap controller_map = {{
    {0x0010, "up", {}, 0},          {0x0040, "down", {}, 0},        {0x0080, "left", {}, 0},
    {0x0020, "right", {}, 0},       {0x4000, "cross", {}, 0},       {0x2000, "circle", {}, 0},
    {0x8000, "square", {}, 0},      {0x1000, "triangle", {}, 0},    {0x0400, "l1", {}, 0},
    {0x0800, "r1", {}, 0},          {0x0100, "l2", {}, 0},          {0x0200, "r2", {}, 0},
    {0x0002, "l3", {}, 0},          {0x0004, "r3", {}, 0},          {0x0008, "start", {}, 0},
    {0x0001, "select", {}, 0},      {0, "ls_up", {}, 0x0010},       {0, "ls_down", {}, 0x0040},
    {0, "ls_left", {}, 0x0080},     {0, "ls_right", {}, 0x0020},    {0, "rs_up", {}, 0},
    {0, "rs_down", {}, 0},          {0, "rs_left", {}, 0},          {0, "rs_right", {}, 0},
}};
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;

const char k_input_ini_template[] =
    "; Quillmere input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

namespace {

const char *const k_default_sources[ROW_COUNT] = {
    "dpup",      "dpdown",       "dpleft",        "dpright",     "a",         "b",          "x",         "y",
    "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",    "lefty+",       "leftx-",        "leftx+",      "righty-",   "righty+",    "rightx-",   "rightx+",
};

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ascii_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void add_axis(std::vector<ControllerSource> &out, u32 axis, int sign) {
    out.push_back({sign < 0 ? SOURCE_AXIS_NEGATIVE : SOURCE_AXIS_POSITIVE, axis});
}

void parse_token(std::string t, std::vector<ControllerSource> &out) {
    if (t.empty() || t == "none" || t == "disabled") return;
    int sign = 0;
    if (t.size() != 1 && (t.back() == '-' || t.back() == '+') && ascii_word_char(t[t.size() - 2])) {
        sign = t.back() == '-' ? -1 : 1;
        t.pop_back();
    }
    struct Named {
        const char *name;
        u32 button;
    };
    static const Named k_buttons[] = {
        {"a", 0},          {"b", 1},           {"x", 2},        {"y", 3},           {"back", 4},
        {"view", 4},       {"menu", 6},        {"start", 6},    {"guide", 5},       {"select", 4},
        {"leftstick", 7},  {"rightstick", 8},  {"leftshoulder", 9}, {"lb", 9},      {"l1", 9},
        {"rightshoulder", 10}, {"rb", 10},     {"r1", 10},      {"dpup", 11},       {"dpadup", 11},
        {"dpdown", 12},    {"dpaddown", 12},   {"dpleft", 13},  {"dpadleft", 13},   {"dpright", 14},
        {"dpadright", 14},
    };
    for (const Named &n : k_buttons)
        if (t == n.name) return out.push_back({SOURCE_BUTTON, n.button});
    if (t == "lefttrigger" || t == "lt" || t == "l2") return add_axis(out, 4, sign);
    if (t == "righttrigger" || t == "rt" || t == "r2") return add_axis(out, 5, sign);
    static const char *const k_sticks[] = {"leftx", "lefty", "rightx", "righty"};
    for (u32 i = 0; i < 4; ++i)
        if (t == k_sticks[i]) {
            if (sign != 0) add_axis(out, i, sign);
            return;
        }
    static const struct {
        const char *name;
        u32 axis;
        int sign;
    } k_fixed[] = {{"lsright", 0, 1}, {"lsleft", 0, -1}, {"lsdown", 1, 1}, {"lsup", 1, -1},
                   {"rsright", 2, 1}, {"rsleft", 2, -1}, {"rsdown", 3, 1}, {"rsup", 3, -1}};
    for (const auto &f : k_fixed)
        if (t == f.name) return add_axis(out, f.axis, f.sign);
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(t.c_str());
    if (b != SDL_CONTROLLER_BUTTON_INVALID) return out.push_back({SOURCE_BUTTON, static_cast<u32>(b)});
    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(t.c_str());
    if (a != SDL_CONTROLLER_AXIS_INVALID) add_axis(out, static_cast<u32>(a), sign);
}

PsxButtonMap *row_named(ControllerMap &map, const std::string &name) {
    for (PsxButtonMap &row : map)
        if (name == row.name) return &row;
    return nullptr;
}

bool parse_flag(const std::string &v, bool current) {
    if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
    if (v == "0" || v == "no" || v == "off" || v == "false") return false;
    return current;
}

// input.ini is a page of short lines; a larger file is not one.
constexpr u64 kInputIniMax = 1 << 20;

// Read whole as a file, at most kInputIniMax bytes: a FIFO, a folder or a device at the path is
// refused at once (never waited on or read without end), and leaves the defaults.
void read_input_ini(const std::string &path) {
    std::string text;
    PlatformReadFailure failure;
    if (!platform_read_file(path, kInputIniMax, text, &failure)) {
        // Unreadable: the defaults, in silence. What is not a file at all is named.
        if (failure.not_a_file())
            std::fprintf(stderr, "quillmere: '%s' %s; the default gamepad map is used\n", echo_path(path).c_str(),
                         failure.what.c_str());
        return;
    }
    enum { NONE, MAPPING, CONTROLLER, GUID } section = NONE;
    ControllerMap *guid_map = nullptr;
    bool enabled = true;
    std::string line;
    // A UTF-8 byte-order mark before the first line (Windows editors write one) is passed over.
    for (size_t at = utf8_bom_size(text); at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        line.assign(text, at, end - at);
        at = end + 1;
        const size_t cut = line.find_first_of("#;");
        if (cut != std::string::npos) line.resize(cut);
        line = trim_copy(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = lower(trim_copy(line.substr(1, line.size() - 2)));
            section = NONE;
            guid_map = nullptr;
            if (name == "mapping") section = MAPPING;
            else if (name == "controller") section = CONTROLLER;
            else if (name.size() > 8 && name.compare(0, 8, "mapping.") == 0) {
                section = GUID;
                guid_map = &controller_maps_by_guid.try_emplace(name.substr(8), controller_map).first->second;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower(trim_copy(line.substr(0, eq)));
        const std::string value = trim_copy(line.substr(eq + 1));
        if (section == MAPPING) {
            apply_sources_to_map(controller_map, key.c_str(), value.c_str());
        } else if (section == GUID) {
            apply_sources_to_map(*guid_map, key.c_str(), value.c_str());
        } else if (section == CONTROLLER) {
            // As atoi reads it and clamped, a number past an int included: 4294967297 is the
            // largest dead zone, not 1.
            if (key == "deadzone") controller_deadzone = num_saturate<int>(value, kNumCDec, 0, 0, 32767);
            // Only the listed words count, as written: any other value ("Off" among them)
            // leaves the flag as it was.
            else if (key == "enabled") enabled = parse_flag(value, enabled);
        }
    }
    if (!enabled) {
        for (PsxButtonMap &row : controller_map) row.sources.clear();
        for (auto &entry : controller_maps_by_guid)
            for (PsxButtonMap &row : entry.second) row.sources.clear();
    }
}

}  // namespace

std::string trim_copy(const std::string &text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

std::vector<ControllerSource> parse_source_list(const std::string &text) {
    std::vector<ControllerSource> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parse_token(lower(trim_copy(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start))),
                    out);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

void apply_sources_to_map(ControllerMap &map, const char *name, const char *text) {
    if (!name) return;
    if (PsxButtonMap *row = row_named(map, name)) row->sources = parse_source_list(text ? text : "");
}

const ControllerMap &controller_map_for(const PlayerInput &player) {
    if (player.guid[0]) {
        const auto it = controller_maps_by_guid.find(player.guid);
        if (it != controller_maps_by_guid.end()) return it->second;
    }
    return controller_map;
}

extern "C" {

void load_input_config(const char *argv0) {
    for (int i = 0; i < ROW_COUNT; ++i) controller_map[i].sources = parse_source_list(k_default_sources[i]);
    controller_maps_by_guid.clear();
    const std::string dir = QuillmereV4::exe_dir_from_argv(argv0).string() + "/";
    // The player's copy first where the program's folder cannot be written, else the file
    // beside the program.
    const std::string beside = dir + "input.ini";
    const std::string path = platform_read_place(beside).string();
    // Only a file that is not there at all is made from the template (a link that names nothing
    // is the player's, and is read, refused and named instead), where written files are kept;
    // published whole, so a full disk leaves no cut file for the next start to read.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
        read_input_ini(path);
    } else {
        (void)platform_publish_file(platform_written_place(beside).string(),
                                    std::string_view(k_input_ini_template, sizeof k_input_ini_template - 1));
    }
    // The bindings file sits beside the executable too: the directory is handed over as such,
    // since an executable's own name need not carry an extension.
    psx_keybinds_init(dir.c_str());
}

int kestrix_apply_players(void) {
    for (int slot = 0; slot < 2; ++slot) {
        PlayerInput &p = g_players[slot];
        const std::string prefix = "player" + std::to_string(slot) + ".";
        const std::string guid = kestrix_port.get(prefix + "guid", "");
        const std::string kind = kestrix_port.get(prefix + "kind", "");
        if (!kind.empty()) {
            player_close_device(p);
            p.kind = std::clamp(kestrix_port.number(prefix + "kind", p.kind), 0, 2);
            std::snprintf(p.guid, sizeof p.guid, "%s", guid.c_str());
            p.remembered_instance = -1;
        }
        p.deadzone = std::clamp(kestrix_port.number(prefix + "deadzone", p.deadzone), 0, 32767);
        p.mode = kestrix_port.number(prefix + "mode", p.mode) == 2 ? 2 : 1;
    }
    for (const auto &[key, value] : kestrix_port.values) {
        if (key.compare(0, 4, "map.") != 0) continue;
        const size_t dot = key.find('.', 4);
        if (dot == std::string::npos) continue;
        ControllerMap &map = controller_maps_by_guid.try_emplace(key.substr(4, dot - 4), controller_map).first->second;
        apply_sources_to_map(map, key.c_str() + dot + 1, value.c_str());
    }
    return refresh_player_devices();
}

}  // extern "C"
