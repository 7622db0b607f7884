// The run-time choices of game.toml: [localization], [runtime] with its warm CD routes,
// [cadenzo_timing], [timing], [video], [audio] and [controller].
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

#include "util/types.h"

namespace QuillmereV4 {

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;
    };
    // Sectors the drive delivers at an accelerated rate once the guest reads arm_lba.
    struct WarmCdRoute {
        u32 arm_lba = 0;
        std::vector<u32> lbas;
        u32 instant_max_per_frame = 32;
    };
    // (guest value of `size` bytes at addr) AND mask == value.
    struct GuestCycleScaleGatePred {
        u32 addr = 0;
        u32 size = 4;
        u32 mask = 0xFFFFFFFFu;
        u32 value = 0;
    };

    bool has_debug_port = false;
    u16 debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    u32 instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    u32 overlay_region_floor = 0;  // as written, segment prefix kept
    std::vector<u32> overlay_native_block;
    bool has_cadenzo_timing = false;
    std::string cadenzo_mode = "stock";
    s32 cadenzo_extra_early = 0;
    s32 cadenzo_extra_late = 0;

    // [video], first group.
    u32 supersampling = 1;
    u32 depth24_trailing_margin = 8;
    s32 internal_resolution = 0;  // lines; 1 native, -1 follow the display, 0 not set
    bool dynamic_resolution = false;
    s32 dynamic_resolution_min = 720;
    u32 resolution_reference_lines = 240;
    u32 window_width = 0;
    bool antialiasing = true;
    u32 antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    s32 supersample_milli = 1000;
    u32 texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
    u32 fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    u32 renderer = 1;           // GpuRendererKind: 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true;
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    u32 texture_lod = 0;  // 0 off, 1 mipmap
    u32 anisotropic_filtering = 1;
    bool accurate_blending = true;
    u32 dithering = 1;  // 0 off, 1 on, 2 fine
    bool pgxp_color_correction = false;
    u32 pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    u32 frame_generation_method = 0;  // 0 redraw, 1 reprojection

    // [timing]
    u32 guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;

    // [video], second group.
    bool present_thread = false;
    bool low_latency_input = true;
    s32 vsync = 1;  // 0 off, 1 on, 2 vrr, -1 adaptive
    bool frame_interpolation = false;
    s32 frame_interpolation_fps = 0;  // 0 = the display's rate
    bool offer_frame_interpolation = true;
    u32 crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    u32 fmv_skip_total_table = 0;
    u32 fmv_skip_movie_id = 0;
    u32 fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    u32 fmv_skip_no_xa_hold = 4;
    s32 aspect_ratio_w = 4;
    s32 aspect_ratio_h = 3;

    // [audio]
    u32 audio_buffer_ms = 180;
    bool spu_hq = false;

    // [controller]
    bool pad_modes_set = false;
    s32 p1_mode = 1;  // 1 analog, 2 digital
    s32 p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    u32 deadzone = 0;
    bool has_multitap_port = false;
    u32 multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    u32 anti_deadzone = 0;
};

// Reads the runtime tables of a parsed game.toml. Throws std::runtime_error with the
// value's message at the first invalid value; the TOML library's own exceptions pass
// through. Prints one warning on stderr for the deprecated single warm route.
RuntimeConfig parse_runtime_block(const toml::value &document, const std::filesystem::path &project_root);

// The [video] table into `out` (part of parse_runtime_block).
void read_video_table(const toml::value &video, const std::filesystem::path &project_root, RuntimeConfig &out);

}  // namespace QuillmereV4
