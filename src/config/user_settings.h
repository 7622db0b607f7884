// settings.toml: the player's own choices, read key by key into a UserSettings record
// with a presence flag per value, and written back in the same layout. Also the text
// edit of one [controller] switch in game.toml.
#pragma once
#include <array>
#include <filesystem>
#include <string>

#include "util/types.h"

namespace QuillmereV4 {

// Each value member follows its presence flag; a flag is set only for a key that the
// reader accepted, and a consumer copies a value only when its flag is set.
struct UserSettings {
    static constexpr int k_players = 5;

    bool parse_failed = false;  // the file exists but could not be read or parsed

    // [video]
    bool has_renderer = false;
    s32 renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
    bool has_supersampling = false;
    s32 supersampling = 1;
    bool has_internal_resolution = false;
    s32 internal_resolution = 0;  // lines; 1 native; -1 follow the display
    bool has_dynamic_resolution = false;
    bool dynamic_resolution = false;
    bool has_dynamic_resolution_min = false;
    s32 dynamic_resolution_min = 720;
    bool has_window_width = false;
    s32 window_width = 1280;
    bool has_antialiasing = false;
    bool antialiasing = true;
    bool has_texture_filtering = false;
    s32 texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xBR
    bool has_fmv_filter = false;
    s32 fmv_filter = 0;  // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    bool has_geometry_correction = false;
    bool geometry_correction = false;
    bool has_perspective_texturing = false;
    bool perspective_texturing = false;
    bool has_crt_filter = false;
    s32 crt_filter = 0;  // 0 raw, 1 CRT, 2 composite, 3 Trinitron
    bool has_scanlines = false;
    bool scanlines = false;
    bool has_scanline_strength = false;
    double scanline_strength = 0.5;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    s32 fullscreen = 0;
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    s32 vsync = 1;  // -1 adaptive, 0 off, 1 on, 2 variable refresh
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    s32 frame_interpolation_fps = 0;
    // [launcher]
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    // [netplay]
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    // [video] aspect_ratio, one flag for both terms
    bool has_aspect_ratio = false;
    s32 aspect_num = 4;
    s32 aspect_den = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_rewind = false;
    bool rewind = false;
    bool has_rewind_depth = false;
    s32 rewind_depth = 50;
    bool has_rewind_interval = false;
    s32 rewind_interval = 15;
    // [hotkeys]
    bool has_rewind_pad = false;
    s32 rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    s32 save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    s32 fast_forward_pad = 1528;
    bool has_fast_forward_toggle_pad = false;
    s32 fast_forward_toggle_pad = 0;
    // [audio]
    bool has_spu_hq = false;
    bool spu_hq = false;
    bool has_frequency = false;
    s32 frequency = 44100;
    // [bios], [disc]
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    s32 disc_selected = 1;
    // [memcard]
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;
    // [controller]
    std::array<bool, k_players> has_pad_device{};
    std::array<std::string, k_players> pad_device{"keyboard", "none", "none", "none", "none"};
    std::array<bool, k_players> has_pad_mode{};
    std::array<s32, k_players> pad_mode{1, 1, 1, 1, 1};
    std::array<bool, k_players> has_pad_deadzone{};
    std::array<s32, k_players> pad_deadzone{3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    s32 deadzone = 3277;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    // [localization]
    bool has_language = false;
    std::string language = "en";
    // [cadenzo_timing]
    bool has_cadenzo_mode = false;
    std::string cadenzo_mode = "stock";
    bool has_cadenzo_extra_early = false;
    s32 cadenzo_extra_early = 0;
    bool has_cadenzo_extra_late = false;
    s32 cadenzo_extra_late = 0;

    // Something stands at the path that could not be read as a file (a folder, a FIFO, a device,
    // a file over the size limit, a link that names nothing or loops, a read that failed): the
    // path and what it is, one line ("'<path>' is a FIFO"). Empty when the file was read, parsed
    // or not, and when nothing is there. Such a file is not broken TOML: only a file that was
    // read and does not parse is one to set aside.
    std::string read_failure;
};

// Reads settings.toml. Never throws for a value: a missing file gives the defaults, a file
// that cannot be read or parsed gives the defaults with parse_failed set (and read_failure
// saying why when it could not be read), and a key of the wrong type or out of range keeps its
// default with its flag clear.
UserSettings load_user_settings(const std::filesystem::path &path);

// Writes the flagged values of `s` in the layout load_user_settings reads. The file is
// published whole (written beside the target, then renamed over it): false on any failure,
// with the previous file left as it was.
bool save_user_settings(const std::filesystem::path &path, const UserSettings &s);

// Sets `key = true|false` in the [controller] table of the game.toml at `path`, editing
// the text so every other line, comment and the order stay. False for a null or empty key,
// for an existing file that cannot be read, and when the new text cannot be published.
bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *key, bool value);

}  // namespace QuillmereV4
