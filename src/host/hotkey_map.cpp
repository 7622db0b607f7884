// The hotkey map. The table is written once at start-up and only read afterwards.
#include "host/hotkey_map.h"
#include "util/echo_text.h"
#include "host/host_test_seams.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/keybinds.h"
#include "platform/file_read.h"
#include "util/utf8_bom.h"

namespace {

constexpr unsigned kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;
// The largest config.ini read: a hotkey section is a few hundred bytes.
constexpr u64 kConfigIniMax = u64{1} << 20;

struct Binding {
    s32 keycode, scancode, modifiers;
};
struct Action {
    Binding bindings[4];
    s32 count;
    s32 unbound;
};
Action s_actions[HOTKEY_ACTIONS];
// The actions config.ini named (bound or left unbound); the others hold the defaults.
bool s_named[HOTKEY_ACTIONS];

const char *const k_names[HOTKEY_ACTIONS] = {"Fullscreen", "Turbo",         "VolumeUp",  "VolumeDown",  "DisplayPerf",
                                             "Rewind",     "SaveStateMenu", "Scanlines", "TurboToggle", "CaptureMark"};

unsigned classes(unsigned mods) {
    unsigned out = 0;
    if (mods & kCtrl) out |= kCtrl;
    if (mods & kAlt) out |= kAlt;
    if (mods & kShift) out |= kShift;
    return out;
}

void add(unsigned action, s32 keycode, s32 scancode, s32 mods) {
    Action &a = s_actions[action];
    if (a.count < 4) a.bindings[a.count++] = Binding{keycode, scancode, mods};
}

void apply_defaults() {
    auto unset = [](unsigned a) { return s_actions[a].count == 0 && s_actions[a].unbound == 0; };
    if (unset(HOTKEY_FULLSCREEN)) {
        add(HOTKEY_FULLSCREEN, 0x0D, 40, kAlt);
        add(HOTKEY_FULLSCREEN, 0x66, 9, kCtrl);
    }
    if (unset(HOTKEY_TURBO)) add(HOTKEY_TURBO, 0x09, 43, 0);
    if (unset(HOTKEY_VOLUME_UP)) add(HOTKEY_VOLUME_UP, 0x40000057, 87, 0);
    if (unset(HOTKEY_VOLUME_DOWN)) add(HOTKEY_VOLUME_DOWN, 0x40000056, 86, 0);
    if (unset(HOTKEY_DISPLAY_PERF)) add(HOTKEY_DISPLAY_PERF, 0x66, 9, 0);
    if (unset(HOTKEY_SAVE_STATE_MENU)) add(HOTKEY_SAVE_STATE_MENU, 0x40000040, 64, 0);
    if (unset(HOTKEY_SCANLINES)) add(HOTKEY_SCANLINES, 0x4000003F, 63, 0);
    if (unset(HOTKEY_TURBO_TOGGLE)) add(HOTKEY_TURBO_TOGGLE, 0x40000042, 66, 0);
    if (unset(HOTKEY_CAPTURE_MARK)) add(HOTKEY_CAPTURE_MARK, 0x6D, 16, kCtrl);
}

char *trim(char *s) {
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = '\0';
    return s;
}

bool strip_prefix(char *&s, const char *prefix) {
    const size_t n = std::strlen(prefix);
    for (size_t i = 0; i < n; ++i)
        if (!s[i] || std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    s += n;
    return true;
}

void parse_value(unsigned action, const char *value) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", value);
    for (char *tok = buf; tok;) {
        char *comma = std::strchr(tok, ',');
        if (comma) *comma = '\0';
        char *t = trim(tok);
        tok = comma ? comma + 1 : nullptr;
        if (!*t || ieq(t, "(unbound)") || ieq(t, "None")) continue;
        s32 mods = 0;
        for (bool more = true; more;) {
            more = false;
            if (strip_prefix(t, "Shift+")) mods |= kShift, more = true;
            else if (strip_prefix(t, "Ctrl+")) mods |= kCtrl, more = true;
            else if (strip_prefix(t, "Alt+")) mods |= kAlt, more = true;
        }
        t = trim(t);
        if (!*t) continue;
        const SDL_Keycode key = SDL_GetKeyFromName(t);
        if (key == 0) {
            std::fprintf(stderr, "host_keymap: unknown key '%s'\n", echo_value(t).c_str());
            continue;
        }
        add(action, key, SDL_GetScancodeFromName(t), mods);
    }
    if (s_actions[action].count == 0) s_actions[action].unbound = 1;
}

void read_file(std::FILE *f) {
    char line[512];
    bool in_keymap = false;
    for (bool first = true; std::fgets(line, sizeof line, f); first = false) {
        char *s = line;
        // A UTF-8 byte-order mark before the first line (Windows editors write one).
        if (first) s += utf8_bom_size(s);
        while (*s == ' ' || *s == '\t') ++s;
        if (!*s || *s == '\r' || *s == '\n' || *s == '#' || *s == ';') continue;
        if (*s == '[') {
            char *close = std::strchr(s, ']');
            if (close) *close = '\0';
            in_keymap = ieq(s + 1, "KeyMap");
            continue;
        }
        if (!in_keymap) continue;
        char *eq = std::strchr(s, '=');
        if (!eq) continue;
        *eq = '\0';
        const char *name = trim(s);
        for (unsigned a = 0; a < HOTKEY_ACTIONS; ++a) {
            if (!ieq(name, k_names[a])) continue;
            s_actions[a].count = 0;
            s_actions[a].unbound = 0;
            s_named[a] = true;
            parse_value(a, trim(eq + 1));
            break;
        }
    }
}

// The key of a binding as the file names it: "Ctrl+Alt+F6".
std::string binding_text(const Binding &b) {
    const unsigned m = classes(static_cast<unsigned>(b.modifiers));
    std::string text = std::string(m & kCtrl ? "Ctrl+" : "") + (m & kAlt ? "Alt+" : "") + (m & kShift ? "Shift+" : "");
    const char *name = SDL_GetKeyName(b.keycode);
    return text + (name && *name ? name : "?");
}

// The menu keys the event pump opens its menus with, and what each opens.
struct MenuKey {
    SDL_Keycode key;
    const char *name;
};
constexpr MenuKey k_menu_keys[] = {{SDLK_F1, "Game settings"},
                                   {SDLK_F2, "Display menu"},
                                   {SDLK_F5, "Cheats notice"},
                                   {SDLK_F8, "Controllers menu"},
                                   {SDLK_F9, "Diagnostics"}};

// What a press of the binding's key runs: the event pump tries the menu keys first (F1, F2, F5,
// F8 and F9 without Ctrl or Alt), then Rewind, SaveStateMenu, the CD reinsert (Ctrl+C),
// TurboToggle, CaptureMark, DisplayPerf, Scanlines, VolumeUp, VolumeDown and Fullscreen, and
// the first that takes the key runs alone. Turbo is not among them: it runs while its key is
// held, beside what the press runs. Null when the press runs nothing.
const char *press_runs(const Binding &b, int *action) {
    const unsigned m = classes(static_cast<unsigned>(b.modifiers));
    *action = -1;
    if ((m & (kCtrl | kAlt)) == 0)
        for (const MenuKey &k : k_menu_keys)
            if (b.keycode == k.key) return k.name;
    static const int k_order[] = {HOTKEY_REWIND,       HOTKEY_SAVE_STATE_MENU, -1,
                                  HOTKEY_TURBO_TOGGLE, HOTKEY_CAPTURE_MARK,    HOTKEY_DISPLAY_PERF,
                                  HOTKEY_SCANLINES,    HOTKEY_VOLUME_UP,       HOTKEY_VOLUME_DOWN,
                                  HOTKEY_FULLSCREEN};
    for (const int a : k_order) {
        if (a < 0) {
            if (b.keycode == SDLK_c && (m & kCtrl)) return "CD reinsert";
            continue;
        }
        const unsigned mods = static_cast<unsigned>(b.modifiers);
        if (host_keymap_match_event(static_cast<unsigned>(a), b.keycode, b.scancode, mods)) {
            *action = a;
            return k_names[a];
        }
    }
    return nullptr;
}

// Names, one line each, a key of config.ini that runs something other than its action: bound
// to two actions (the pump's order decides which one runs), or a menu key. Pairs of defaults
// are the program's own choice and are not named (TurboToggle's F9 is the Diagnostics key).
void name_doubled_keys() {
    for (unsigned a = 0; a < HOTKEY_ACTIONS; ++a) {
        for (int i = 0; i < s_actions[a].count; ++i) {
            const Binding &b = s_actions[a].bindings[i];
            int runner = -1;
            const char *runs = press_runs(b, &runner);
            if (!runs || runner == static_cast<int>(a)) continue;
            if (!s_named[a] && (runner < 0 || !s_named[runner])) continue;
            if (a == HOTKEY_TURBO)
                std::fprintf(stderr, "host_keymap: %s is bound to Turbo and %s; a press runs both\n",
                             binding_text(b).c_str(), runs);
            else
                std::fprintf(stderr, "host_keymap: %s is bound to %s and %s; a press runs %s\n",
                             binding_text(b).c_str(), runs, k_names[a], runs);
        }
    }
}

// Names, one line each, a key that presses a hotkey and is also a pad key in keybinds.ini: a
// press of it is the hotkey's and does not reach the pad.
void name_pad_keys_taken() {
    const int players = 5, rows = psx_keybinds_button_count();
    bool told[512] = {};
    auto tell = [&](int scancode, const std::string &key, const char *runs) {
        if (scancode < 1 || scancode > 511 || told[scancode]) return;
        for (int p = 1; p <= players; ++p)
            for (int r = 0; r < rows; ++r) {
                if (psx_keybinds_get_button(p, r) != scancode && psx_keybinds_get_button_alt(p, r) != scancode)
                    continue;
                told[scancode] = true;
                std::fprintf(stderr,
                             "host_keymap: %s runs %s and is also %s of player %d in keybinds.ini; a press runs %s "
                             "and does not reach the pad\n",
                             key.c_str(), runs, psx_keybinds_button_name(r), p, runs);
                return;
            }
    };
    for (const MenuKey &menu : k_menu_keys) {
        const Binding b{static_cast<s32>(menu.key), static_cast<s32>(SDL_GetScancodeFromKey(menu.key)), 0};
        tell(b.scancode, binding_text(b), menu.name);
    }
    for (unsigned a = 0; a < HOTKEY_ACTIONS; ++a)
        for (int i = 0; i < s_actions[a].count; ++i) {
            const Binding &b = s_actions[a].bindings[i];
            if (classes(static_cast<unsigned>(b.modifiers)) != 0) continue;
            int runner = -1;
            const char *runs = press_runs(b, &runner);
            tell(b.scancode, binding_text(b), runs ? runs : k_names[a]);
        }
}

}  // namespace

