// The BIOS backend registry: the built-in backends first, then the BIOS modules loaded at
// run time, at most eight in all; and the active backend with its copied tables.
#include "core/bios/bios_backend.h"

#include <cstring>

#include "core/bios/bios_hle.h"

extern "C" {
const PSXBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX] = {};
u32 psx_bios_registry_count = 0;
const PSXBiosBackend *psx_bios_active = nullptr;
PSXBiosImage psx_bios_image = {};
const PSXBiosKernelBody *psx_bios_kernel_bodies = nullptr;
u32 psx_bios_kernel_body_count = 0;
const PSXBiosKernelPatchRange *psx_bios_kernel_patch_ranges = nullptr;
u32 psx_bios_kernel_patch_range_count = 0;
}

namespace {

bool s_registry_seeded = false;

void seed() {
    if (s_registry_seeded) return;
    s_registry_seeded = true;
    u32 n = psx_bios_builtin_registry_count;
    if (n > PSX_BIOS_REGISTRY_MAX) n = PSX_BIOS_REGISTRY_MAX;
    for (u32 i = 0; i < n; ++i) {
        const PSXBiosBackend *b = psx_bios_builtin_registry[i];
        if (b && psx_bios_registry_count < PSX_BIOS_REGISTRY_MAX) psx_bios_registry[psx_bios_registry_count++] = b;
    }
}

}  // namespace

// The unit's static constructor: the registry holds the built-in backends before main runs.
// The built-in table is constant data, so nothing here depends on the order of initialisation.
extern "C" [[gnu::constructor]] void psx_bios_registry_ctor(void) { seed(); }

extern "C" int psx_bios_register(const PSXBiosBackend *backend) {
    seed();
    if (!backend || !backend->image) return 0;
    for (u32 i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == backend) return 1;
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

extern "C" u32 psx_bios_registry_seeded_count(void) {
    seed();
    return psx_bios_registry_count;
}

extern "C" const PSXBiosBackend *psx_bios_find(const char *id) {
    seed();
    if (!id) return nullptr;
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const char *own = psx_bios_registry[i]->image->image_id;
        if (own && std::strcmp(own, id) == 0) return psx_bios_registry[i];
    }
    return nullptr;
}

extern "C" const PSXBiosBackend *psx_bios_bundled(void) {
    seed();
    for (u32 i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->bundled != 0) return psx_bios_registry[i];
    return nullptr;
}

extern "C" int psx_bios_has_selectable(void) {
    seed();
    for (u32 i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->bundled == 0) return 1;
    return 0;
}

extern "C" int psx_bios_activate(const PSXBiosBackend *backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
    psx_bios_hle_configure(0, 0);
    return 1;
}
