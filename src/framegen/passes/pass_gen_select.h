// The generation helpers of render passes, pure functions over slot masks, creation sequences
// and alpha lists: which slot is oldest, where a new generation is written, whether a
// generation belongs to the guest frame now shown, and which two images (and at what blend
// fraction) a present at a position within the generation's span shows.
#pragma once
#include "util/types.h"

extern "C" {

// The slot with the smallest sequence among those set in mask (the first on ties); -1 for none.
int render_pass_generation_oldest(u32 mask, const u64 *sequences, int n);
// The slot a new generation goes to: the first that is neither current nor occupied, else the
// oldest occupied one other than current; -1 when there is no other slot.
int render_pass_generation_write(int current, u32 mask, const u64 *sequences, int n);
// 1 when generation 1 still belongs to the frame described by 2: equal sizes and paths, and
// equal origins (flip 0) or different origins (flip 1, the guest flipped its display buffer).
int render_pass_gen_flip_matches(int flip, int x1, int y1, int w1, int h1, int d1, int x2, int y2, int w2, int h2,
                                 int d2);
// The images shown at position (in spans since the real frame; at most 4) of a generation whose
// n images sit at the Q16 alphas (ascending): the pair around it and the fraction between them,
// snapped to one image within 1/256 of it; hold shows the earlier image alone. 0 when refused.
int render_pass_gen_select_mode(const u32 *alphas, u32 n, double position, int hold, u32 *out_prev, u32 *out_next,
                                float *out_fraction);
// The same without hold.
int render_pass_gen_select(const u32 *alphas, u32 n, double position, u32 *out_prev, u32 *out_next,
                           float *out_fraction);
// The same without hold and without the limit on position.
int render_pass_select(const u32 *alphas, u32 n, double position, u32 *out_prev, u32 *out_next, float *out_fraction);
}
