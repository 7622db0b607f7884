// The backdrop-extension detector: confirms full-screen 2D backdrops that leave the wide
// margins empty, so the scene is presented at native 4:3.
#pragma once
#include "core/util/types.h"

extern "C" {
// 1 while the detector holds a fresh confirmation.
int ws_bdx_scene_confirmed(void);
}
