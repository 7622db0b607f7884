// The PGXP shadows are not built yet: no vertex has a precise position and nothing is counted.
#include "widescreen/pgxp_gpu.h"

extern "C" {
int pgxp_get_precise_vertex(u32, u32, s32, s32, s32 *, s32 *, u16 *) { return 0; }
int pgxp_probe_precise_vertex(u32, u32, s32, s32) { return 0; }
void pgxp_note_rect_bypass(int) {}
void pgxp_note_triangle(int) {}
void pgxp_note_triangle_detail(const PgxpTriangleDetail *) {}
}
