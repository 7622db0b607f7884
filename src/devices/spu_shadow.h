// The SPU shadow mix: an optional higher-precision rendering of the voices beside the
// canonical mix, heard only while its verifier approves it. Inert until the shadow mixer is
// built: it reports "off" and leaves every block as it is.
#pragma once
#include "core/types.h"

extern "C" {
// Configured switch (start-up passes the audio configuration's setting).
void spu_shadow_set_enabled(int on);
// Effective switch; 0 while the shadow mixer is not built.
int spu_shadow_enabled(void);
// Verifier and info reset, called by spu_init.
void spu_shadow_reset(void);
// Called once per mixer batch with the canonical block (n interleaved stereo frames); may
// replace the frames once the shadow is approved.
void spu_shadow_process(s16 *block, int n);
}
