// Render-pass generations as presentation sees them: three slots of in-between pictures that
// render passes make for the guest frame being shown, and the armed PNG dumps. The GL render pass
// fills the slots (passes/pass_gl*); the helpers that pick, match and present them are in
// passes/pass_gen_select.h and passes/pass_gen_present.h.
#pragma once
#include "util/types.h"

extern "C" {

enum : u32 { PGEN_SLOTS = 3, PGEN_IMAGES = 17 };

struct PassGeneration {
    u32 valid;     // the slot holds a generation
    u32 promoted;  // its real frame is the one now shown
    u64 order;     // creation sequence
    u64 cycle;     // guest cycle count when the generation was opened
    s32 cap_x, cap_y, cap_w, cap_h;
    s32 rect_x, rect_y, rect_w, rect_h;
    s32 pix_w, pix_h;          // texture size (the blending capture size)
    s32 source_path;           // 1 native-wide surface, 0 high-resolution surface
    u32 count;                 // images held; image 0 is the real frame
    u32 alpha[PGEN_IMAGES];    // Q16 blend position of each image, ascending
    u32 period;                // guest frames (vblanks) the generation spans, at least 1
    u32 flip_shown;
    double promote_time;       // counter ticks
    double duration;           // counter ticks
};

extern PassGeneration s_pgen[PGEN_SLOTS];
extern u32 s_pgen_tex[PGEN_SLOTS][PGEN_IMAGES];
extern s32 s_pgen_cur;
extern u64 s_pgen_promotions, s_pgen_unmatched;
// Armed dumps of promoted generations: how many are left and where they go, and the number
// the next dump's files carry (it rises with every dump written, for the whole run).
extern s32 s_pdump_left;
extern u64 s_pdump_gen;
extern char s_pdump_dir[400];

// Copies the picture now in the surfaces into texture for generation slot (the GL render
// pass's capture, framegen/passes/pass_gl_targets.cpp).
void pass_capture_into(u32 texture, int slot);
}
