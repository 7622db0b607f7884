// Read-only accessors over the GPU's statistics and capture records for the debug server,
// the mod interface and start-up; besides them only the shaded-quad capture switch changes
// anything. Every output pointer may be null unless stated.
#pragma once
#include "util/types.h"
#include "gpu/gp0_commands.h"

extern "C" {

u64 gpu_get_gp0_count(void);
void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy);
u32 gpu_get_opcode_count(u8 opcode);
// left, top, right, bottom, offset x, offset y
void gpu_get_draw_area(s32 out[6]);

// CPU-to-VRAM history, oldest first; 0 for an index out of range, else 1.
s32 gpu_get_a0_count(void);
int gpu_get_a0_history(int i, s32 *x, s32 *y, s32 *w, s32 *h, s32 *fw0, s32 *fw1, s32 *words);
int gpu_get_a0_extra(int i, s32 *func, s32 *sp, s32 *ra, s32 *s1, u32 stk[10]);
int gpu_get_a0_src(int i, s32 *s2, s32 *a0, s32 *a1, s32 *frame);

// VRAM-to-CPU history: reads started, records kept (at most 256), record i from the oldest kept.
u64 gpu_get_c0_total(void);
u64 gpu_get_c0_count(void);
int gpu_get_c0_history(int i, s32 *x, s32 *y, s32 *w, s32 *h, s32 *func, s32 *sp, s32 *s1, s32 *fw0, s32 *fw1,
                       s32 *reads);
s32 gpu_get_c0_frame(int i);

// Shaded-quad capture: arm and empty it; take it (disarming) with its record count.
void gpu_arm_shaded_quad_capture(void);
u32 gpu_get_shaded_quad_capture(const GpuShadedQuadRecord **out);

// Texture correction and PGXP.
u32 gpu_texture_correction_enabled(void);
s32 gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(u64 *attempts, u64 *armed, u64 *off, u64 *no_source, u64 *no_depth);
int psx_mod_texture_banks_supported(void);

// A GP0 ring record: the command, where it came from and who submitted it; for a VRAM-to-VRAM
// copy (0x80) also the colour-space word and the blend words (a zero word ends them).
struct GpuGp0RingRecord {
    u32 seq, src, ot;
    u8 op, n;
    u32 pc, func, ra;
    u32 words[12];
    u32 csp, blend[6];
};
// The GP0 command ring is not part of this build: it records nothing.
void gpu_gp0_ring_set_frozen(int frozen);
u64 gpu_gp0_ring_total(void);
u32 gpu_gp0_ring_capacity(void);
u32 gpu_gp0_ring_max_words(void);
u32 gpu_gp0_ring_dump_frame(s32 frame, void *records, u32 capacity);
void gpu_gp0_ring_frame_span(s32 *first, s32 *last);
}
