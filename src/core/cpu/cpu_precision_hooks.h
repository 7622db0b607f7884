// The CPU's seam to the widescreen and precision (PGXP) layer, which sits above it. Generated
// code and the interpreter report ALU results, loads, stores, COP2 transfers and multiply/divide
// results to the precision shadows; the bus drops the shadow of a word a DMA or the host writes;
// the interpreter, while any widescreen hook is on, asks at each instruction whether it is a
// widescreen site and takes the layer's value or decision there. Each goes through this table,
// which the widescreen layer fills as the program loads (widescreen/ws_cpu_hooks.cpp, named in
// QM_HOOK_REGISTRARS): the headless runner and the test machines never run start-up.
// Unarmed, every entry answers as the layer being absent: no shadows, no sites, the guest's own
// values and decisions.
//
// The two words the per-instruction paths test are owned here, so that a plain instruction pays
// the same test of a zero word as before and no call: g_pgxp_active (generated code and the bus)
// and g_ws_interp_hooks_active (the interpreter).
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

// 1 while PGXP is enabled and no suppression scope is open; the precision entries below return
// at once otherwise, so generated code tests it before calling one.
extern s32 g_pgxp_active;
// Non-zero while any site list, automatic cull detection, backdrop handling or PGXP tracking
// is on. The interpreter tests only this before reaching any site entry or precision shadow.
extern s32 g_ws_interp_hooks_active;
// The switch of automatic cull detection and the pre-filter over every site family, which the
// widescreen layer keeps: one bit per word address modulo 256 KiB (clear: no family holds the
// address). Words, not calls, so that the interpreter turns most instructions away with a load
// and a test; zero while the layer is absent.
extern s32 ws_auto_cull_on_cfg;
extern u64 ws_site_filter[1024];

struct PsxCpuHooks {
    // ---- Precision shadows ----
    // ALU, shift, LUI, move and MFHI/MFLO: operand 2 is the second value, the immediate or the
    // shift amount (LUI passes 0, 0).
    void (*alu)(CPUState *cpu, u32 insn, u32 result, u32 op1, u32 op2);
    void (*load)(CPUState *cpu, u32 insn, u32 addr, u32 value);
    void (*store)(CPUState *cpu, u32 insn, u32 addr, u32 value);
    // MFC2, CFC2, MTC2, CTC2, LWC2 and SWC2 (address 0 for the register moves).
    void (*cop2)(CPUState *cpu, u32 insn, u32 value, u32 addr);
    void (*muldiv)(CPUState *cpu, u32 insn, u32 hi, u32 lo, u32 rs_value, u32 rt_value);
    // A word written behind the CPU's back (DMA, host store) loses its shadow.
    void (*invalidate_word)(u32 address);

    // ---- Widescreen sites (guest pc, low 29 bits) ----
    // Site tests.
    int (*is_cull_bias_site)(u32 pc);
    int (*is_cull_bias_lower_site)(u32 pc);
    int (*is_cull_slti_site)(u32 pc);
    int (*is_cull_slti_lower_site)(u32 pc);
    int (*is_cull_negsub_site)(u32 pc);
    int (*is_cull_vxrange_site)(u32 pc);
    int (*is_cull_depth_site)(u32 pc);
    int (*is_cull_range_site)(u32 pc);
    int (*is_cull_plane_nx_site)(u32 pc);
    int (*is_cull_xclip_load_site)(u32 pc);
    int (*is_cull_bltz_site)(u32 pc);
    int (*is_cull_bgez_site)(u32 pc);
    int (*is_cull_branch_keep_site)(u32 pc);
    int (*is_local_viewport_width_site)(u32 pc);
    int (*is_signed_x_bound_site)(u32 pc, u32 word);
    int (*is_backdrop_site)(u32 pc);
    // Automatically detected cull sites (comparison and BLTZ).
    int (*cull_site)(u32 pc);
    int (*cull_bltz_site)(u32 pc);
    // Values used instead of the guest's.
    u32 (*screen_x_bound)(u32 imm);
    u32 (*player_x_bound)(u32 imm_shifted);
    u32 (*depth_bound)(u32 imm);
    u32 (*plane_nx)(u32 loaded);
    u32 (*xclip_bound)(u32 loaded);
    u32 (*local_viewport_width)(s32 loaded);
    u32 (*clip_edge_load)(u32 pc, u32 loaded);
    u32 (*backdrop_x)(s16 x);
    // Decisions.
    int (*cull_slti)(s32 rs, s32 imm);
    int (*cull_slti_lower)(s32 rs, s32 imm);
    int (*cull_sltiu)(u32 rs, u32 imm);
    int (*cull_vxrange)(u32 rs, u32 imm);
    int (*cull_bltz)(s32 rs);
    int (*cull_bgez)(s32 rs);
    int (*masked_reject_site)(u32 pc, u32 word, u32 rs, int taken);
    int (*nclip_branch)(u32 pc, u32 word, u32 rs, int taken);
    // Result replacements: 1 when the site applies, the value through out.
    int (*angle_site)(u32 pc, u32 word, u32 *out);
    int (*cull_keep_site)(u32 pc, u32 word, int computed, u32 *out);
    int (*cull_scale_site)(u32 pc, u32 word, u32 rs, u32 rt, u32 *out);
    int (*aspect_cone_site)(CPUState *cpu, u32 pc, u32 word, int computed, u32 *out);
    // Automatic detection and margins.
    int (*auto_cull_on)(void);
    int (*is_cull_w_imm)(u32 imm);
    int (*x_margin)(void);
    int (*activation_margin)(void);

    // ---- Backdrop sites (core/check/backdrop_sites.cpp classifies them) ----
    // 1 when backdrop handling is wanted: the interpreter then classifies backdrop sites.
    int (*backdrop_preload)(void);
    // The value evaluated at an interpreted site (the layer records its own ring entry only for
    // shard evaluations), the ring note of the evaluation, and the guest bounds of the
    // backdrop's source data.
    u32 (*backdrop_value)(u32 value, int right, s32 write_count);
    void (*backdrop_ring_note)(u32 pc, int kind, s32 write_count, u32 before, u32 after, s32 ext, s32 cam, u32 cnt,
                               u32 base, u32 dl);
    void (*backdrop_bounds)(u32 lo, u32 hi);
};

// The table in force (never holds a null entry).
extern PsxCpuHooks g_psx_cpu_hooks;
// Copies the table in (the armed table fills every entry); null returns to the unarmed table.
void psx_cpu_set_hooks(const PsxCpuHooks *hooks);

}  // extern "C"

// The site pre-filter's bit for pc: 0 when no site family holds the address; a set bit only
// means one might.
inline int ws_site_filter_hit(u32 pc) {
    const u32 i = (pc >> 2) & 0xFFFFu;
    return static_cast<int>((ws_site_filter[i >> 6] >> (i & 63u)) & 1u);
}
