// The widescreen part of the GPU's render-pass checkpoint: a re-run of guest code for an
// extra view must leave tags, stamps, the background phase, the detector, the prepass and the
// native-4:3 decision's state exactly as they were.
#pragma once

extern "C" {
void ws_pass_checkpoint_save(void);
// Puts back what the last save kept; nothing when no save was made since the last restore.
void ws_pass_checkpoint_restore(void);
// Puts the movie test's cache of the last restore back once more, after the native-wide target
// was synchronised (which may run the test); nothing unless a restore came just before.
void ws_pass_checkpoint_restore_fmv(void);
}
