// The save-state and self-check hook table and the values the machine shares with save states.
#include "core/state/state_hooks.h"

extern "C" {

s32 g_boot_state_cpu_timing_restored = 0;
PsxStateHooks g_psx_state_hooks = {};

void boot_state_trigger_capture(CPUState *cpu) {
    if (g_psx_state_hooks.game_started) g_psx_state_hooks.game_started(cpu);
}

int psx_selfcheck_enabled(void) {
    return g_psx_state_hooks.selfcheck_enabled ? g_psx_state_hooks.selfcheck_enabled() : 0;
}

}  // extern "C"
