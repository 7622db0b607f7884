// The on-screen-display images the OpenGL swap draws over the picture: the host's message
// image, the volume indicator and the save-state menu. Images are 32-bit pixels, rows top
// down, bytes blue, green, red, alpha. The host shell draws none of them yet, so every query
// answers "no image" unless a source was installed (tests install small stubs).
#pragma once
#include "core/util/types.h"

extern "C" {

struct HostOsdSource {
    int (*osd_image)(const u32 **pixels, int *width, int *height);
    int (*volume_image)(const u32 **pixels, int *width, int *height);
    int (*menu_image)(const u32 **pixels, int *width, int *height);
    int (*needs_present)(void);
};
// Installs the source of the images; null restores the empty one.
void host_osd_use(const HostOsdSource *source);

// Each sets *pixels, *width, *height to the image (null, 0, 0 for none) and answers 1 when
// there is one.
int host_osd_image(const u32 **pixels, int *width, int *height);
int host_osd_volume_image(const u32 **pixels, int *width, int *height);
// The save-state menu's 640 x 480 image while it is open.
int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height);
// 1 when an overlay must be shown although the picture did not change.
int host_osd_needs_present(void);
// The images of this present were consumed.
void host_osd_present_done(void);
}
