// Levers for the tests of present/: images installed in place of the host's, and resets and
// readings of what the presenter keeps between sessions. The program never calls these; they are
// kept out of the subsystem's own headers, which declare only its interface.
#pragma once

#include "present/present_host_hooks.h"

// Whether a post-processing chain slot has failed (a pass that did not compile).
int pfx_slot_failed(int slot);
// Forgets the player's preset path, also one fixed by the environment.
void pfx_user_path_reset(void);

extern "C" {

// Another source of the three on-screen images and of the re-present wish; while one is
// installed it alone answers (a null member: no image). Null returns to the host's.
struct PresentOsdSource {
    PresentImageFn osd_image;
    PresentImageFn volume_image;
    PresentImageFn menu_image;
    int (*needs_present)(void);
};
void present_osd_use(const PresentOsdSource *source);

// Forgets the shot switches and any burst in progress, so the next swap reads the environment
// again.
void present_shot_switches_reset(void);

}  // extern "C"
