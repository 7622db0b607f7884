// BIOS modules: native code built once from a player's BIOS image by an outside build script,
// cached beside the executable as a shared library, loaded, checked and registered as an
// additional BIOS backend.
#pragma once
#include <cstddef>

#include "core/bios/bios_backend.h"
#include "util/types.h"

extern "C" {

struct PSXKnownBiosImage {
    const char *stem;      // file-name stem of the module
    const char *model_id;  // console model
    u32 crc32;             // CRC-32 of the whole image
    u32 size;
};
enum : u32 { PSX_KNOWN_BIOS_IMAGES = 4, PSX_BIOS_MODULE_ROM_BYTES = 524288u };
extern const PSXKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGES];


// A backend for the image at bios_path: already registered, loaded from the cache, or (when
// allow_build) built by the toolchain beside the executable. Null with a message in err.
const PSXBiosBackend *psx_bios_module_acquire(const char *bios_path, const char *exe_dir, int allow_build,
                                              char *err, size_t err_size);
// Loads, checks and registers the module at dll_path. Null with a message in err; a module
// that fails after loading is unloaded again.
const PSXBiosBackend *psx_bios_module_load(const char *dll_path, char *err, size_t err_size);
// 1 when a built-in backend exists and the toolchain is usable.
int psx_bios_module_supported(const char *exe_dir);
// The model id of a known image, or null.
const char *psx_bios_module_known_id(u32 crc, u32 size);
// 1 when the image is known and its module file exists.
int psx_bios_module_is_cached(const char *bios_path, const char *exe_dir);
// Formats the module path; 1 when it fits (length above 0 and below size).
int psx_bios_module_cache_path(const char *exe_dir, const char *stem, u32 crc, char *buf, size_t size);
// Fills the module callback table (a qm_module_abi::PSXBiosModuleCallbacks).
void psx_bios_module_fill_callbacks(void *table);
typedef void (*PSXBiosModuleProgressFn)(void *ctx, float fraction, const char *text);
void psx_bios_module_set_progress(PSXBiosModuleProgressFn fn, void *ctx);
// The last message noted.
const char *psx_bios_module_last_message(void);
}
