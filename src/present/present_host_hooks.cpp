// The presenter's seam to the host (see present_host_hooks.h). A swap asks a handful of times per
// present, so the table is read through plain pointers: the host arms it before the first present
// and tests install their source between presents.
#include "present/present_host_hooks.h"

#include "present/present_test_seams.h"

namespace {
PresentHostHooks s_host = {};
const PresentOsdSource *s_source = nullptr;

int no_image(const u32 **pixels, int *width, int *height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}

int ask(PresentImageFn fn, const u32 **pixels, int *width, int *height) {
    if (!fn) return no_image(pixels, width, height);
    const int r = fn(pixels, width, height);
    return r ? r : no_image(pixels, width, height);
}
}  // namespace

extern "C" {

void present_set_host_hooks(const PresentHostHooks *hooks) { s_host = hooks ? *hooks : PresentHostHooks{}; }
void present_osd_use(const PresentOsdSource *source) { s_source = source; }

int present_osd_image(const u32 **pixels, int *width, int *height) {
    return ask(s_source ? s_source->osd_image : s_host.osd_image, pixels, width, height);
}
int present_osd_volume_image(const u32 **pixels, int *width, int *height) {
    return ask(s_source ? s_source->volume_image : s_host.volume_image, pixels, width, height);
}
int present_osd_menu_image(const u32 **pixels, int *width, int *height) {
    return ask(s_source ? s_source->menu_image : s_host.menu_image, pixels, width, height);
}
int present_osd_needs_present(void) {
    int (*fn)(void) = s_source ? s_source->needs_present : s_host.needs_present;
    return fn && fn() ? 1 : 0;
}
void present_osd_done(void) {
    if (s_host.present_done) s_host.present_done();
}
int present_vsync_owns_cadence(void) { return s_host.vsync_owns_cadence && s_host.vsync_owns_cadence() ? 1 : 0; }
int present_osd_toast_top(int out_h, int drawn_h, int margin, int menu_shown) {
    return s_host.toast_top ? s_host.toast_top(out_h, drawn_h, margin, menu_shown) : margin;
}

}  // extern "C"
