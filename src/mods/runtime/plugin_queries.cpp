// Display, widescreen and start-up queries for plugins: thin forwards to the GPU, the
// widescreen layer and the dispatcher's function trace, callable at any time.
#include "core/dispatch/fntrace.h"
#include "gpu/gpu_display.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "widescreen/ws_backdrop_sites.h"
#include "widescreen/ws_config.h"

extern "C" {

int psx_mod_display_width(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width;
}

int psx_mod_display_height(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height;
}

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
int psx_mod_set_adaptive_backdrop_preload(int preload) { return gpu_ws_set_adaptive_backdrop_preload(preload); }
int psx_mod_game_started(void) { return fntrace_is_game_started(); }

}  // extern "C"