int ieq(const char *a, const char *b) {
    if (!a || !b) return 0;
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return 0;
    return *a == *b;
}

extern "C" {

void host_keymap_load(const char *path) {
    std::memset(s_actions, 0, sizeof s_actions);
    std::memset(s_named, 0, sizeof s_named);
    if (path && *path) {
        // Read as a file, judged on what was opened and at most kConfigIniMax bytes: a FIFO put
        // there after start-up looked is never waited on, a device never read without end (such
        // a thing is named; a file that cannot be opened gives the defaults, in silence). The
        // lines are then read from memory as from the file.
        std::string text;
        PlatformReadFailure failure;
        if (!platform_read_file(path, kConfigIniMax, text, &failure)) {
            if (failure.not_a_file())
                std::fprintf(stderr, "quillmere: '%s' %s; the default hotkeys are used\n", echo_path(path).c_str(),
                             failure.what.c_str());
        } else if (!text.empty()) {
            if (std::FILE *f = ::fmemopen(text.data(), text.size(), "rb")) {
                read_file(f);
                std::fclose(f);
            }
        }
    }
    apply_defaults();
    name_doubled_keys();
    name_pad_keys_taken();
}

int host_keymap_match_event(unsigned action, int keycode, int scancode, unsigned modifiers) {
    if (action >= HOTKEY_ACTIONS) return 0;
    const Action &a = s_actions[action];
    const unsigned ev = classes(modifiers);
    for (int i = 0; i < a.count; ++i) {
        const Binding &b = a.bindings[i];
        const bool key = b.keycode == keycode || (scancode > 0 && b.scancode == scancode);
        if (key && classes(static_cast<unsigned>(b.modifiers)) == ev) return 1;
    }
    return 0;
}

int host_keymap_match(unsigned action, int keycode, unsigned modifiers) {
    if (action >= HOTKEY_ACTIONS) return 0;
    const Action &a = s_actions[action];
    for (int i = 0; i < a.count; ++i)
        if (a.bindings[i].keycode == keycode && classes(static_cast<unsigned>(a.bindings[i].modifiers)) == classes(modifiers))
            return 1;
    return 0;
}

int host_keymap_down(unsigned action, const unsigned char *keys, unsigned modifiers) {
    if (action >= HOTKEY_ACTIONS || !keys) return 0;
    const Action &a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const Binding &b = a.bindings[i];
        if (b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode] &&
            classes(static_cast<unsigned>(b.modifiers)) == classes(modifiers))
            return 1;
    }
    return 0;
}

