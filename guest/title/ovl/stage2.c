/* Stage 2 overlay, "snow": flakes falling and drifting over the far field, drawn through the
 * GTE as dots in the particle window, a green marker, and a shift-and-rotate scramble of a
 * table in its work area (about 150,000 instructions a frame) whose result it reports. */
#include "overlay_draw.h"

#define FLAKES 40
#define TABLE 2048u
#define PASSES 4u

typedef struct {
    short x, y, z, phase;
} Flake;

static void start(OverlayCtx *ctx) {
    Flake *f = (Flake *)ctx->work;
    unsigned s = 0xC0FFEEu;
    for (int i = 0; i < FLAKES; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        f[i].x = (short)((s & 1023u) + 600u);
        f[i].z = (short)(((s >> 10) & 511u) + 1900u);
        f[i].y = (short)(-900 + (int)((s >> 20) & 255u));
        f[i].phase = (short)(s >> 27);
    }
    unsigned *t = ctx->work + 2 * FLAKES;
    for (unsigned i = 0; i < TABLE; ++i) t[i] = (i << 16) | (i ^ 0x5A5Au);
}

static unsigned *frame(OverlayCtx *ctx, unsigned *p) {
    gte_load_matrix(ctx->camera);
    Flake *f = (Flake *)ctx->work;
    for (int i = 0; i < FLAKES; ++i) {
        f[i].y = (short)(f[i].y + 2);
        if (f[i].y > -500) f[i].y = (short)(f[i].y - 400);
        f[i].phase = (short)((f[i].phase + 1) & 63);
        const short drift = (short)(f[i].phase < 32 ? f[i].phase - 16 : 48 - f[i].phase);
        const SVec v = {(short)(f[i].x + drift), f[i].y, f[i].z, 0};
        p = ovl_particle(ctx->ot, p, &v, EW_RGB(28, 30, 31));
    }
    unsigned *t = ctx->work + 2 * FLAKES;
    unsigned a = ctx->frame | 1u, b = 0x9E3779B9u;
    for (unsigned pass = 0; pass < PASSES; ++pass) {
        for (unsigned i = 0; i < TABLE; ++i) {
            a ^= t[i];
            a = (a << 7) | (a >> 25);
            b += a ^ (b >> 3);
            t[i] = a - b;
        }
    }
    ctx->work_value = a ^ b;
    return ovl_rect(ctx->ot, p, EW_COLOUR_STAGE2, EW_MARKER_X, EW_MARKER_Y, 16, 16);
}

const OverlayHeader ew_overlay_header __attribute__((section(".ovl_header"))) = {
    EW_OVERLAY_MAGIC, 2, "STAGE2", start, frame,
};
