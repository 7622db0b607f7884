// Stand-ins for the host shell's later parts (see host_services.h).
#include "host/host_services.h"

#include <SDL2/SDL.h>

#include "host/frontend_interface.h"
#include "host/host_frontend.h"
#include "host/host_present.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_capture.h"
#include "host/internal_resolution.h"

extern "C" {

void host_frame_diagnostics(void) {}
void host_overlay_frame_tick(void) {
    overlay_autocapture_tick();
    const CodeProvider *p = code_provider_active();
    if (p && p->poll) p->poll();
}
void host_mod_frame_hooks(void) { mod_run_frame_hooks(); }
void host_dynres_sample(void) { dynres_frame_sample(); }

}  // extern "C"
