/* Drawing helpers of the stage overlays (each overlay builds them in: it calls nothing in the
 * main executable). */
#ifndef EMBERWATCH_OVERLAY_DRAW_H
#define EMBERWATCH_OVERLAY_DRAW_H

#include "../overlay.h"

/* A flat rectangle (GP0 60h) at ordering-table entry 1: above the scene, below the HUD. */
static inline unsigned *ovl_rect(unsigned *ot, unsigned *p, unsigned c15, int x, int y, int w, int h) {
    p[1] = 0x60000000u | gp0_colour(c15);
    p[2] = ((unsigned)y << 16) | ((unsigned)x & 0xFFFFu);
    p[3] = ((unsigned)h << 16) | (unsigned)w;
    ot_add(ot, 1, p, 4);
    return p + 4;
}

/* A particle at world position v, drawn as a 2x2 dot when it lands inside the particle window. */
static inline unsigned *ovl_particle(unsigned *ot, unsigned *p, const SVec *v, unsigned c15) {
    unsigned flag = 0;
    const unsigned sxy = gte_point(v, &flag);
    const int x = (short)(sxy & 0xFFFFu), y = (short)(sxy >> 16);
    if ((flag & 0x80000000u) || x < EW_PARTICLE_X0 || x + 2 > EW_PARTICLE_X1 || y < EW_PARTICLE_Y0 ||
        y + 2 > EW_PARTICLE_Y1)
        return p;
    return ovl_rect(ot, p, c15, x, y, 2, 2);
}

#endif
