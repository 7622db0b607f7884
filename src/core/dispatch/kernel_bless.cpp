// Kernel bless. A body row whose body does not lie inside the kernel window (within RAM and
// the ROM copy), or that does not contain its own dispatch address, is a broken table row:
// it gets verdict 2 at set-up and keeps it, so no comparison ever reads outside RAM or the
// ROM and no stale verdict can survive a store the invalidation search would not find.
#include "core/dispatch/kernel_bless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "platform/env.h"

extern "C" {
// Decides whether native code may stand in for a kernel function's RAM copy, and remembers the
// answer per body row. The first query runs setup, which takes the window, patch ranges and rows
// from the BIOS backend and has the table validated. Later queries find the row by dispatch
// address and compare its body with the ROM only while its verdict is unverified. Stores and
// replaced ranges put verdicts back to unverified, so the next query compares afresh. Until setup
// has run, the write notes do nothing, as no verdict exists yet.
s32 kbless_enabled = -1;
u8 kbless_state[PSX_KBLESS_MAX_BODIES] = {};
u64 kbless_native_hits = 0;
u64 kbless_verifies = 0;
u64 kbless_patch_skips = 0;
u64 kbless_invalidations = 0;
}

namespace {


u32 s_kb_lo = 0;
u32 s_kb_span = 0;
u32 s_kb_rom_off = 0;
const PSXBiosKernelPatchRange *s_kb_pr = nullptr;
u32 s_kb_pr_n = 0;

// Set-up results: the rows in use, which of them are broken (verdict 2 for good), the longest
// valid body and whether dispatch addresses ascend (the invalidation search relies on it).
const PSXBiosKernelBody *s_rows = nullptr;
u32 s_row_n = 0;
u8 s_row_bad[PSX_KBLESS_MAX_BODIES];
u32 s_max_body = 0;
bool s_sorted = true;

// The body count the invalidation rules accept (1 to 4,096 rows).
inline bool body_count_ok() {
    return psx_bios_kernel_body_count >= 1 && psx_bios_kernel_body_count <= PSX_KBLESS_MAX_BODIES;
}

// The window end is held to the size of host RAM, and the sum is made in 64 bits so it cannot
// wrap.
void validate_rows() {
    const u64 win_lo = s_kb_lo;
    u64 win_hi = win_lo + s_kb_span;
    if (win_hi > PSX_RAM_HOST_BYTES) win_hi = PSX_RAM_HOST_BYTES;
    s_max_body = 0;
    s_sorted = true;
    for (u32 i = 0; i < s_row_n; ++i) {
        const PSXBiosKernelBody &r = s_rows[i];
        // With a window of [0x500, 0x8000), the body [0x7F00, 0x8100) is bad because it ends past
        // the window, and the body [0x600, 0x700) entered at 0x700 is bad because the end is
        // exclusive.
        const bool bad = r.body_start < win_lo || r.body_end > win_hi || r.body_start > r.body_end ||
                         r.dispatch_addr < r.body_start || r.dispatch_addr >= r.body_end;
        s_row_bad[i] = bad ? 1 : 0;
        kbless_state[i] = bad ? PSX_KBLESS_MISMATCH : PSX_KBLESS_UNVERIFIED;
        if (!bad && r.body_end - r.body_start > s_max_body) s_max_body = r.body_end - r.body_start;
        // Equal neighbours count as unsorted too; note_write then tests each row instead of
        // searching.
        if (i > 0 && r.dispatch_addr <= s_rows[i - 1].dispatch_addr) s_sorted = false;
    }
}

// Runs once per boot, whenever kbless_enabled is negative. validate_rows comes last because it
// needs both the window and the rows.
void setup() {
    const u32 count = psx_bios_kernel_body_count;
    kbless_enabled = (platform_env_flag_not_0("PSX_KERNEL_BLESS") && count <= PSX_KBLESS_MAX_BODIES) ? 1 : 0;
    s_kb_lo = psx_bios_image.kbless_ram_lo;
    s_kb_span = psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo;
    s_kb_rom_off = psx_bios_image.kbless_rom_off;
    s_kb_pr = psx_bios_kernel_patch_ranges;
    s_kb_pr_n = s_kb_pr ? psx_bios_kernel_patch_range_count : 0;
    if (s_kb_pr_n == 0 || !platform_env_flag_not_0("PSX_KERNEL_PATCH_RANGES")) {
        s_kb_pr = nullptr;
        s_kb_pr_n = 0;
    }
    s_rows = psx_bios_kernel_bodies;
    s_row_n = s_rows && count <= PSX_KBLESS_MAX_BODIES ? count : 0;
    if (s_kb_span == 0) {
        kbless_enabled = 0;
        return;
    }
    // Added in 64 bits so a large offset cannot wrap past the test; the later comparisons index
    // the ROM without checking again.
    if (static_cast<u64>(s_kb_rom_off) + s_kb_span > PSX_BIOS_ROM_BYTES) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_kb_rom_off, s_kb_span, static_cast<unsigned>(PSX_BIOS_ROM_BYTES));
        std::exit(1);
    }
    validate_rows();
}

