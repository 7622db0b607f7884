// Keybinds: the tables, keybinds.ini, the held test with its suppression latch (a control
// taken over by another feature stays off until it is seen released), and the pad word and
// stick bytes a keyboard player presents.
#include "host/keybinds.h"
#include "host/host_test_seams.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/program_files.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "util/utf8_bom.h"

namespace {

constexpr int kPlayers = 5;
constexpr int kRows = 24;
constexpr int kControls = 518;
constexpr int kMouseFirst = 513;

struct ButtonRow {
    const char *name;
    const char *label;
    u16 mask;
    u32 default_key;
};
const ButtonRow k_rows[kRows] = {
    {"up", "Up", 0x0010, 82},
    {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},
    {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27},
    {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},
    {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},
    {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},
    {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},
    {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},
    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},
    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80},
    {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},
    {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},
    {"rs_right", "R-Stick Right", 0, 0},
};

const char k_header[] =
    "# Quillmere Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit the values, then restart Quillmere to use them.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player defaults to the same keys. To share the keyboard, give\n"
    "# player 2 keys of its own here and choose Keyboard for it in the game\n"
    "# (F8, Player 2, Choose device).\n"
    "\n";

u32 s_binds[kPlayers][kRows];
u32 s_alt_binds[kPlayers][kRows];
u8 s_suppressed[kPlayers][kControls];
// Keys whose press completed a hotkey, withheld from every pad until they are released.
u8 s_hotkey_keys[512];
std::string s_ini_path = "keybinds.ini";
KeybindsMouseStateFn s_mouse_state = nullptr;

void set_defaults(int p) {
    for (int r = 0; r < kRows; ++r) s_binds[p][r] = k_rows[r].default_key;
}

struct Init {
    Init() {
        for (int p = 0; p < kPlayers; ++p) set_defaults(p);
    }
} s_init;

bool valid_player(int player) { return player >= 1 && player <= kPlayers; }

u32 mouse_buttons() { return s_mouse_state ? s_mouse_state() : SDL_GetMouseState(nullptr, nullptr); }

bool control_down(const u8 *state, u32 code) {
    if (code >= 1 && code <= 511) return state[code] != 0;
    if (code >= kMouseFirst && code < kControls) return (mouse_buttons() >> (code - kMouseFirst)) & 1u;
    return false;
}

// One control of the held test: latched controls never count and unlatch once released; so do
// keys a hotkey took.
int control_held(const u8 *state, int p, u32 code, bool *latched) {
    const bool down = control_down(state, code);
    if (code >= 1 && code <= 511 && s_hotkey_keys[code]) {
        if (!down) s_hotkey_keys[code] = 0;
        *latched = true;
        return 0;
    }
    *latched = code < kControls && s_suppressed[p][code];
    if (*latched) {
        if (!down) s_suppressed[p][code] = 0;
        return 0;
    }
    return down ? 1 : 0;
}

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string code_name(u32 code) {
    if (code == 0) return "None";
    if (code >= kMouseFirst && code < kControls) return "Mouse" + std::to_string(code - kMouseFirst + 1);
    const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return name && *name ? name : "None";
}

