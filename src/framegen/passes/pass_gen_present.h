// Presents served from render-pass generations: the blend of the two images of the promoted
// generation around a present's position in its span, the presents that come due while render
// passes run, the counters the debug server reads and the switch for PNG dumps of promoted
// generations (written by the presentation at promotion).
#pragma once
#include "util/types.h"

extern "C" {

// Presents the in-between frame of the promoted generation due at time (counter ticks); 0 when
// there is none (the generation then stays or, past four spans, expires).
int pass_gen_present(u64 time);
// Serves the presents of the blending schedule that fall due before the end of its source
// interval plus one source frame from the promoted generation (after every render pass).
void gl_renderer_pass_service_presents(void);
// The serving loop itself, whether or not passes can run: answers the presents served.
u32 pass_gen_serve_presents(void);
// Arms PNG dumps of the images of the next count promoted generations into the folder dir;
// answers count, or 0 (dumps off) for a missing or over-long folder or a count not above 0.
int gl_renderer_pass_dump_arm(const char *dir, int count);

// Generation presents made, those blending two images, generations expired, presents later than
// their span and presents served while passes ran.
extern u64 s_pgen_presents, s_pgen_blends, s_pgen_expired, s_pgen_late, s_pgen_early;
}
