// game.toml: the build maker's description of the one game the system plays, read once
// at start-up into a GameConfig value record.
#pragma once
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_config.h"
#include "util/types.h"

namespace QuillmereV4 {

// One [[recompiler.patch]] entry.
struct RecompilerPatch {
    std::string id;
    // Hashed without its segment bits, so 0x80010000 and 0xA0010000 name the same place for the
    // shard cache.
    u32 address = 0;
    u32 expected = 0;
    u32 replacement = 0;
    std::string note;
};

// One [[widescreen.signed_x_bound]] entry.
struct WidescreenSignedBoundSite {
    // Hashed as written, segment bits included, so 0x80010000 and 0x00010000 give different cache
    // names.
    u32 address = 0;
    u32 expected = 0;
};

// [[widescreen.cull.masked_reject]]
struct WidescreenMaskedRejectSite {
    u32 address = 0;
    u32 expected = 0;
    u32 reject_mask = 0;
};

// [[widescreen.cull.keep]]
struct WidescreenCullKeepSite {
    u32 address = 0;
    u32 expected = 0;
    // Part of the sort key as well as the hash, so two entries that differ only here still hash
    // the same in either order.
    u32 result = 0;
};

// [[widescreen.cull.scale]]
struct WidescreenCullScaleSite {
    u32 address = 0;
    u32 expected = 0;
    u32 operand = 0;  // 0 rs, 1 rt
    u32 half_extent = 0;
};

// [[widescreen.cull.angle]]
struct WidescreenAngleSite {
    u32 address = 0;
    u32 expected = 0;
};

// [widescreen.cull.aspect_cone]; all zero when the table is absent.
struct WidescreenAspectConeConfig {
    u32 forward_addr = 0;
    u32 object_type_offset = 0;
    u32 object_reg = 0;
    u32 x_reg = 0;
    u32 z_reg = 0;
    u32 y_reg = 0;
    u32 hysteresis_pixels = 0;
    u32 queue_reserve = 0;
    // These three arrays are hashed in index order without sorting, so swapping two different
    // elements changes the cache name.
    std::array<u32, 3> queue_count_addrs{};
    std::array<u32, 3> queue_capacities{};
    std::array<u32, 3> queue_type_masks{};
};

// [[widescreen.cull.aspect_cone.sites]]
struct WidescreenAspectConeSite {
    u32 address = 0;
    u32 expected = 0;
    u32 cosine_threshold = 0;
    u32 object_reg = 0;
    u32 x_reg = 0;
    u32 z_reg = 0;
    u32 y_reg = 0;
    bool queue_guard = true;
};

// [widescreen.bg2d]; the table addresses default to where this game keeps them.
struct WidescreenBg2dConfig {
    u32 count_site = 0;
    u32 startcol_site = 0;
    u32 startx_site = 0;
    u32 stream_left_site = 0;
    u32 stream_right_site = 0;
    u32 bufbase_site = 0;
    u32 cap_site = 0;
    u32 layer_base = 0x800971F8u;
    u32 ring_base = 0x800A21B8u;
    u32 map_size_addr = 0x800CD338u;
    u32 layer_stride_addr = 0x8008EC10u;
    u32 ring_cols = 64;
    u32 layer_count = 3;
    u32 layer_struct_stride = 84;
    // The one value of this table that enters the codegen hash.
    u32 init_func = 0;
    u32 packet_cap = 1000;
};

// One [[draw_distance.clamp]] entry.
struct DrawDistanceClampSite {
    u32 address = 0;
    u32 expected = 0;
    u32 reg = 0;
    s32 max = 0;
};

// Filled section by section by load_game_config, which returns it only when every section was
// read; an error throws and no partial record gets out. A new field that shapes generated code
// must also be fed to overlay_codegen_config_hash, or shards built under different values would
// share a name.
struct GameConfig {
    std::filesystem::path config_path;   // absolute
    // Found from config_path before any section is read, because image and disc paths are resolved
    // against it.
    std::filesystem::path project_root;  // absolute
    std::string name;
    std::string id;
    std::string region;
    s32 players = 1;
    // Taken from `exe`, or from `rom` when `exe` is absent; having neither is an error.
    std::filesystem::path image_path;  // absolute
    // The value in game.toml wins, else the EXE header's is used; with neither, loading fails.
    u32 load_address = 0;
    // Falls back to the header's initial PC, and to load_address when no header could be read.
    u32 entry_pc = 0;
    // A size from the header is rounded up to a multiple of 0x1000, so 0x1234 becomes 0x2000; a
    // size written in game.toml is kept as given.
    u32 text_size = 0;
    // Without a written value this is the header word at 0x38, or 0x801FFFF0 when that word is
    // zero or no header was read.
    u32 stack_base = 0;
    // The `discs` array wins over a single `disc`; empty when neither is given.
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    // Tells a given checksum of 0 from no checksum at all.
    bool has_disc_crc = false;
    u32 disc_crc = 0;
    std::string disc_sha1;  // lower case