// keybinds.ini is a page of short lines; a larger file is not one.
constexpr u64 kIniMax = 1 << 20;
// Lines are read up to this many characters; the rest of a longer line is skipped.
constexpr size_t kLineMax = 255;
// The file's format. A file of another format says so in a line "format = N" before its first
// section; a file without one is of format 1, which every release so far reads and writes (its
// readers pass over lines before the first section). A release that changes what the rows mean
// writes a higher number, and this one then neither reads nor rewrites the file.
constexpr int kFormat = 1;

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The lines of text as the reader takes them: split at line feeds, each cut at kLineMax (the rest
// of a longer line is skipped, not read as a line) and trimmed. A UTF-8 byte-order mark before
// the first line (Windows editors write one) is no part of it; a rewrite keeps it where it was.
template <class Fn>
void for_each_line(const std::string &text, Fn fn) {
    for (size_t at = utf8_bom_size(text), index = 0; at < text.size(); ++index) {
        const size_t end = std::min(text.find('\n', at), text.size());
        fn(index, trim(text.substr(at, std::min(end - at, kLineMax))));
        at = end + 1;
    }
}

// The player (0-based) a section line "[playerN]" selects, N being 1..5; -1 for any other section.
// The name is taken in any case ("[Player2]"), as the row names are.
int section_player(const std::string &line) {
    const size_t close = line.find(']');
    const std::string section = lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    if (section.size() <= 6 || section.compare(0, 6, "player") != 0) return -1;
    const NumRead<int> n =
        num_read<int>(std::string_view(section).substr(6), NumRule{NumBase::dec, NumText::whole, true}, 1, kPlayers);
    return n.ok() ? n.value - 1 : -1;
}

// The row a line "name = value" sets, with its value; -1 for a line that sets no row.
int row_of(const std::string &line, std::string *value) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return -1;
    const std::string key = lower(trim(line.substr(0, eq)));
    for (int r = 0; r < kRows; ++r)
        if (key == k_rows[r].name) {
            *value = trim(line.substr(eq + 1));
            return r;
        }
    return -1;
}

// The file's format: the number of a line "format = N" before the first section, 1 without one.
int file_format(const std::string &text) {
    int format = kFormat;
    bool before_sections = true;
    for_each_line(text, [&](size_t, const std::string &line) {
        if (!before_sections || line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
            before_sections = false;
            return;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || lower(trim(line.substr(0, eq))) != "format") return;
        // A number past an int is a format past any this release knows.
        const int n = num_saturate<int>(trim(line.substr(eq + 1)), NumRule{.sign = false}, 0, 0,
                                        std::numeric_limits<int>::max());
        if (n > 0) format = n;
    });
    return format;
}

// Said once a run: a file of a newer format is left as it is.
void say_newer(int format) {
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr,
                 "quillmere: %s was written by a newer release (format %d; this release reads %d); it is kept as it "
                 "is and not changed this run, and the default keys are used\n",
                 echo_path(s_ini_path).c_str(), format, kFormat);
}

// A control's name in a row's value, read as the loader reads it: its code, and whether the name
// is one (empty, or "None", binds nothing on purpose).
u32 control_of(const std::string &name, bool *known) {
    const int code = name_to_scancode(name.c_str());
    *known = code != 0 || name.empty() || lower(name) == "none";
    return static_cast<u32>(code);
}

// A row's value: the primary control and the alternate after a comma (0 without one).
void row_controls(const std::string &value, u32 *primary, u32 *alternate, std::string *unknown) {
    const size_t comma = value.find(',');
    const std::string first = trim(value.substr(0, comma));
    bool known = true;
    *primary = control_of(first, &known);
    if (!known && unknown) *unknown = first;
    *alternate = 0;
    if (comma == std::string::npos) return;
    const std::string second = trim(value.substr(comma + 1));
    *alternate = control_of(second, &known);
    if (!known && unknown && unknown->empty()) *unknown = second;
}

std::string row_line(int p, int r) {
    // "%-9s = %s" with ", %s" for an alternate.
    std::string name = k_rows[r].name;
    if (name.size() < 9) name.resize(9, ' ');
    std::string line = name + " = " + code_name(s_binds[p][r]);
    if (s_alt_binds[p][r]) line += ", " + code_name(s_alt_binds[p][r]);
    return line;
}

// A player's section, each line ended by eol.
std::string player_block(int p, const std::string &eol = "\n") {
    std::string text = "[player" + std::to_string(p + 1) + "]" + eol;
    for (int r = 0; r < kRows; ++r) text += row_line(p, r) + eol;
    return text;
}

std::string fresh_ini() {
    std::string text = k_header;
    for (int p = 0; p < kPlayers; ++p) text += player_block(p) + "\n";
    return text;
}

