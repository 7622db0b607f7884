// Backdrop stretch settings of native-wide rendering, shared by the OpenGL renderer and the
// software rasteriser's wide pass. Changed only by debug commands.
#pragma once

extern "C" {
// 0 keeps backdrop primitives at their 4:3 size in the wide pass.
extern int g_ws_bd_stretch_on;
// Stretch factor times 100; 0 or less stretches a backdrop to the full wide width.
extern int g_ws_bd_stretch_pct;
// Non-zero: the background phase of the widescreen tagger says which primitives are backdrop;
// else a primitive is backdrop when it lies within the 4:3 frame give or take the threshold.
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;
}
