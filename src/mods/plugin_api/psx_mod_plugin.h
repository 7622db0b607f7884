// The plainly named interface for game-specific plugin code: flat C functions that return 1
// for success and 0 for refusal and never raise.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/util/types.h"

extern "C" {

// Registration under a plugin id (see mods/registry/mod_plugin_registry.h for what each
// accepts). A null id is refused, as are a zero address or a null callback of an entry hook
// or filter.
int psx_mod_register_activation_plugin(const char *id, void (*callback)(void));
int psx_mod_register_vblank_plugin(const char *id, void (*callback)(void));
int psx_mod_register_savestate_plugin(const char *id, void (*callback)(void));
int psx_mod_register_function_entry_plugin(const char *id, u32 address, void (*callback)(CPUState *, u32));
int psx_mod_register_function_filter_plugin(const char *id, u32 address, int (*callback)(CPUState *, u32));
int psx_mod_register_guest_function_plugin(const char *id, u32 address, void (*callback)(CPUState *, u32));
int psx_mod_register_instruction_plugin(const char *id, u32 address, u32 expected_word,
                                        void (*callback)(CPUState *, u32));

}  // extern "C"
