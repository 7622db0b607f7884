// Plugin code as a title writes it, with the plugin interface alone: at activation it switches
// the draw-distance clamp on and opens the guest cycle scale's gate.
#include "clamp_plugin.h"

#include "mods/plugin_api/psx_mod_plugin.h"

namespace hooks_test {

int g_clamp_plugin_gate_result = -1;

void clamp_plugin_activate() {
    psx_mod_set_draw_distance_clamp(1);
    g_clamp_plugin_gate_result = psx_mod_set_guest_cycle_scale_gate(1);
}

}  // namespace hooks_test
