// Kernel bless: whether the kernel code the BIOS copied into RAM still matches the ROM.
//
// The native kernel functions were made from the kernel's copy in ROM. Before one runs at its
// RAM address, its whole body in RAM is compared with the ROM bytes (leaving out the patch
// ranges the build knows may legitimately differ) and the verdict is cached per body row until
// a store, DMA or restore touches the body. The state is set up from the active BIOS backend
// on the first query after each boot.
#pragma once
#include "core/bios/bios_backend.h"
#include "util/types.h"

extern "C" {

enum : u32 { PSX_KBLESS_MAX_BODIES = 4096u };

// Verdicts per body row: 0 not verified, 1 blessed (equal), 2 mismatch.
enum : u8 { PSX_KBLESS_UNVERIFIED = 0, PSX_KBLESS_BLESSED = 1, PSX_KBLESS_MISMATCH = 2 };

struct PSXKernelBlessStats {
    u64 body_count;    // as the backend gives it
    u64 blessed;       // rows with verdict 1 (over at most the first 4,096 rows)
    u64 mismatched;    // rows with verdict 2
    u64 native_hits;
    u64 verifies;
    u64 invalidations;
    u64 patch_ranges;  // patch ranges in use
    u64 patch_skips;
};

// -1 not set up yet, 0 off, 1 on.
extern s32 kbless_enabled;
extern u8 kbless_state[PSX_KBLESS_MAX_BODIES];
extern u64 kbless_native_hits;    // dispatches allowed to run natively
extern u64 kbless_verifies;       // body comparisons made
extern u64 kbless_patch_skips;    // patch ranges stepped over during comparisons
extern u64 kbless_invalidations;  // verdicts cleared by writes and ranges

// 1 when native code for the kernel function entered at physical RAM address phys may run.
// The first call after a boot sets the state up; a kernel window that does not fit the ROM
// ends the process.
int psx_kernel_bless_dispatchable(u32 phys);
// A guest store to phys (only the first 64 KiB matter): clears the verdict of every body
// containing it.
void psx_kernel_bless_note_write(u32 phys);
// A range of RAM was replaced or written as code: clears every verdict when it touches the
// kernel window.
void psx_kernel_bless_note_range(u32 phys, u32 len);
void psx_kernel_bless_stats(PSXKernelBlessStats *out);
// Drops every verdict without counting (after a RAM restore).
void psx_kernel_bless_resync_after_restore(void);
// Forgets everything but the counters; the next query sets the state up again.
void psx_kernel_bless_reset_for_boot(void);

// 1 when RAM[start, end) differs from the ROM outside the patch ranges (sorted, not
// overlapping); RAM address a corresponds to ROM offset rom_off + (a - lo). Each patch range
// stepped over adds 1 to *skips when skips is not null.
int psx_kernel_patch_cmp(const PSXBiosKernelPatchRange *ranges, u32 n, const u8 *ram, const u8 *rom, u32 lo,
                         u32 rom_off, u32 start, u32 end, u64 *skips);
// 1 when some range ends exactly at addr; the second asks the ranges in use (none before the
// state is set up).
int psx_kernel_patch_ends_at(const PSXBiosKernelPatchRange *ranges, u32 n, u32 addr);
int psx_kernel_patch_range_ends_at(u32 addr);

}  // extern "C"
