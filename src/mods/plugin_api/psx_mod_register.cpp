// The C registration entry points: each copies the id and forwards to the plugin registry.
// The core's own declarations of the entries the plugin interface repeats, so the two cannot
// differ.
#include "util/answer_or.h"

#include "core/check/cycle_scale.h"
#include "core/cpu/interp_sites.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "mods/registry/mod_plugin_registry.h"

using namespace QuillmereV4;

namespace {

// Each entry refuses (0) when memory for the id or the registration runs out, as for any other
// refusal: nothing is registered and no exception reaches the caller, often a static
// constructor.
template <class Register>
int guarded(Register reg) {
    return answer_or(0, [&] { return reg() ? 1 : 0; });
}

}  // namespace

extern "C" {

int psx_mod_register_activation_plugin(const char *id, void (*callback)(void)) {
    return id != nullptr && guarded([&] { return mod_register_activation_plugin(id, callback); });
}

int psx_mod_register_vblank_plugin(const char *id, void (*callback)(void)) {
    return id != nullptr && guarded([&] { return mod_register_vblank_plugin(id, callback); });
}

int psx_mod_register_savestate_plugin(const char *id, void (*callback)(void)) {
    return id != nullptr && guarded([&] { return mod_register_savestate_plugin(id, callback); });
}

int psx_mod_register_function_entry_plugin(const char *id, u32 address, void (*callback)(CPUState *, u32)) {
    if (id == nullptr || address == 0 || callback == nullptr) return 0;
    return guarded([&] { return mod_register_function_entry_plugin(id, address, callback); });
}

int psx_mod_register_function_filter_plugin(const char *id, u32 address, int (*callback)(CPUState *, u32)) {
    if (id == nullptr || address == 0 || callback == nullptr) return 0;
    return guarded([&] { return mod_register_function_filter_plugin(id, address, callback); });
}

int psx_mod_register_guest_function_plugin(const char *id, u32 address, void (*callback)(CPUState *, u32)) {
    return id != nullptr && guarded([&] { return mod_register_guest_function_plugin(id, address, callback); });
}

int psx_mod_register_instruction_plugin(const char *id, u32 address, u32 expected_word,
                                        void (*callback)(CPUState *, u32)) {
    return id != nullptr && guarded([&] { return mod_register_instruction_plugin(id, address, expected_word, callback); });
}

}  // extern "C"
