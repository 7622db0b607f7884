// The host's answers to the OpenGL presenter (present/present_host_hooks.h): the OSD's images and
// re-present wish, and whether the pacing leaves the cadence to the driver's vsync.
#include "host/host_osd.h"
#include "host/host_pacing.h"
#include "present/present_host_hooks.h"

extern "C" void host_arm_present_hooks(void) {
    static const PresentHostHooks kHooks = {host_osd_image,         host_osd_volume_image,
                                            host_osd_menu_image,    host_osd_needs_present,
                                            host_osd_present_done,  psx_present_vsync_owns_cadence,
                                            host_osd_toast_top};
    present_set_host_hooks(&kHooks);
}