// The bindings written into the player's own file: every line this release does not write stays
// as it was, where it stood (comments, a format line, other sections, rows a newer release
// added); each row of a player is written anew in its place ("%-9s = %s"); rows and player
// sections the file lacks are added, a row at its section's end, a section at the file's end.
std::string merged_ini(const std::string &old) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < old.size();) {
        const size_t end = std::min(old.find('\n', at), old.size());
        lines.push_back(old.substr(at, end - at));
        at = end + 1;
    }
    // Lines ending in CR LF get rows ending so.
    const std::string eol = !lines.empty() && !lines[0].empty() && lines[0].back() == '\r' ? "\r\n" : "\n";
    bool seen[kPlayers][kRows] = {};
    // The line after which a section's missing rows go; -1 for a player without a section.
    std::vector<long> section_end(kPlayers, -1);
    int player = -1;
    for_each_line(old, [&](size_t i, const std::string &line) {
        if (line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
            player = section_player(line);
            if (player >= 0) section_end[player] = static_cast<long>(i);
            return;
        }
        if (player < 0 || line.find('=') == std::string::npos) return;
        section_end[player] = static_cast<long>(i);
        std::string value;
        const int r = row_of(line, &value);
        if (r < 0) return;
        seen[player][r] = true;
        const bool line_cr = !lines[i].empty() && lines[i].back() == '\r';
        lines[i] = row_line(player, r) + (line_cr ? "\r" : "");
    });
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i] + "\n";
        for (int p = 0; p < kPlayers; ++p) {
            if (section_end[p] != static_cast<long>(i)) continue;
            for (int r = 0; r < kRows; ++r)
                if (!seen[p][r]) text += row_line(p, r) + eol;
        }
    }
    for (int p = 0; p < kPlayers; ++p) {
        if (section_end[p] >= 0) continue;
        const bool ends_blank = (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) ||
                                (text.size() >= 3 && text.compare(text.size() - 3, 3, "\n\r\n") == 0);
        if (!text.empty() && !ends_blank) text += eol;
        text += player_block(p, eol);
    }
    return text;
}

// The file is published whole (a full disk or a kill leaves the previous file, never a cut one)
// at the file a link names, so a link stays a link; something that is not a file (a folder, a
// FIFO) is not replaced. A file already there is rewritten in place (merged_ini), never from
// this release's rows alone; one of a newer format, or one that cannot be read, is not written
// at all. Any failure answers 0; the line saying the file was written comes only once it was.
int write_ini() {
    std::string old;
    PlatformReadFailure failure;
    const bool have = platform_read_file(s_ini_path, kIniMax, old, &failure);
    // Nothing there (or a link naming nothing, whose file is made): a fresh file. Something that
    // cannot be read is not written over.
    if (!have && failure.error != ENOENT) return 0;
    if (have) {
        const int format = file_format(old);
        if (format > kFormat) {
            say_newer(format);
            return 0;
        }
    }
    const bool blank = old.find_first_not_of(" \t\r\n") == std::string::npos;
    const std::string text = have && !blank ? merged_ini(old) : fresh_ini();
    std::filesystem::path target;
    if (!platform_output_target(s_ini_path, target, nullptr)) return 0;
    if (!platform_publish_file(target.string(), text)) return 0;
    std::printf("[Keybinds] Wrote %s\n", echo_path(s_ini_path).c_str());
    return 1;
}

void load_ini(const std::string &text) {
    int player = -1;
    for_each_line(text, [&](size_t, const std::string &line) {
        if (line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
            player = section_player(line);
            return;
        }
        if (player < 0) return;
        std::string value;
        const int row = row_of(line, &value);
        if (row < 0) return;
        std::string unknown;
        row_controls(value, &s_binds[player][row], &s_alt_binds[player][row], &unknown);
        // As config.ini's reader names a key it does not know: the row binds nothing there.
        if (!unknown.empty())
            std::fprintf(stderr, "[Keybinds] %s: unknown key '%s' for %s of player %d; it binds nothing\n",
                         echo_path(s_ini_path).c_str(), echo_value(unknown).c_str(), k_rows[row].name, player + 1);
    });
    for (int p = 0; p < kPlayers; ++p) {
        bool any = false;
        for (int r = 0; r < kRows; ++r) any = any || s_binds[p][r] != 0;
        if (!any) set_defaults(p);
    }
}

}  // namespace

