// Widescreen site hooks for guest instructions that the interpreter executes: site tests by
// guest pc (low 29 bits), the values and decisions that replace the guest's own at those
// sites, and the backdrop hooks.
#pragma once
#include "core/cpu/cpu_precision_hooks.h"
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// g_ws_interp_hooks_active (core/cpu/cpu_precision_hooks.h) is non-zero while any site list,
// automatic cull detection, backdrop handling or PGXP tracking is on; the layer sets it and the
// interpreter tests only it before reaching any site or shadow through the CPU's seam.

// Site tests.
int psx_ws_is_cull_bias_site(u32 pc);
int psx_ws_is_cull_bias_lower_site(u32 pc);
int psx_ws_is_cull_slti_site(u32 pc);
int psx_ws_is_cull_slti_lower_site(u32 pc);
int psx_ws_is_cull_negsub_site(u32 pc);
int psx_ws_is_cull_vxrange_site(u32 pc);
int psx_ws_is_cull_depth_site(u32 pc);
int psx_ws_is_cull_range_site(u32 pc);
int psx_ws_is_cull_plane_nx_site(u32 pc);
int psx_ws_is_cull_xclip_load_site(u32 pc);
int psx_ws_is_cull_bltz_site(u32 pc);
int psx_ws_is_cull_bgez_site(u32 pc);
int psx_ws_is_cull_branch_keep_site(u32 pc);
int psx_ws_is_cull_clip_edge_x_load_site(u32 pc);
int psx_ws_is_local_viewport_width_site(u32 pc);
int psx_ws_is_signed_x_bound_site(u32 pc, u32 word);
int psx_ws_is_backdrop_site(u32 pc);
// Values used instead of the guest's.
u32 psx_ws_screen_x_bound(u32 imm);
u32 psx_ws_player_x_bound(u32 imm_shifted);
u32 psx_ws_depth_bound(u32 imm);
u32 psx_ws_plane_nx(u32 loaded);
u32 psx_ws_xclip_bound(u32 loaded);
u32 psx_ws_local_viewport_width(s32 loaded);
u32 ws_clip_edge_load(u32 pc, u32 loaded);
u32 psx_ws_backdrop_x(s16 x);
// Decisions.
int psx_ws_cull_slti(s32 rs, s32 imm);
int psx_ws_cull_slti_lower(s32 rs, s32 imm);
int psx_ws_cull_sltiu(u32 rs, u32 imm);
int psx_ws_cull_vxrange(u32 rs, u32 imm);
int psx_ws_cull_bltz(s32 rs);
int psx_ws_cull_bgez(s32 rs);
int psx_ws_masked_reject_site(u32 pc, u32 word, u32 rs, int taken);
int psx_ws_nclip_branch(u32 pc, u32 word, u32 rs, int taken);
// Result replacements: 1 when the site applies, the value through out.
int psx_ws_angle_site(u32 pc, u32 word, u32 *out);
int psx_ws_cull_keep_site(u32 pc, u32 word, int computed, u32 *out);
int psx_ws_cull_scale_site(u32 pc, u32 word, u32 rs, u32 rt, u32 *out);
int psx_ws_aspect_cone_site(CPUState *cpu, u32 pc, u32 word, int computed, u32 *out);
// Automatic cull detection and margins.
int ws_cull_bltz_site(u32 pc);
int ws_cull_site(u32 pc);
int psx_ws_auto_cull_on(void);
int psx_ws_is_cull_w_imm(u32 imm);
int psx_ws_x_margin(void);
int psx_ws_activation_margin(void);
int psx_ws_func_has_screen_cull(const u32 *words, int count);
int psx_ws_cull_bltz_at(const u32 *words, int count, int index);

// ---- Site tables ----
enum : int { WS_SITE_CAP = 256, WS_SIGNED_BOUND_CAP = 64, WS_BACKDROP_SITE_CAP = 16 };

// The sorted address families, one table each (ascending, distinct, 29-bit physical).
enum WsSiteFamily : int {
    WS_SITES_BIAS,
    WS_SITES_BIAS_LOWER,
    WS_SITES_RANGE,
    WS_SITES_SLTI,
    WS_SITES_SLTI_LOWER,
    WS_SITES_NEGSUB,
    WS_SITES_VXRANGE,
    WS_SITES_DEPTH,
    WS_SITES_PLANE_NX,
    WS_SITES_XCLIP_LOAD,
    WS_SITES_BLTZ,
    WS_SITES_BGEZ,
    WS_SITES_BRANCH_KEEP,
    WS_SITES_CLIP_EDGE_X_LOAD,
    WS_SITE_FAMILIES
};
struct WsSiteTable {
    u32 addr[WS_SITE_CAP];
    s32 n;
};
extern WsSiteTable ws_site_tables[WS_SITE_FAMILIES];
extern s32 ws_clip_edge_width;

