// Keybinds: the tables, keybinds.ini, the held test with its suppression latch (a control
// taken over by another feature stays off until it is seen released), and the pad word and
// stick bytes a keyboard player presents.
#include "host/keybinds.h"
#include "host/host_test_seams.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "util/echo_text.h"
#include "util/number_reader.h"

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

// One control of the held test: latched controls never count and unlatch once released.
int control_held(const u8 *state, int p, u32 code, bool *latched) {
    const bool down = control_down(state, code);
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

// The file is published whole (a full disk or a kill leaves the previous file, never a cut one)
// at the file a link names, so a link stays a link; something that is not a file (a folder, a
// FIFO) is not replaced. Any failure is silent and answers 0; the line saying the file was
// written comes only once it was.
int write_ini() {
    std::string text = k_header;
    for (int p = 0; p < kPlayers; ++p) {
        text += "[player" + std::to_string(p + 1) + "]\n";
        for (int r = 0; r < kRows; ++r) {
            // "%-9s = %s" with ", %s" for an alternate.
            std::string name = k_rows[r].name;
            if (name.size() < 9) name.resize(9, ' ');
            text += name + " = " + code_name(s_binds[p][r]);
            if (s_alt_binds[p][r]) text += ", " + code_name(s_alt_binds[p][r]);
            text += '\n';
        }
        text += "\n";
    }
    std::filesystem::path target;
    if (!platform_output_target(s_ini_path, target, nullptr)) return 0;
    if (!platform_publish_file(target.string(), text)) return 0;
    std::printf("[Keybinds] Wrote %s\n", echo_path(s_ini_path).c_str());
    return 1;
}

void load_ini(const std::string &text) {
    int player = -1;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        // A line longer than kLineMax is cut: the rest of it is skipped, not read as a line.
        const std::string line = trim(text.substr(at, std::min(end - at, kLineMax)));
        at = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            std::string section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            for (char &c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            player = -1;
            if (section.size() > 6 && section.compare(0, 6, "player") == 0) {
                const NumRead<int> n =
                    num_read<int>(std::string_view(section).substr(6), NumRule{NumBase::dec, NumText::whole, true}, 1,
                                  kPlayers);
                if (n.ok()) player = n.value - 1;
            }
            continue;
        }
        if (player < 0) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        int row = -1;
        for (int r = 0; r < kRows; ++r)
            if (key == k_rows[r].name) row = r;
        if (row < 0) continue;
        const std::string value = trim(line.substr(eq + 1));
        const size_t comma = value.find(',');
        s_binds[player][row] = static_cast<u32>(name_to_scancode(trim(value.substr(0, comma)).c_str()));
        s_alt_binds[player][row] =
            comma == std::string::npos ? 0u : static_cast<u32>(name_to_scancode(trim(value.substr(comma + 1)).c_str()));
    }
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
    // Read whole as a file: a FIFO, a folder or a device at the path is refused at once, never
    // waited on or read without end.
    std::string text;
    PlatformReadFailure failure;
    if (!platform_read_file(s_ini_path, kIniMax, text, &failure)) {
        // Only a file that is not there is made; anything else that stands there is the
        // player's, and is named and kept.
        if (failure.missing()) return write_ini();
        std::fprintf(stderr, "quillmere: '%s' %s; the default keys are used and the file is left as it is\n",
                     echo_path(s_ini_path).c_str(), failure.what.c_str());
        return 0;
    }
    load_ini(text);
    std::printf("[Keybinds] Loaded %s\n", echo_path(s_ini_path).c_str());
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