// The row whose dispatch address is phys, or -1.
int find_row(u32 phys) {
    int lo = 0;
    int hi = static_cast<int>(s_row_n) - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const u32 at = s_rows[mid].dispatch_addr;
        if (at == phys) return mid;
        if (at > phys) hi = mid - 1;
        else lo = mid + 1;
    }
    return -1;
}

// A broken row keeps its mismatch, and a row already unverified is passed over, so the counter
// tells verdicts dropped, not stores seen.
inline void clear_verdict(u32 i, bool count) {
    if (s_row_bad[i] || kbless_state[i] == PSX_KBLESS_UNVERIFIED) return;
    kbless_state[i] = PSX_KBLESS_UNVERIFIED;
    if (count) ++kbless_invalidations;
}

void clear_all(bool count) {
    for (u32 i = 0; i < s_row_n; ++i) clear_verdict(i, count);
}

inline bool row_contains(u32 i, u32 phys) { return s_rows[i].body_start <= phys && phys < s_rows[i].body_end; }

}  // namespace

extern "C" {

// Both outcomes of a comparison are cached, so a body that differs is not compared again until a
// write clears its verdict.
int psx_kernel_bless_dispatchable(u32 phys) {
    if (kbless_enabled < 0) setup();
    if (kbless_enabled == 0) return 0;
    // One unsigned test covers both ends of the window: an address below s_kb_lo wraps to a huge
    // number and is refused.
    if (phys - s_kb_lo >= s_kb_span) return 0;
    const int i = find_row(phys);
    if (i < 0) return 0;
    switch (kbless_state[i]) {
    case PSX_KBLESS_MISMATCH:
        return 0;
    case PSX_KBLESS_BLESSED:
        ++kbless_native_hits;
        return 1;
    default:
        break;
    }
    ++kbless_verifies;
    if (psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, memory_get_ram_ptr(), memory_get_bios_rom(), s_kb_lo, s_kb_rom_off,
                             s_rows[i].body_start, s_rows[i].body_end, &kbless_patch_skips) != 0) {
        kbless_state[i] = PSX_KBLESS_MISMATCH;
        return 0;
    }
    kbless_state[i] = PSX_KBLESS_BLESSED;
    ++kbless_native_hits;
    return 1;
}

