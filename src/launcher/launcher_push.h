// The configuration push: each value of game.toml and settings.toml copied once into the
// subsystem that owns it, settings.toml over game.toml, environment switches over both. The
// launcher's own choices that later phases need stay in a LaunchConfig.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/user_settings.h"
#include "util/types.h"

namespace QuillmereV4 {

struct LaunchConfig {
    std::string game_serial;  // game.toml's id: the default expected serial
    u32 entry = 0;            // guest entry address; 0 without game.toml
    std::vector<std::filesystem::path> roster;
    std::filesystem::path configured_disc;
    std::string configured_disc_from = "game.toml";  // the file that named it
    int disc_number = 1;
    bool has_disc_crc = false;
    u32 disc_crc = 0;
    std::vector<RuntimeConfig::WarmCdRoute> warm_routes;
    std::string disc_speed;
    u32 instant_budget = 0;
    std::filesystem::path memcard_dir;
    std::filesystem::path card1, card2;
    int card1_inserted = 1, card2_inserted = 1;
    int renderer = 1;
    bool offer_vulkan = false;  // game.toml offers the Vulkan renderer
    bool spu_hq = false;
    int p1_source = 1, p2_source = 0;  // 0 none, 1 keyboard, 2 gamepad
    std::string p1_device, p2_device;  // the gamepad a source names; empty for any
    int p1_mode = 1, p2_mode = 1;      // 1 analogue, 2 digital
    int deadzone = -1, p1_deadzone = -1, p2_deadzone = -1, anti_deadzone = -1;  // -1 unset
    bool bios_hle = true, keep_intro = false, fast_boot = false;
    bool bios_given = false;
    std::string bios_arg;
    // Values mods own, as the configuration files asked for them (cleared before use).
    bool auto_skip_fmv = false, turbo_loads = false, frame_interpolation = false;
    int frame_interpolation_fps = 0;
    int aspect_num = 4, aspect_den = 3;
    std::string language;  // settings.toml's interface language; empty keeps game.toml's
    std::string window_title;  // game.toml's window title; empty keeps the default
};

// game.toml (throws on a rejected value, as the loader does). The translator loads its tables
// from translations_base's "translations" folder.
void push_game_config(const GameConfig &game, const std::filesystem::path &translations_base, LaunchConfig &cfg);
// game.toml's widescreen switches, native-wide options and guest code-site tables, pushed into
// the widescreen layer (launcher_widescreen_push.cpp).
void push_game_widescreen(const GameConfig &game);
// game.toml's direct gamepad shortcut: the action's hotkey code becomes 1000 + (1 << button);
// an action or button that is not recognised is reported and ignored. Returns 1 when taken.
int push_direct_shortcut(const std::string &action, const std::string &button);
// settings.toml; a disc given on the command line keeps the settings' disc out.
void push_user_settings(const UserSettings &s, bool cli_disc, const char *argv0, LaunchConfig &cfg);
// Clears the values mods own, with their lines.
void clear_mod_owned_values(LaunchConfig &cfg);
// A mod's load acceleration request, after plugin activation: accelerated loads with its
// multiplier and release frames (the audio sink with a multiplier of 2 or more), said in a line.
void push_mod_load_acceleration();
// A mod's per-player controller mode, where one was set, replaces that player's pad mode.
void push_mod_controller_modes(LaunchConfig &cfg);

// Device phases.
// The two pads of the session: connected for the players that have a source (the first also
// for developer input), analogue or digital by their mode; a netplay session instead puts both
// into the canonical state every peer shares.
void push_session_pads(const LaunchConfig &cfg, bool netplay);
void hand_disc_roster(const LaunchConfig &cfg, const std::string &mounted);
void register_warm_routes(const LaunchConfig &cfg);
void push_disc_speed(const LaunchConfig &cfg);
// BIOS call interception and boot skipping for the session (a netplay run whose title profile
// asks for it boots with the shell skipped and no interception).
void push_bios_hle(const LaunchConfig &cfg, bool netplay);

// A gamepad hotkey code from settings.toml: 0 (unbound), 1..26, 100..111 and masks above 1000
// are taken; anything else gives fallback.
int valid_pad_hotkey(int code, int fallback);

// Player source text, trimmed and lower-cased: 0 none, 1 keyboard, 2 gamepad. Any text other
// than "", "none", "keyboard", "auto", "gamepad" or "controller" names the gamepad to use: it
// goes to *device (empty for the others).
int player_source_kind(const std::string &text, std::string *device = nullptr);
// The two players' records from the sources, pad modes and named gamepads: no bound device
// yet, and a named gamepad (at most 39 characters) as the one to look for.
void push_players(const LaunchConfig &cfg);

}  // namespace QuillmereV4
