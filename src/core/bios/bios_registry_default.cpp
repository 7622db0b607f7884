// The built-in backend registry of a build without generated BIOS code: empty. The program
// still links and runs; there is simply no built-in backend to activate. A build that carries
// the generated BIOS unit compiles that unit's registry instead of this file.
#include "core/bios/bios_backend.h"

extern "C" {
const PSXBiosBackend *const psx_bios_builtin_registry[1] = {nullptr};
const u32 psx_bios_builtin_registry_count = 0;
}
