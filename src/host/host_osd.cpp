// The master volume and the OSD entry points whose displays have no look yet (empty bodies),
// with the seam through which another image source can stand in for them.
#include <algorithm>

#include "host/host_osd.h"
#include "host/savestate_menu_image.h"
#include "savestate/netplay/rewind.h"

namespace {
int s_volume = 100;
const HostOsdSource *s_osd_source = nullptr;

int no_image(const u32 **pixels, int *width, int *height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}

// The installed source's answer for one image (none when it has no such member).
int from_source(int (*fn)(const u32 **, int *, int *), const u32 **pixels, int *width, int *height) {
    if (!fn) return no_image(pixels, width, height);
    const int r = fn(pixels, width, height);
    return r ? r : no_image(pixels, width, height);
}
}  // namespace

extern "C" {

int host_volume_get(void) { return s_volume; }
void host_volume_set(int percent) { s_volume = std::clamp(percent, 0, 100); }
void host_volume_adjust(int delta) {
    // Widened so that no delta can overflow before the clamp.
    s_volume = static_cast<int>(std::clamp(static_cast<long long>(s_volume) + delta, 0LL, 100LL));
}

void host_osd_push(const char *, u32) {}
void host_osd_set_status(const char *) {}
void host_osd_set_diagnostics(void) {}
void host_osd_show_volume(void) {}

void host_osd_use(const HostOsdSource *source) { s_osd_source = source; }

int host_osd_image(const u32 **pixels, int *width, int *height) {
    if (s_osd_source) return from_source(s_osd_source->osd_image, pixels, width, height);
    return no_image(pixels, width, height);
}
int host_osd_volume_image(const u32 **pixels, int *width, int *height) {
    if (s_osd_source) return from_source(s_osd_source->volume_image, pixels, width, height);
    return no_image(pixels, width, height);
}
int host_osd_menu_image(const u32 **pixels, int *width, int *height) {
    if (s_osd_source) return from_source(s_osd_source->menu_image, pixels, width, height);
    return psx_savestate_menu_overlay_image(pixels, width, height);
}
void host_osd_present_done(void) {}

int host_osd_needs_present(void) {
    if (s_osd_source) return s_osd_source->needs_present && s_osd_source->needs_present() ? 1 : 0;
    return psx_rewind_needs_present() != 0 || psx_savestate_menu_needs_present() != 0 ? 1 : 0;
}

}  // extern "C"
