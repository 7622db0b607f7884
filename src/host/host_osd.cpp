// The on-screen-display seam (see host_osd.h).
#include "host/host_osd.h"

namespace {
const HostOsdSource *s_osd_source = nullptr;

int none(const u32 **pixels, int *width, int *height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}

int ask(int (*fn)(const u32 **, int *, int *), const u32 **pixels, int *width, int *height) {
    if (!fn) return none(pixels, width, height);
    const int r = fn(pixels, width, height);
    return r ? r : none(pixels, width, height);
}
}  // namespace

extern "C" {

void host_osd_use(const HostOsdSource *source) { s_osd_source = source; }

int host_osd_image(const u32 **pixels, int *width, int *height) {
    return ask(s_osd_source ? s_osd_source->osd_image : nullptr, pixels, width, height);
}
int host_osd_volume_image(const u32 **pixels, int *width, int *height) {
    return ask(s_osd_source ? s_osd_source->volume_image : nullptr, pixels, width, height);
}
int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height) {
    return ask(s_osd_source ? s_osd_source->menu_image : nullptr, pixels, width, height);
}
int host_osd_needs_present(void) {
    return s_osd_source && s_osd_source->needs_present ? (s_osd_source->needs_present() ? 1 : 0) : 0;
}
void host_osd_present_done(void) {}
}
