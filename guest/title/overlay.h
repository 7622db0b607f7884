/* The interface between Emberwatch's main executable and its two stage overlays. An overlay
 * is a flat image linked at EW_OVERLAY_ADDR that starts with an OverlayHeader; the main
 * executable reads it from the disc into that address and calls it only through the header's
 * function pointers. */
#ifndef EMBERWATCH_OVERLAY_H
#define EMBERWATCH_OVERLAY_H

#include "gte.h"
#include "title_layout.h"

#define EW_OT_LEN 512u
#define EW_OVERLAY_WORK_WORDS 4096u

typedef struct {
    unsigned frame;
    unsigned *ot;               /* EW_OT_LEN entries; entry 0 is drawn last */
    unsigned *work;             /* EW_OVERLAY_WORK_WORDS words kept across frames, zeroed at load */
    const GteMatrix *camera;    /* the world-to-screen transform of this frame */
    unsigned work_value;        /* what the overlay's per-frame work came to */
} OverlayCtx;

typedef struct {
    unsigned magic; /* EW_OVERLAY_MAGIC */
    unsigned stage;
    const char *name;
    void (*start)(OverlayCtx *ctx);
    /* Draws into the ordering table from prims on and returns the first free word. */
    unsigned *(*frame)(OverlayCtx *ctx, unsigned *prims);
} OverlayHeader;

/* Links a primitive of words words (tag word included) at depth z of the ordering table. */
static inline void ot_add(unsigned *ot, unsigned z, unsigned *prim, unsigned words) {
    prim[0] = ((words - 1u) << 24) | (ot[z] & 0x00FFFFFFu);
    ot[z] = (unsigned)prim & 0x00FFFFFFu;
}

/* A flat 15-bit colour as a GP0 command colour (8 bits per channel). */
static inline unsigned gp0_colour(unsigned c15) {
    return ((c15 & 31u) << 3) | (((c15 >> 5) & 31u) << 11) | (((c15 >> 10) & 31u) << 19);
}

#endif
