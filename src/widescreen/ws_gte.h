// Widescreen state that the GTE reads, and the projection count it feeds (the native-4:3
// fallback, gpu_ws_present_native_43, is in widescreen/gpu_hooks.h).
#pragma once
#include "util/types.h"

extern "C" {
// The native-wide precise NCLIP rescue applies now.
int gpu_ws_precise_nclip_enabled(void);
// Re-derives the PGXP enable state from its consumers.
u64 gpu_pgxp_rederive_enable(void);
// Counts perspective-transformed vertices of the current frame.
void psx_ws_note_gte_project(u32 vertices);
}