struct WsMaskedRejectSite {
    u32 addr, expected, mask;
};
struct WsCullKeepSite {
    u32 addr, expected;
    u8 result;
};
struct WsCullScaleSite {
    u32 addr, expected;
    u8 operand;  // 0 scales rs, 1 scales rt
    s32 half_extent;
};
struct WsAngleSite {
    u32 addr, expected;
};
struct WsNclipSite {
    u32 addr, insn;
};
extern s32 ws_signed_bound_count;
extern u32 ws_signed_bound_addr[WS_SIGNED_BOUND_CAP], ws_signed_bound_expected[WS_SIGNED_BOUND_CAP];
extern s32 ws_masked_reject_n;
extern WsMaskedRejectSite ws_masked_reject_sites[WS_SITE_CAP];
extern s32 ws_cull_keep_n;
extern WsCullKeepSite ws_cull_keep_sites[WS_SITE_CAP];
extern s32 ws_cull_scale_n;
extern WsCullScaleSite ws_cull_scale_sites[WS_SITE_CAP];
extern s32 ws_angle_n;
extern WsAngleSite ws_angle_sites[WS_SITE_CAP];
extern s32 ws_nclip_site_count;
extern WsNclipSite ws_nclip_sites[WS_SITE_CAP];
extern u8 ws_nclip_previous[WS_SITE_CAP];
extern u64 ws_nclip_rescues;
extern s32 ws_backdrop_site_n;
extern u32 ws_backdrop_sites[WS_BACKDROP_SITE_CAP];
extern u32 ws_cull_w_imms[8], ws_cull_h_imms[8];
extern s32 ws_cull_w_n, ws_cull_h_n;
extern s32 ws_auto_backdrop_on_cfg;  // ws_auto_cull_on_cfg: core/cpu/cpu_precision_hooks.h

// The sorted store shared by every address family: masked, capped at 256 (with the cap line
// on stderr when name is non-null), sorted and collapsed; returns the stored count.
int ws_explicit_store(WsSiteTable *table, const u32 *values, int count, const char *name);
int ws_site_table_has(const WsSiteTable *table, u32 pc);

// Setters (start-up, before the guest runs).
int gpu_ws_set_explicit_cull_sites(const u32 *bias, int bias_n, const u32 *slti, int slti_n, const u32 *range,
                                   int range_n);
int gpu_ws_set_bias_lower_cull_sites(const u32 *sites, int count);
int gpu_ws_set_slti_lower_cull_sites(const u32 *sites, int count);
int gpu_ws_set_negsub_cull_sites(const u32 *sites, int count);
int gpu_ws_set_vxrange_cull_sites(const u32 *sites, int count);
int gpu_ws_set_depth_cull_sites(const u32 *sites, int count);
int gpu_ws_set_plane_nx_sites(const u32 *sites, int count);
int gpu_ws_set_xclip_load_sites(const u32 *sites, int count);
void gpu_ws_set_branch_cull_sites(const u32 *bltz, int bltz_n, const u32 *bgez, int bgez_n, const u32 *keep,
                                  int keep_n);
int gpu_ws_set_clip_edge_x_load_sites(const u32 *sites, int count, int width);
void gpu_ws_set_signed_x_bound_sites(const u32 *addrs, const u32 *expected, int count);
void gpu_ws_set_masked_reject_sites(const u32 *addrs, const u32 *expected, const u32 *masks, u32 count);
void gpu_ws_set_cull_keep_sites(const u32 *addrs, const u32 *expected, const u32 *results, int count);
void gpu_ws_set_cull_scale_sites(const u32 *addrs, const u32 *expected, const u32 *operands, const u32 *half_extents,
                                 int count);
void gpu_ws_set_angle_sites(const u32 *addrs, const u32 *expected, int count);
void gpu_ws_set_cull_imms(const u32 *w, int w_n, const u32 *h, int h_n);
void gpu_ws_set_auto_hooks(int cull, int backdrop);
void psx_ws_set_backdrop_sites(const u32 *sites, int count);
void psx_mod_set_native_wide_nclip_sites(const u32 *addrs, const u32 *insns, int count);
void psx_mod_set_native_wide_nclip_previous_site(u32 addr, u32 insn);

// The pre-filter over every site family (ws_site_filter, ws_site_filter_hit:
// core/cpu/cpu_precision_hooks.h): marks pc's bit.
void ws_site_filter_mark(u32 pc);
// The record searches (masked address and expected word equal); null when no site.
const WsMaskedRejectSite *ws_find_masked_reject(u32 pc, u32 word);
const WsCullKeepSite *ws_find_cull_keep(u32 pc, u32 word);
const WsCullScaleSite *ws_find_cull_scale(u32 pc, u32 word);
const WsAngleSite *ws_find_angle(u32 pc, u32 word);

// Empties every site table and the detection caches, and restores the default immediates.
void ws_sites_reset(void);
// True when any site table holds an entry.
int ws_sites_any(void);

// Backdrop handling wanted (the interpreter then classifies backdrop sites).
int psx_ws_backdrop_preload(void);
}
