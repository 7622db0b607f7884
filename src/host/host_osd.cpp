// The master volume and the OSD entry points whose displays have no look yet (empty bodies).
#include <algorithm>

#include "host/host_osd.h"
#include "host/savestate_menu_image.h"
#include "savestate/netplay/rewind.h"

namespace {
int s_volume = 100;

int no_image(u32 **pixels, int *width, int *height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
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
int host_osd_image(u32 **pixels, int *width, int *height) { return no_image(pixels, width, height); }
int host_osd_volume_image(u32 **pixels, int *width, int *height) { return no_image(pixels, width, height); }
void host_osd_present_done(void) {}

int host_osd_needs_present(void) {
    return psx_rewind_needs_present() != 0 || psx_savestate_menu_needs_present() != 0 ? 1 : 0;
}

}  // extern "C"
