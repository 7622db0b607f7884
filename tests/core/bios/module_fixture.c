/* A BIOS module as the build script would produce one, reduced to what the loader checks.
 * Variants are made with -D: FIX_ABI, FIX_HASH, FIX_INIT_RESULT, FIX_NO_BACKEND_EXPORT,
 * FIX_NO_DISPATCH, FIX_ROM_OFF. */
#include "core/bios/bios_module_abi.h"

#ifndef FIX_ABI
#define FIX_ABI PSX_BIOS_MODULE_ABI
#endif
#ifndef FIX_HASH
#define FIX_HASH PSX_BIOS_MODULE_CODEGEN_HASH
#endif
#ifndef FIX_INIT_RESULT
#define FIX_INIT_RESULT 1
#endif
#ifndef FIX_ROM_OFF
#define FIX_ROM_OFF 0x1E4D4
#endif

#define EXPORT __attribute__((visibility("default")))

static const OverlayCallbacks *s_overlay;
static PSXBiosModuleCallbacks s_module;

/* Answers every dispatch with a recognisable v0 and returns to the caller. */
static void fixture_dispatch(CPUState *cpu, uint32_t target) {
    cpu->gpr[2] = 0x600D0000u | (target & 0xFFFFu);
    cpu->pc = 0;
}
static void fixture_dispatch_call(CPUState *cpu, uint32_t target, uint32_t return_pc) {
    (void)return_pc;
    fixture_dispatch(cpu, target);
}

static const PSXBiosImage s_image = {
    0x500u, 0x4BA0u, FIX_ROM_OFF, 0x30000u, 0, 524288u, 0x37157331u, 0, "", "SCPH-1001 module", 0,
};
static const PSXBiosBackend s_backend __attribute__((unused)) = {
    &s_image,
#ifdef FIX_NO_DISPATCH
    0,
#else
    fixture_dispatch,
#endif
    fixture_dispatch_call, 0, 0, 0, 0,
};

EXPORT uint32_t psx_bios_module_abi(void) { return FIX_ABI; }
EXPORT uint32_t psx_bios_module_codegen_hash(void) { return FIX_HASH; }
EXPORT int psx_bios_module_init(const OverlayCallbacks *callbacks, const PSXBiosModuleCallbacks *module_callbacks) {
    if (!callbacks || !module_callbacks || module_callbacks->size != sizeof(PSXBiosModuleCallbacks)) return 0;
    s_overlay = callbacks;
    s_module = *module_callbacks; /* the table only lives for this call */
    return FIX_INIT_RESULT;
}
#ifndef FIX_NO_BACKEND_EXPORT
EXPORT const PSXBiosBackend *psx_bios_module_backend(void) { return &s_backend; }
#endif

/* What the module was handed, for the tests. */
EXPORT const OverlayCallbacks *fixture_overlay_callbacks(void) { return s_overlay; }
EXPORT const PSXBiosModuleCallbacks *fixture_module_callbacks(void) { return &s_module; }
