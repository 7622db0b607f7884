/*
 * Answers the GTE's widescreen calls from the shared ws record, adding up calls and projected
 * vertices for tests to check.
 */
#include "gte_doubles.h"
#include "widescreen/ws_gte.h"

namespace gtedouble {
Widescreen ws;
}
using gtedouble::ws;

extern "C" {
int gpu_ws_precise_nclip_enabled(void) { return ws.precise_nclip; }
u64 gpu_pgxp_rederive_enable(void) {
    ++ws.rederive;
    return 0x5A;
}
void psx_ws_note_gte_project(u32 vertices) {
    ++ws.note_project;
    ws.noted_vertices += vertices;
}
}
