// Widescreen is not built yet: the precise NCLIP rescue never applies and projections are
// not counted.
#include "widescreen/ws_gte.h"

extern "C" {
int gpu_ws_precise_nclip_enabled(void) { return 0; }
u64 gpu_pgxp_rederive_enable(void) { return 0; }
void psx_ws_note_gte_project(u32) {}
}
