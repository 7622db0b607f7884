// The widescreen part of the GPU's render-pass checkpoint: a re-run of guest code for an
// extra view must leave tags, stamps, the background phase, the detector and the prepass
// exactly as they were.
#pragma once

extern "C" {
void ws_pass_checkpoint_save(void);
// Puts back what the last save kept; nothing when no save was made since the last restore.
void ws_pass_checkpoint_restore(void);
}