void psx_kernel_bless_note_write(u32 phys) {
    if (phys >= PSX_KERNEL_AREA_END || kbless_enabled <= 0 || !body_count_ok()) return;
    if (phys - s_kb_lo >= s_kb_span) return;
    if (!s_sorted) {
        for (u32 i = 0; i < s_row_n; ++i)
            if (row_contains(i, phys)) clear_verdict(i, true);
        return;
    }
    // A body containing phys contains its own dispatch address too, so that address lies
    // less than the longest body away from phys: only those rows are looked at.
    const u32 from = phys >= s_max_body ? phys - s_max_body + 1 : 0;
    // For a longest body of 0x100 and a store to 0x1000, from is 0xF01 and until is 0x1100. The
    // search finds the first row at or above from, and the scan ends at the first row at or above
    // until.
    u32 lo = 0, hi = s_row_n;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (s_rows[mid].dispatch_addr < from) lo = mid + 1;
        else hi = mid;
    }
    const u64 until = static_cast<u64>(phys) + s_max_body;
    for (u32 i = lo; i < s_row_n && s_rows[i].dispatch_addr < until; ++i)
        if (row_contains(i, phys)) clear_verdict(i, true);
}

void psx_kernel_bless_note_range(u32 phys, u32 len) {
    if (len == 0 || kbless_enabled <= 0 || !body_count_ok()) return;
    u64 end = static_cast<u64>(phys) + len;
    if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
    const u64 win_lo = s_kb_lo;
    const u64 win_hi = win_lo + s_kb_span;
    // Both ranges are half-open, so one that ends exactly at the window start does not touch it.
    // Any overlap clears all rows, which costs only fresh comparisons.
    if (phys >= win_hi || end <= win_lo) return;
    clear_all(true);
}

void psx_kernel_bless_stats(PSXKernelBlessStats *out) {
    if (!out) return;
    PSXKernelBlessStats s{};
    s.body_count = psx_bios_kernel_body_count;
    const u32 n = psx_bios_kernel_body_count < PSX_KBLESS_MAX_BODIES ? psx_bios_kernel_body_count : PSX_KBLESS_MAX_BODIES;
    for (u32 i = 0; i < n; ++i) {
        if (kbless_state[i] == PSX_KBLESS_BLESSED) ++s.blessed;
        else if (kbless_state[i] == PSX_KBLESS_MISMATCH) ++s.mismatched;
    }
    s.native_hits = kbless_native_hits;
    s.verifies = kbless_verifies;
    s.invalidations = kbless_invalidations;
    s.patch_ranges = s_kb_pr_n;
    s.patch_skips = kbless_patch_skips;
    *out = s;
}

void psx_kernel_bless_resync_after_restore(void) { clear_all(false); }

void psx_kernel_bless_reset_for_boot(void) {
    kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
    s_rows = nullptr;
    s_row_n = 0;
    s_max_body = 0;
    s_sorted = true;
    std::memset(kbless_state, 0, sizeof kbless_state);
    std::memset(s_row_bad, 0, sizeof s_row_bad);
}

// Walks the body from one patch range to the next, comparing only the gaps. For [0x500, 0x600)
// with a range [0x540, 0x548), it compares 0x500 to 0x540, counts one skip, moves pos to 0x548 and
// compares the rest up to 0x600. An empty body counts as equal.
int psx_kernel_patch_cmp(const PSXBiosKernelPatchRange *ranges, u32 n, const u8 *ram, const u8 *rom, u32 lo,
                         u32 rom_off, u32 start, u32 end, u64 *skips) {
    if (start >= end) return 0;
    const auto differs = [&](u32 a, u32 b) {
        return a < b && std::memcmp(ram + a, rom + rom_off + (a - lo), b - a) != 0;
    };
    u32 pos = start;
    for (u32 i = 0; ranges && i < n && pos < end; ++i) {
        const PSXBiosKernelPatchRange &r = ranges[i];
        if (r.end <= pos) continue;
        if (r.start >= end) break;
        // A range that began before pos leaves no gap here, and differs answers false when a is
        // not below b.
        if (differs(pos, r.start)) return 1;
        if (skips) ++*skips;
        pos = r.end < end ? r.end : end;
    }
    return differs(pos, end) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const PSXBiosKernelPatchRange *ranges, u32 n, u32 addr) {
    for (u32 i = 0; ranges && i < n; ++i)
        if (ranges[i].end == addr) return 1;
    return 0;
}

int psx_kernel_patch_range_ends_at(u32 addr) { return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, addr); }

}  // extern "C"
