/*
 * Defines the generation slots, counters and dump state, all zero except the current index, -1.
 */
#include "framegen/pass_generations.h"

extern "C" {

PassGeneration s_pgen[PGEN_SLOTS] = {};
u32 s_pgen_tex[PGEN_SLOTS][PGEN_IMAGES] = {};
s32 s_pgen_cur = -1;
u64 s_pgen_promotions = 0, s_pgen_unmatched = 0;
s32 s_pdump_left = 0;
u64 s_pdump_gen = 0;
char s_pdump_dir[400] = {};

}
