// A plugin's activation that reaches the draw-distance clamp and the cycle-scale gate through
// the plugin interface (clamp_plugin.cpp); the gate setter's answer is kept.
#pragma once

namespace hooks_test {

extern int g_clamp_plugin_gate_result;
void clamp_plugin_activate();

}  // namespace hooks_test
