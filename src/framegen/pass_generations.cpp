#include "framegen/pass_generations.h"

#include <cmath>

extern "C" {

PassGeneration s_pgen[PGEN_SLOTS] = {};
u32 s_pgen_tex[PGEN_SLOTS][PGEN_IMAGES] = {};
s32 s_pgen_cur = -1;
u64 s_pgen_promotions = 0, s_pgen_unmatched = 0;
s32 s_pdump_left = 0;
char s_pdump_dir[400] = {};

double render_pass_ema(double old, double sample) {
    if (!std::isfinite(sample) || sample < 0) return old;
    return old > 0 ? old * 0.75 + sample * 0.25 : sample;
}

int render_pass_generation_oldest(u32 mask, const u64 *sequences, int n) {
    if (!sequences || n <= 0) return -1;
    int best = -1;
    for (int i = 0; i < n && i < 32; ++i)
        if ((mask >> i & 1u) && (best < 0 || sequences[i] < sequences[best])) best = i;
    return best;
}

int render_pass_gen_flip_matches(int flip, int x1, int y1, int w1, int h1, int d1, int x2, int y2, int w2, int h2,
                                 int d2) {
    if (w1 != w2 || h1 != h2 || d1 != d2) return 0;
    const bool same = x1 == x2 && y1 == y2;
    return flip ? !same : same;
}

int pass_gen_present(u64) { return 0; }

}
