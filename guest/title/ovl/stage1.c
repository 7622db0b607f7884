/* Stage 1 overlay, "embers": sparks rising over the far field, drawn through the GTE as dots
 * in the particle window, a red marker, and a mixing pass over a table in its work area (a
 * multiply-and-shift hash, about 150,000 instructions a frame) whose result it reports. */
#include "overlay_draw.h"

#define PARTICLES 48
#define TABLE 1024u /* words of the hash table, after the particles */
#define PASSES 6u

typedef struct {
    short x, y, z, rise;
} Ember;

static void start(OverlayCtx *ctx) {
    Ember *e = (Ember *)ctx->work;
    unsigned seed = 0x1234567u;
    for (int i = 0; i < PARTICLES; ++i) {
        seed = seed * 1664525u + 1013904223u;
        e[i].x = (short)(((seed >> 8) & 1023u) + 600u);
        e[i].z = (short)(((seed >> 18) & 511u) + 1800u);
        e[i].y = (short)(-500 - (int)((seed >> 4) & 255u));
        e[i].rise = (short)(3 + ((seed >> 28) & 3u));
    }
    unsigned *t = ctx->work + 2 * PARTICLES;
    for (unsigned i = 0; i < TABLE; ++i) t[i] = i * 2654435761u;
}

static unsigned *frame(OverlayCtx *ctx, unsigned *p) {
    gte_load_matrix(ctx->camera);
    Ember *e = (Ember *)ctx->work;
    for (int i = 0; i < PARTICLES; ++i) {
        e[i].y = (short)(e[i].y - e[i].rise);
        if (e[i].y < -900) e[i].y = (short)(e[i].y + 400);
        const SVec v = {e[i].x, e[i].y, e[i].z, 0};
        p = ovl_particle(ctx->ot, p, &v, EW_RGB(31, 16, 2));
    }
    unsigned *t = ctx->work + 2 * PARTICLES;
    unsigned h = ctx->frame;
    for (unsigned pass = 0; pass < PASSES; ++pass) {
        for (unsigned i = 0; i < TABLE; ++i) {
            const unsigned v = t[i] ^ (h >> 13);
            h = (h + v) * 0x01000193u;
            t[i] = v + (h >> 7) + t[(i + 17u) & (TABLE - 1u)];
        }
    }
    ctx->work_value = h;
    return ovl_rect(ctx->ot, p, EW_COLOUR_STAGE1, EW_MARKER_X, EW_MARKER_Y, 16, 16);
}

const OverlayHeader ew_overlay_header __attribute__((section(".ovl_header"))) = {
    EW_OVERLAY_MAGIC, 1, "STAGE1", start, frame,
};
