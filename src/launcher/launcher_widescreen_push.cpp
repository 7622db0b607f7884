// game.toml's widescreen values pushed into the widescreen layer at start-up: the switches,
// the 2D background layout, the native-wide options and every guest code-site table, each
// table unpacked from the configuration's records into the parallel lists its setter takes
// and handed over whole. A game.toml without widescreen values pushes the layer's own
// defaults, so the picture of a 4:3 game is what it was before.
#include <vector>

#include "core/cpu/interp_sites.h"
#include "core/gte/gte_projection.h"
#include "gl/wide/wide_surfaces.h"
#include "launcher/launcher_push.h"
#include "widescreen/ws_aspect_cone.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_sites.h"
#include "widescreen/ws_tags.h"

namespace QuillmereV4 {

namespace {

// The setters take a pointer and an int count, so the vector's size_t is narrowed here in one
// place. An empty list gives 0, which goes to the setter like any other count.
int count_of(const std::vector<u32> &v) { return static_cast<int>(v.size()); }

// The parallel lists of a site-record table: one list per field, in record order.
template <typename Site>
void unpack(const std::vector<Site> &sites, std::vector<u32> &addrs, std::vector<u32> &expected) {
    // Both lists are emptied first because push_site_tables passes the same pair in again for
    // table after table; without this, one table's sites would be sent along with the next one's.
    addrs.clear();
    expected.clear();
    // One push to each list per record keeps index i of both on the same site. Records are neither
    // sorted nor filtered, so duplicates stay, in the configuration's order.
    for (const Site &s : sites) {
        addrs.push_back(s.address);
        expected.push_back(s.expected);
    }
}

// Tables that are already plain address lists are passed straight from the configuration. Record
// tables go through addrs and expected, which are refilled by each unpack and destroyed on return,
// so the pointers given to a setter hold good only during that call. Take data() after unpack,
// since filling a vector can move its storage.
void push_site_tables(const GameConfig &gc) {
    std::vector<u32> addrs, expected;
    unpack(gc.signed_x_bound_sites, addrs, expected);
    gpu_ws_set_signed_x_bound_sites(addrs.data(), expected.data(), count_of(addrs));
    gpu_ws_set_clear_reveal(gc.clear_reveal ? 1 : 0);
    gpu_ws_set_cull_guard_pixels(gc.guard_pixels);
    gpu_ws_set_activation_guard_pixels(gc.activation_guard_pixels);
    // Three independent lists, each with its own count; they need not be equally long, and an
    // entry in one has no partner in the others.
    gpu_ws_set_explicit_cull_sites(gc.bias_sites.data(), count_of(gc.bias_sites), gc.slti_sites.data(),
                                   count_of(gc.slti_sites), gc.range_sites.data(), count_of(gc.range_sites));
    gpu_ws_set_slti_lower_cull_sites(gc.slti_lower_sites.data(), count_of(gc.slti_lower_sites));
    gpu_ws_set_bias_lower_cull_sites(gc.bias_lower_sites.data(), count_of(gc.bias_lower_sites));
    gpu_ws_set_negsub_cull_sites(gc.negsub_sites.data(), count_of(gc.negsub_sites));
    gpu_ws_set_vxrange_cull_sites(gc.vxrange_sites.data(), count_of(gc.vxrange_sites));
    gpu_ws_set_depth_cull_sites(gc.depth_sites.data(), count_of(gc.depth_sites));
    gpu_ws_set_plane_nx_sites(gc.plane_nx_sites.data(), count_of(gc.plane_nx_sites));
    gpu_ws_set_xclip_load_sites(gc.xclip_load_sites.data(), count_of(gc.xclip_load_sites));
    gpu_ws_set_branch_cull_sites(gc.bltz_sites.data(), count_of(gc.bltz_sites), gc.bgez_sites.data(),
                                 count_of(gc.bgez_sites), gc.branch_keep_sites.data(), count_of(gc.branch_keep_sites));
    // The width is one value for the whole table, not one per site.
    gpu_ws_set_clip_edge_x_load_sites(gc.clip_edge_x_load_sites.data(), count_of(gc.clip_edge_x_load_sites),
                                      static_cast<int>(gc.clip_edge_width));

    // The third column is gathered in a loop of its own over the same records, so it lines up with
    // what unpack yields: two records with results 1 and 0 give results {1, 0} beside two
    // addresses and two expected words, and one count of 2 covers all three lists.
    std::vector<u32> results;
    for (const WidescreenCullKeepSite &s : gc.keep_sites) results.push_back(s.result);
    unpack(gc.keep_sites, addrs, expected);
    gpu_ws_set_cull_keep_sites(addrs.data(), expected.data(), results.data(), count_of(addrs));

    std::vector<u32> masks;
    for (const WidescreenMaskedRejectSite &s : gc.masked_reject_sites) masks.push_back(s.reject_mask);
    unpack(gc.masked_reject_sites, addrs, expected);
    // This setter's count is cast to u32, so count_of, which returns int, is not used.
    gpu_ws_set_masked_reject_sites(addrs.data(), expected.data(), masks.data(), static_cast<u32>(addrs.size()));

    // Two extra columns here, pushed together so that operand and half extent stay on their site's
    // index.
    std::vector<u32> operands, half_extents;
    for (const WidescreenCullScaleSite &s : gc.scale_sites) {
        operands.push_back(s.operand);
        half_extents.push_back(s.half_extent);
    }
    unpack(gc.scale_sites, addrs, expected);
    gpu_ws_set_cull_scale_sites(addrs.data(), expected.data(), operands.data(), half_extents.data(), count_of(addrs));

    unpack(gc.angle_sites, addrs, expected);
    gpu_ws_set_angle_sites(addrs.data(), expected.data(), count_of(addrs));

    // This setter takes an array of structs instead of parallel lists. The braces fill the fields
    // by position, so the order address, expected, reg, max has to match the struct's declaration.
    std::vector<PSXDrawDistanceClampSite> clamps;
    for (const DrawDistanceClampSite &s : gc.draw_distance_clamps) clamps.push_back({s.address, s.expected, s.reg, s.max});
    psx_draw_distance_set_clamp_sites(clamps.data(), static_cast<int>(clamps.size()));

    // The aspect cone: its sites and the camera and queue block.
    std::vector<s32> cosines, object_regs, x_regs, y_regs, z_regs, queue_guards;
    // Each pass adds one entry to all six lists; skipping a record in only some of them would
    // shift every later site's registers onto the wrong address.
    for (const WidescreenAspectConeSite &s : gc.aspect_cone_sites) {
        cosines.push_back(static_cast<s32>(s.cosine_threshold));
        object_regs.push_back(static_cast<s32>(s.object_reg));
        x_regs.push_back(static_cast<s32>(s.x_reg));
        y_regs.push_back(static_cast<s32>(s.y_reg));
        z_regs.push_back(static_cast<s32>(s.z_reg));
        queue_guards.push_back(s.queue_guard ? 1 : 0);
    }
    unpack(gc.aspect_cone_sites, addrs, expected);
    const WidescreenAspectConeConfig &c = gc.aspect_cone;
    // count_of(addrs) is the length of the eight per-site lists only. The three queue lists at the
    // end go over as bare pointers with no count, so a change to their length in the configuration
    // type must be matched in the setter.
    gpu_ws_set_aspect_cone(addrs.data(), expected.data(), cosines.data(), object_regs.data(), x_regs.data(),
                           y_regs.data(), z_regs.data(), queue_guards.data(), count_of(addrs), c.forward_addr,
                           c.object_type_offset, static_cast<s32>(c.hysteresis_pixels),
                           static_cast<s32>(c.queue_reserve), c.queue_count_addrs.data(), c.queue_capacities.data(),
                           c.queue_type_masks.data());

    gte_ws_configure_dome_sites(gc.dome_call_sites.data(), count_of(gc.dome_call_sites));
    gpu_ws_set_auto_hooks(gc.auto_screen_x ? 1 : 0, gc.auto_backdrop ? 1 : 0);
    gpu_ws_set_cull_imms(gc.screen_w_imms.data(), count_of(gc.screen_w_imms), gc.screen_h_imms.data(),
                         count_of(gc.screen_h_imms));
    psx_ws_set_backdrop_sites(gc.backdrop_x_sites.data(), count_of(gc.backdrop_x_sites));
}

}  // namespace

// Every setter is called whatever the values are: a false switch is sent as 0 and an empty table
// as a count of 0, instead of being skipped. A new option should follow the same pattern.
void push_game_widescreen(const GameConfig &gc) {
    gpu_ws_set_auto_ui_squash(gc.auto_ui_squash ? 1 : 0);
    gpu_ws_set_auto_ui_in_place(gc.auto_ui_anchor_in_place ? 1 : 0);
    gpu_ws_set_auto_ui_proportional(gc.auto_ui_size_proportional ? 1 : 0);
    gpu_ws_set_full_2d(gc.full_2d ? 1 : 0);
    const WidescreenBg2dConfig &b = gc.bg2d;
    // The eight layout values are matched by position alone, so keep them in the order of the
    // setter's parameters.
    gpu_ws_bg2d_configure(b.layer_base, b.ring_base, b.map_size_addr, b.layer_stride_addr, b.ring_cols, b.layer_count,
                          b.layer_struct_stride, b.packet_cap);
    gpu_ws_set_gte_game_mode(gc.gte_game_mode ? 1 : 0);
    gpu_ws_set_precise_nclip(gc.precise_nclip ? 1 : 0);
    // The values are stored as u32 but read by the setter as s32. The cast reinterprets the same
    // words without copying them, so 0xFFFFFFFF arrives as -1.
    gpu_ws_set_gameplay_state_gate(gc.gameplay_state_addr,
                                   reinterpret_cast<const s32 *>(gc.gameplay_state_values.data()),
                                   count_of(gc.gameplay_state_values));
    gpu_ws_set_nw_hud_corners(gc.nw_hud_corners ? 1 : 0);
    gpu_ws_set_nw_left_hud_packet_range(gc.nw_left_hud_packet_lo, gc.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(gc.nw_backdrop ? 1 : 0);
    gpu_ws_set_nw_flat_backdrop(gc.nw_flat_backdrop ? 1 : 0);
    gpu_ws_set_nw_phase_backdrop(gc.nw_phase_backdrop ? 1 : 0);
    // The scale is passed even when the switch is 0.
    gpu_ws_set_nw_textured_edges(gc.nw_textured_edges ? 1 : 0, gc.nw_textured_edge_scale);
    // Fast compositing (the wide surface's 4:3 centre copied from the high-resolution picture)
    // unless the game asks for the whole wide picture to be drawn twice.
    gl_renderer_set_wide_fast(gc.nw_full_mirror ? 0 : 1);
    push_site_tables(gc);
}

}  // namespace QuillmereV4