int host_keymap_binding_count(unsigned action) { return action < HOTKEY_ACTIONS ? s_actions[action].count : 0; }

const char *host_keymap_label(unsigned action, char *buffer, size_t size) {
    if (!buffer || size == 0) return "";
    buffer[0] = '\0';
    if (action >= HOTKEY_ACTIONS) return buffer;
    const Action &a = s_actions[action];
    if (a.count == 0) {
        if (action == HOTKEY_SAVE_STATE_MENU && !a.unbound) std::snprintf(buffer, size, "F7");
        return buffer;
    }
    const Binding &b = a.bindings[0];
    const unsigned m = classes(static_cast<unsigned>(b.modifiers));
    std::snprintf(buffer, size, "%s%s%s", m & kCtrl ? "Ctrl+" : "", m & kAlt ? "Alt+" : "", m & kShift ? "Shift+" : "");
    const char *name = SDL_GetKeyName(b.keycode);
    if (!name || !*name) name = "?";
    if (name[0] && !name[1]) {
        static const struct {
            const char *chars;
            const char *word;
        } k_words[] = {{"\"'", "APOS"},  {"+", "PLUS"},  {",<", "COMMA"}, {"-_", "MINUS"}, {".>", "DOT"},  {"/?", "SLASH"},
                       {":;", "SEMI"},   {"=", "EQUAL"}, {"[{", "LBRK"},  {"\\|", "BSLH"}, {"]}", "RBRK"}, {"`~", "GRAVE"}};
        for (const auto &w : k_words)
            if (std::strchr(w.chars, name[0])) name = w.word;
    }
    size_t len = std::strlen(buffer);
    for (const char *c = name; *c && len + 1 < size; ++c) {
        char ch = *c;
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        else if (ch < ' ' || ch > 'Z') ch = '?';
        buffer[len++] = ch;
    }
    buffer[len] = '\0';
    return buffer;
}

}  // extern "C"
