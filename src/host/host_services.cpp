// Host-shell services the host frame calls (see host_services.h).
#include "host/host_services.h"

#include <SDL2/SDL.h>

#include "host/frontend_interface.h"
#include "host/host_frontend.h"
#include "host/host_present.h"
#include "host/host_runtime_perf.h"
#include "host/internal_resolution.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_capture.h"
#include "platform/host_clock.h"

extern "C" {

void host_overlay_frame_tick(void) {
    // Both steps are timed into the runtime-performance figures while those are on.
    const bool timed = runtime_perf_enabled() != 0;
    u64 t0 = timed ? host_clock_counter() : 0;
    overlay_autocapture_tick();
    if (timed) {
        const u64 t1 = host_clock_counter();
        runtime_perf_add_autocapture(t1 - t0);
        t0 = t1;
    }
    const CodeProvider *p = code_provider_active();
    if (p && p->poll) {
        p->poll();
        if (timed) runtime_perf_add_provider_poll(host_clock_counter() - t0);
    }
}
void host_mod_frame_hooks(void) { mod_run_frame_hooks(); }
void host_dynres_sample(void) { dynres_frame_sample(); }

}  // extern "C"