    // [netplay]
    bool require_cue = false;
    s32 required_tracks = 0;
    bool has_required_leadout_lba = false;
    u32 required_leadout_lba = 0;
    std::string required_disc_fp;
    std::vector<std::string> required_disc_fps;
    std::string local_viewport;
    std::string local_viewport_aspect;
    std::string local_viewport_renderer;
    std::vector<u32> local_viewport_width_sites;
    u32 local_viewport_state_addr = 0;
    std::vector<u32> local_viewport_state_values;
    bool content_negotiation = false;

    // [recompiler]
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path bios_config;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    // The default is derived from the image name as written in game.toml, not from the resolved
    // image_path.
    std::string out_stem;
    std::vector<RecompilerPatch> patches;

    RuntimeConfig runtime;

    // [widescreen]
    std::vector<u32> sprite_tag_funcs;
    u32 sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    bool auto_ui_anchor_in_place = false;
    bool auto_ui_size_proportional = false;

    std::vector<u32> data_shards_funcs;
    std::vector<u32> mod_function_entry_funcs;
    std::vector<u32> mod_instruction_sites;
    std::vector<u32> hot_funcs;
    bool load_charge_batch = false;
    // Repeated values count in the codegen hash, unlike in the plain site lists: {7, 7} and {7}
    // give different cache names.
    std::vector<u32> load_charge_batch_funcs;

    // [load_accel.vsync_query]
    u32 vsync_query_func = 0;
    u32 vsync_query_counter_addr = 0;
    u32 vsync_query_gpustat_ptr_addr = 0;
    u32 vsync_query_timer1_ptr_addr = 0;
    u32 vsync_query_timer1_cache_addr = 0;
    // None of the three event_horizon values enters the codegen hash.
    std::vector<u32> event_horizon_sites;
    std::vector<u32> event_horizon_extra_sites;
    bool event_horizon_any = false;

    // [widescreen.cull]
    std::vector<u32> bias_sites;
    std::vector<u32> bias_lower_sites;
    std::vector<u32> range_sites;
    std::vector<u32> a1_sites;
    std::vector<u32> screen_x_sites;
    std::vector<u32> slti_sites;
    std::vector<u32> slti_lower_sites;
    std::vector<u32> bltz_sites;
    std::vector<u32> negsub_sites;
    std::vector<u32> vxrange_sites;
    std::vector<u32> depth_sites;
    std::vector<u32> plane_nx_sites;
    std::vector<u32> xclip_load_sites;
    std::vector<u32> nclip_keep_sites;
    std::vector<u32> nclip_exact_sites;
    std::vector<u32> branch_keep_sites;
    std::vector<WidescreenCullKeepSite> keep_sites;
    std::vector<WidescreenCullScaleSite> scale_sites;
    std::vector<WidescreenAngleSite> angle_sites;
    std::vector<WidescreenAspectConeSite> aspect_cone_sites;
    WidescreenAspectConeConfig aspect_cone;
    s32 guard_pixels = 0;
    s32 activation_guard_pixels = 0;
    // Order matters: the first entry stands in for clip_edge_width when that is 0, so keep the
    // list as written.
    std::vector<u32> screen_w_imms;
    std::vector<u32> screen_h_imms;

    // [widescreen.backdrop], [widescreen.dome]
    std::vector<u32> backdrop_x_sites;
    std::vector<u32> backdrop_unsquash_funcs;
    std::vector<u32> dome_call_sites;

    bool auto_screen_x = false;
    bool auto_backdrop = false;

    // [widescreen] switches
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    u32 gameplay_state_addr = 0;
    std::vector<u32> gameplay_state_values;
    bool native_wide = true;
    bool nw_hud_corners = false;
    u32 nw_left_hud_packet_lo = 0;
    u32 nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    s32 nw_textured_edge_scale = 0;
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bound_sites;
    bool offer = true;
    bool offer_vulkan = false;  // [video] offer_vulkan
    bool adaptive_view = false;
    bool offer_ultrawide = false;
    WidescreenBg2dConfig bg2d;
    std::vector<u32> bgez_sites;
    std::vector<u32> clip_edge_x_load_sites;
    // 0 means not set: the hash then takes the first of screen_w_imms, or 320 when that list is
    // empty. With {368, 320} the width is 368. It counts only when clip_edge_x_load_sites has
    // entries.
    u32 clip_edge_width = 0;
    std::vector<WidescreenMaskedRejectSite> masked_reject_sites;

    // Read after everything else, so a bad entry throws away an otherwise complete record.
    std::vector<DrawDistanceClampSite> draw_distance_clamps;
};

// Reads game.toml at `path` (absolute or relative to the current directory). Throws
// std::runtime_error with a message naming the file for every invalid value; the TOML
// library's own type and missing-key errors and file-system errors pass through.
GameConfig load_game_config(const std::filesystem::path &path);

}  // namespace QuillmereV4
