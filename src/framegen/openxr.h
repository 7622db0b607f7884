// The stereo and render-pass dump switches, the render-pass refusal switch and the
// frame-generation status keys as the debug server sees them. The dump switches store what they
// are armed with; nothing is written from here.
#pragma once
#include "core/util/types.h"

extern "C" {
// Arms PNG dumps of the next count stereo pairs into the folder path (render-pass generation
// dumps: passes/pass_gen_present.h).
void gl_renderer_stereo_dump_arm(const char *path, int count);
// Makes the GL backend refuse render passes (0 stops it); the state it last set.
void gl_renderer_pass_force_refuse(int on);
int gl_renderer_pass_forced_refuse(void);

// Frame generation's status keys for the debug server (no braces): fg_settings.h.
int gl_renderer_frame_gen_json(char *buf, int size);
}
