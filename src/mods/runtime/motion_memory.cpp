// Gives frame generation's motion sets the mod memory services as the program loads, so their
// guest reads and writes keep to a host-output hook's scope as a plugin's own do. Every program
// links this file (cmake/Subsystems.cmake names mod_arm_motion_memory to the linker).
#include "framegen/motion_sets.h"
#include "mods/plugin_api/psx_mod_plugin.h"

namespace {
constexpr PSXMotionMemory kModMemory = {psx_mod_read_word, psx_mod_read_half, psx_mod_write_word, psx_mod_write_half};
}  // namespace

extern "C" void mod_arm_motion_memory(void) { psx_motion_set_memory(&kModMemory); }

namespace {
[[maybe_unused]] const bool s_motion_memory_armed = (mod_arm_motion_memory(), true);
}  // namespace
