// Scrolling-backdrop sites: additions that place a backdrop layer from the camera position
// divided by 80 (the multiply-high idiom) plus one of two constants. Interpreted code asks at
// every ADDU, OR, ADDI and ADDIU; the answer is cached per site and code generation.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// Kind of the instruction at guest pc: 0 not a site, 1 the smaller constant's site, 2 the
// larger one's; *value (may be null) receives the distance between the two constants.
int psx_ws_backdrop_site_kind(u32 pc, s32 *value);
// At a site of kind 1 or 2 the instruction's result is replaced by the widescreen layer's
// value and the execution reported: 1 (continue at pc + 4). 0 when pc is no site.
int psx_ws_backdrop_site_exec(CPUState *cpu, u32 pc, u32 word);
}
