// BIOS backends: everything needed to run one BIOS image natively (its descriptor, the
// dispatcher entry points into its generated code and the kernel tables that kernel bless
// checks), the registry of known backends and the active one.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

struct PSXBiosImage {
    u32 kbless_ram_lo;      // first RAM address of the kernel as the BIOS copies it
    u32 kbless_ram_hi;      // end of that copy (exclusive)
    u32 kbless_rom_off;     // ROM offset the kernel is copied from
    u32 shell_entry_phys;   // physical entry of the shell; 0 = unknown (no boot skip)
    u32 deliver_event_ret;  // return address inside DeliverEvent; 0 = unknown (no native calls)
    u32 size;               // ROM image bytes
    u32 crc32;              // the image's identity word
    u32 image_wordsum;      // sum of the image's little-endian words modulo 2^32
    const char *sha256;     // 64 lowercase hex digits
    const char *image_id;
    u32 bundled;            // non-zero for a backend built into the program
};

// A kernel function body: its dispatch address in kernel RAM and the body containing it
// (end exclusive). Rows are sorted by dispatch address.
struct PSXBiosKernelBody {
    u32 dispatch_addr;
    u32 body_start;
    u32 body_end;
};

// A kernel RAM range that the game or the BIOS may legitimately change (end exclusive).
struct PSXBiosKernelPatchRange {
    u32 start;
    u32 end;
};

typedef void (*PSXBiosDispatchFn)(CPUState *cpu, u32 target);
typedef void (*PSXBiosDispatchCallFn)(CPUState *cpu, u32 target, u32 return_pc);

struct PSXBiosBackend {
    const PSXBiosImage *image;  // must not be null for a usable backend
    PSXBiosDispatchFn dispatch;
    PSXBiosDispatchCallFn dispatch_call;
    const PSXBiosKernelBody *kernel_bodies;
    u32 kernel_body_count;
    const PSXBiosKernelPatchRange *kernel_patch_ranges;
    u32 kernel_patch_range_count;
};

enum : u32 { PSX_BIOS_REGISTRY_MAX = 8 };

// The backends built into the program, in order. Defined by the generated BIOS unit when the
// build carries one, else by the empty default (count 0).
extern const PSXBiosBackend *const psx_bios_builtin_registry[];
extern const u32 psx_bios_builtin_registry_count;

// Registry and active state (start-up and the emulation thread only).
extern const PSXBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern u32 psx_bios_registry_count;
extern const PSXBiosBackend *psx_bios_active;  // null until activation
extern PSXBiosImage psx_bios_image;            // copy of the active backend's descriptor
extern const PSXBiosKernelBody *psx_bios_kernel_bodies;
extern u32 psx_bios_kernel_body_count;
extern const PSXBiosKernelPatchRange *psx_bios_kernel_patch_ranges;
extern u32 psx_bios_kernel_patch_range_count;

// Copies the built-in backends into the registry once; it runs as a static constructor, before
// main. Every operation below except activation does this first as well, so the built-in
// backends always lead whatever the order of initialisation.
void psx_bios_registry_ctor(void);
// 1 when registered (or already registered), 0 for a null backend, a backend without image
// or a full registry (unchanged).
int psx_bios_register(const PSXBiosBackend *backend);
u32 psx_bios_registry_seeded_count(void);
// The first backend whose image id equals id exactly (case-sensitive); null for a null id.
const PSXBiosBackend *psx_bios_find(const char *id);
// The first built-in backend, or null.
const PSXBiosBackend *psx_bios_bundled(void);
// 1 when a backend that is not built in (a BIOS module) is registered.
int psx_bios_has_selectable(void);
// Makes backend the active one: copies its descriptor and kernel tables and turns native BIOS
// calls and boot skip off until start-up configures them again. 0 for a null backend or
// image, nothing changed.
int psx_bios_activate(const PSXBiosBackend *backend);

// CRC-32 of the SCPH-1001 image, the identity word some store filters key on.
enum : u32 { PSX_BIOS_CRC_SCPH1001 = 0x37157331u };

}  // extern "C"