int name_to_scancode(const char *name) {
    if (!name || !*name) return 0;
    const SDL_Scancode sdl = SDL_GetScancodeFromName(name);
    if (sdl != SDL_SCANCODE_UNKNOWN) return static_cast<int>(sdl);
    char low[32];
    size_t n = 0;
    for (; name[n] && n < 31; ++n) low[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
    low[n] = '\0';
    static const struct {
        const char *name;
        int code;
    } k_aliases[] = {
        {"enter", 40},        {"return", 40},       {"tab", 43},        {"space", 44},      {"lshift", 225},
        {"rshift", 229},      {"lctrl", 224},       {"rctrl", 228},     {"lalt", 226},      {"ralt", 230},
        {"backslash", 49},    {"esc", 41},          {"escape", 41},     {"backspace", 42},  {"none", 0},
        {"lmb", 513},         {"mouse left", 513},  {"mmb", 514},       {"mouse middle", 514}, {"rmb", 515},
        {"mouse right", 515}, {"mouse x1", 516},    {"mouse x2", 517},
    };
    for (const auto &a : k_aliases)
        if (!std::strcmp(low, a.name)) return a.code;
    if (n == 6 && !std::strncmp(low, "mouse", 5) && low[5] >= '1' && low[5] <= '5') return kMouseFirst + (low[5] - '1');
    return 0;
}

int held(const u8 *state, int player_index, int row) {
    const int p = player_index >= 0 && player_index < kPlayers ? player_index : 0;
    bool latched = false;
    if (control_held(state, p, s_binds[p][row], &latched)) return 1;
    return control_held(state, p, s_alt_binds[p][row], &latched);
}

extern "C" {

int psx_keybinds_init(const char *hint) {
    if (!hint || !*hint) {
        s_ini_path = "keybinds.ini";
    } else {
        const std::string h = hint;
        const size_t sep = h.find_last_of("/\\");
        std::string dir;
        if (sep != std::string::npos && sep + 1 == h.size()) dir = h;
        else if (h.find('.', sep == std::string::npos ? 0 : sep + 1) == std::string::npos) dir = h + "/";
        else if (sep != std::string::npos) dir = h.substr(0, sep + 1);
        s_ini_path = dir + "keybinds.ini";
    }
    // Beside the program the file is read from the player's copy first and written there, where
    // the program's folder cannot be written.
    const std::string from = platform_read_place(s_ini_path).string();
    s_ini_path = platform_written_place(s_ini_path).string();
    // Read whole as a file: a FIFO, a folder or a device at the path is refused at once, never
    // waited on or read without end.
    std::string text;
    PlatformReadFailure failure;
    if (!platform_read_file(from, kIniMax, text, &failure)) {
        // Only a file that is not there is made; anything else that stands there is the
        // player's, and is named and kept.
        if (failure.missing()) return write_ini();
        std::fprintf(stderr, "quillmere: '%s' %s; the default keys are used and the file is left as it is\n",
                     echo_path(from).c_str(), failure.what.c_str());
        return 0;
    }
    if (const int format = file_format(text); format > kFormat) {
        say_newer(format);
        return 0;
    }
    load_ini(text);
    std::printf("[Keybinds] Loaded %s\n", echo_path(from).c_str());
    return 1;
}

int psx_keybinds_save(void) { return write_ini(); }
const char *psx_keybinds_path(void) { return s_ini_path.c_str(); }

int psx_keybinds_pad_word(const u8 *state, int player) {
    if (!state || !valid_player(player)) return -1;
    int word = 0xFFFF;
    for (int r = 0; r < 16; ++r)
        if (held(state, player - 1, r)) word &= ~k_rows[r].mask;
    return word;
}

void psx_keybinds_sticks(const u8 *state, unsigned player, u8 out[4]) {
    if (!state || !out || player < 1 || player > kPlayers) return;
    const int p = static_cast<int>(player) - 1;
    static const struct {
        int row, byte;
        u8 value;
    } k_order[] = {{18, 0, 0}, {19, 0, 0xFF}, {16, 1, 0}, {17, 1, 0xFF},
                   {22, 2, 0}, {23, 2, 0xFF}, {20, 3, 0}, {21, 3, 0xFF}};
    for (const auto &o : k_order)
        if (held(state, p, o.row)) out[o.byte] = o.value;
}

int psx_keybinds_dpad_active(const u8 *state, unsigned player) {
    if (!state || player < 1 || player > kPlayers) return 0;
    for (int r = 0; r < 4; ++r)
        if (held(state, static_cast<int>(player) - 1, r)) return 1;
    return 0;
}

void psx_keybinds_host_keys(const u8 *src, u8 *dst) {
    if (!dst) return;
    if (!src) {
        std::memset(dst, 0, 512);
        return;
    }
    std::memcpy(dst, src, 512);
    for (int code = 1; code < 512; ++code)
        if (s_suppressed[0][code]) dst[code] = 0;
}

void psx_keybinds_suppress_control(int player, int code) {
    if (valid_player(player) && code >= 1 && code < kControls) s_suppressed[player - 1][code] = 1;
}
void psx_keybinds_release_control(int player, int code) {
    if (valid_player(player) && code >= 1 && code < kControls) s_suppressed[player - 1][code] = 0;
}
int psx_keybinds_control_suppressed(int player, int code) {
    return valid_player(player) && code >= 1 && code < kControls ? s_suppressed[player - 1][code] : 0;
}

void psx_keybinds_hotkey_took(int scancode) {
    if (scancode >= 1 && scancode <= 511) s_hotkey_keys[scancode] = 1;
}
void psx_keybinds_hotkey_released(int scancode) {
    if (scancode >= 1 && scancode <= 511) s_hotkey_keys[scancode] = 0;
}

int psx_keybinds_get_button(int player, int row) {
    return valid_player(player) && row >= 0 && row < kRows ? static_cast<int>(s_binds[player - 1][row]) : 0;
}

void psx_keybinds_set_button(int player, int row, int code) {
    if (!valid_player(player) || row < 0 || row >= kRows) return;
    const int p = player - 1;
    if (code != 0)
        for (int r = 0; r < kRows; ++r) {
            if (r != row && s_binds[p][r] == static_cast<u32>(code)) s_binds[p][r] = 0;
            if (s_alt_binds[p][r] == static_cast<u32>(code)) s_alt_binds[p][r] = 0;
        }
    s_binds[p][row] = static_cast<u32>(code);
}

int psx_keybinds_get_button_alt(int player, int row) {
    const int p = valid_player(player) ? player - 1 : 0;
    return row >= 0 && row < kRows ? static_cast<int>(s_alt_binds[p][row]) : 0;
}

void psx_keybinds_set_button_alt(int player, int row, int code) {
    if (row < 0 || row >= kRows) return;
    const int p = valid_player(player) ? player - 1 : 0;
    if (code != 0 && valid_player(player))
        for (int r = 0; r < kRows; ++r) {
            if (s_binds[p][r] == static_cast<u32>(code)) s_binds[p][r] = 0;
            if (r != row && s_alt_binds[p][r] == static_cast<u32>(code)) s_alt_binds[p][r] = 0;
        }
    s_alt_binds[p][row] = static_cast<u32>(code);
}

void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    set_defaults(player - 1);
    std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[0]);
}

int psx_keybinds_button_count(void) { return kRows; }
const char *psx_keybinds_button_name(int row) { return row >= 0 && row < kRows ? k_rows[row].name : ""; }
const char *psx_keybinds_button_label(int row) { return row >= 0 && row < kRows ? k_rows[row].label : ""; }
const u32 *psx_keybinds_get(void) { return &s_binds[0][0]; }
void psx_keybinds_set_mouse_state(KeybindsMouseStateFn fn) { s_mouse_state = fn; }

}  // extern "C"
