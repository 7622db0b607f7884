// What the presenter asks of the host: the on-screen images drawn over a swap (toast, volume bar,
// save-state menu), whether an overlay wants the screen re-presented, the note that a swap drew
// them, and whether the host's pacing leaves the present cadence to the driver's vsync. The host
// arms the table as it starts (host_frontend_start); unarmed, there are no images, no
// re-present wish and no vsync cadence, as in a run without a host.
#pragma once
#include "util/types.h"

extern "C" {

// One image: non-zero with opaque 0xAARRGGBB rows; the outputs that are given receive null, 0, 0
// when there is none.
typedef int (*PresentImageFn)(const u32 **pixels, int *width, int *height);

struct PresentHostHooks {
    PresentImageFn osd_image;     // the toast
    PresentImageFn volume_image;  // the volume bar
    PresentImageFn menu_image;    // the save-state menu (640 x 480 while open)
    int (*needs_present)(void);   // 1 while an overlay wants the screen re-presented
    void (*present_done)(void);   // a swap drew the images
    int (*vsync_owns_cadence)(void);
    // The toast's top row in an output out_h rows high, the toast drawn drawn_h rows high, with
    // the margin it keeps from the corner; menu_shown while the save-state menu covers the output.
    int (*toast_top)(int out_h, int drawn_h, int margin, int menu_shown);
};
// Null (or a null member) disarms: that answer is "none".
void present_set_host_hooks(const PresentHostHooks *hooks);

// The presenter's questions, through the host's table (or the source a test installed).
int present_osd_image(const u32 **pixels, int *width, int *height);
int present_osd_volume_image(const u32 **pixels, int *width, int *height);
int present_osd_menu_image(const u32 **pixels, int *width, int *height);
int present_osd_needs_present(void);
void present_osd_done(void);
int present_vsync_owns_cadence(void);
// Where the toast goes (the host's answer; unarmed, margin rows from the top), whatever source
// gives the images.
int present_osd_toast_top(int out_h, int drawn_h, int margin, int menu_shown);

}  // extern "C"
