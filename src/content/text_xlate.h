// In-game text translation.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/util/types.h"

extern "C" {
// Applies pending translated-glyph patches that overlap an uploaded VRAM rectangle.
void text_xlate_vram_upload(u32 x, u32 y, u32 w, u32 h);
// Called on every dispatch step (by the function trace): looks for text at the dispatched
// function's arguments. Never changes `pc`.
void text_xlate_on_dispatch(CPUState *cpu, u32 target);
}
