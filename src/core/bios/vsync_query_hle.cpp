// The polling function reads GPUSTAT and root counter 1; each such read would bring every
// device up to date. The replacement charges the same instruction timings step by step (so
// guest time matches the compiled path exactly) but does only the timing of the two I/O
// loads. Any sign that the function is not the one described declines the call, and the
// compiled function runs instead.
#include "core/bios/vsync_query_hle.h"

#include <cstdio>

#include "core/bus/io_devices.h"
#include "core/check/precise_slices.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/dispatch.h"
#include "core/time/access_timing.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_service.h"
#include "core/time/scheduled_events.h"

namespace {

// The limit applies to each list separately, so 48 plain and 48 extra sites can be held at once.
constexpr u32 kMaxSites = 48;
constexpr u32 kGpustat = 0x1F801814u;
constexpr u32 kTimer1 = 0x1F801110u;
constexpr u32 kRamPage = 0x80090000u;
// A longer distance is not cut down to this limit; the skip is dropped altogether.
constexpr u32 kMaxSkip = 1200000u;
constexpr u32 kMinSkip = 65u;

constexpr u32 R2 = 2, R3 = 3, R4 = 4, R16 = 16, R17 = 17, R29 = 29, R31 = 31;
// Register mask for the timing calls: it names the registers an instruction uses, so bit(R29) |
// bit(R31) goes with the step that saves R31 to the stack.
constexpr u32 bit(u32 r) { return 1u << r; }

u32 s_cfg_func = 0, s_cfg_counter = 0, s_cfg_gpustat_ptr = 0, s_cfg_timer1_ptr = 0, s_cfg_timer1_cache = 0;
int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
u32 s_horizon_sites[kMaxSites] = {};
u32 s_horizon_site_count = 0;
u32 s_extra_horizon_sites[kMaxSites] = {};
u32 s_extra_horizon_site_count = 0;
// Each entry adds one to s_calls and to exactly one of the other four, so handled plus the three
// fallbacks equals calls.
u64 s_calls = 0, s_handled = 0, s_fallback_mode = 0, s_fallback_diagnostic = 0, s_fallback_layout = 0;
u64 s_horizon_hits = 0, s_horizon_cycles = 0, s_extra_horizon_hits = 0, s_extra_horizon_cycles = 0;

bool listed(const u32 *sites, u32 n, u32 a) {
    for (u32 i = 0; i < n; ++i)
        if (sites[i] == a) return true;
    return false;
}

// A rejected address is dropped silently; n changes only when an entry is written, so the first n
// entries stay non-zero and distinct.
void add_site(u32 *sites, u32 &n, u32 a) {
    if (a == 0 || n >= kMaxSites || listed(sites, n, a)) return;
    sites[n++] = a;
}

// The bus filters and records stores by g_debug_last_store_pc, so the pc must be set before the
// write, or the store would be credited to an earlier instruction.
void store(CPUState *cpu, u32 pc, u32 addr, u32 value) {
    g_debug_last_store_pc = pc;
    cpu->write_word(addr, value);
}

}  // namespace

extern "C" {

void psx_vsync_query_hle_configure(u32 func, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                                   u32 timer1_cache_addr) {
    s_cfg_func = func;
    s_cfg_counter = counter_addr;
    s_cfg_gpustat_ptr = gpustat_ptr_addr;
    s_cfg_timer1_ptr = timer1_ptr_addr;
    s_cfg_timer1_cache = timer1_cache_addr;
}

int psx_vsync_query_hle_try(CPUState *cpu, u32 pc) {
    // The zero test keeps an unconfigured function from matching a call at pc 0.
    if (s_cfg_func == 0 || pc != s_cfg_func) return 0;
    return psx_vsync_query_hle_enter(cpu, pc, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache);
}

// Every decline returns before a register is changed, a word stored or a cycle charged here, so
// the compiled function can still run from its start.
int psx_vsync_query_hle_enter(CPUState *cpu, u32 F, u32 counter, u32 gpustat_ptr, u32 timer1_ptr, u32 cache) {
    ++s_calls;
    u32 *r = cpu->gpr;
    // Only the call with argument -1 in R4 takes the path replayed below.
    if (!s_enabled || r[R4] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    if (g_precise_mode) {
        ++s_fallback_diagnostic;
        return 0;
    }
    // The two I/O loads below are charged at these fixed addresses, so the pointer words in RAM
    // must really hold them.
    if (cpu->read_word(gpustat_ptr) != kGpustat || cpu->read_word(timer1_ptr) != kTimer1) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;

    // Horizon skip: while the drive loads, the caller only waits for the next event anyway.
    const u32 site = r[R31];
    const bool plain = listed(s_horizon_sites, s_horizon_site_count, site);
    // A site on both lists counts as plain, so the extra switch cannot turn it off.
    const bool extra = !plain && listed(s_extra_horizon_sites, s_extra_horizon_site_count, site);
    if (s_horizon_enabled && g_psx_io.cdrom.load_in_progress() && (s_horizon_any || plain || (extra && s_extra_horizon_enabled))) {
        u32 g = cycles_to_next_event();
        // When some event is too near, the distance to the drive's own event is tried instead.
        // With g = 40 and cd = 5000 the skip becomes 5000, past the nearer event; with cd = 30, g
        // stays 40 and nothing is skipped.
        if (g < kMinSkip) {
            // The drive's next event of any kind, from the current cycle as g is.
            const u32 cd = psx_devices_distance_from_now(psx_device_cycles_to_irq(PSX_LAZY_CDROM, 0xFFFFFFFFu));
            if (cd >= kMinSkip && cd <= 0xFFFFFFFEu) g = cd;
        }
        if (g >= kMinSkip && g <= kMaxSkip) {
            // Time moves before the body is replayed, so the counter word loaded further down is
            // read after the skip.
            psx_advance_cycles(g);
            if (extra && s_extra_horizon_enabled) {
                ++s_extra_horizon_hits;
                s_extra_horizon_cycles += g;
            } else {  // a plain site, or admitted only by horizon_any
                ++s_horizon_hits;
                s_horizon_cycles += g;
            }
        }
    }

    // The function body along its path without the wait loop.
    psx_icache_fetch(cpu, F);
    // Each fetch covers a 16-byte group of four instructions, and the steps and loads after it
    // charge them in program order; moving one would change the guest time at which later accesses
    // happen.
    psx_cyc_step(cpu, bit(R2));
    r[R2] = kRamPage;
    r[R2] = psx_cyc_load_word(cpu, gpustat_ptr, R2, bit(R2));
    psx_cyc_step(cpu, bit(R3));
    r[R3] = kRamPage;
    r[R3] = psx_cyc_load_word(cpu, timer1_ptr, R3, bit(R3));
    psx_icache_fetch(cpu, F + 16);
    psx_cyc_step(cpu, bit(R29));
    r[R29] -= 32;
    psx_cyc_step(cpu, bit(R29) | bit(R31));
    // The saved registers go to the guest stack for real, because the epilogue loads them back
    // from there.
    store(cpu, F + 20, r[R29] + 24, r[R31]);
    psx_cyc_step(cpu, bit(R29) | bit(R17));
    store(cpu, F + 24, r[R29] + 20, r[R17]);
    psx_cyc_step(cpu, bit(R29) | bit(R16));
    store(cpu, F + 28, r[R29] + 16, r[R16]);
    psx_icache_fetch(cpu, F + 32);
    // Only the load's time is charged, and zero stands in for the value. No zero reaches the
    // caller: R2 is later replaced by the counter, and R16 and R17 are reloaded from the stack.
    psx_cyc_load_word_timing_only(cpu, kGpustat, R16, bit(R2));
    r[R16] = 0;
    psx_cyc_load_word_timing_only(cpu, kTimer1, R2, bit(R3));
    r[R2] = 0;
    psx_cyc_step(cpu, bit(R3));
    r[R3] = kRamPage;
    r[R3] = psx_cyc_load_word(cpu, cache, R3, bit(R3));
    psx_icache_fetch(cpu, F + 48);
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, bit(R2) | bit(R3));
    // The subtraction wraps: with R2 = 0 and a cached word of 0x10, R2 becomes 0xFFFFFFF0 and R17
    // becomes 0xFFF0.
    r[R2] -= r[R3];
    psx_cyc_step(cpu, bit(R4));
    psx_cyc_step(cpu, bit(R2) | bit(R17));
    r[R17] = r[R2] & 0xFFFFu;
    // Interrupts are checked where control moves on, after the instruction following the branch,
    // with the address at which the guest would resume.
    psx_check_interrupts_at(cpu, F + 64);
    psx_icache_fetch(cpu, F + 64);
    psx_cyc_step(cpu, bit(R2));
    r[R2] = kRamPage;
    // This is the result the caller gets in R2; R3 still holds the cached timer word on return.
    r[R2] = psx_cyc_load_word(cpu, counter, R2, bit(R2));
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, 0);
    psx_check_interrupts_at(cpu, F + 304);
    psx_icache_fetch(cpu, F + 304);
    r[R31] = psx_cyc_load_word(cpu, r[R29] + 24, R31, bit(R29));
    r[R17] = psx_cyc_load_word(cpu, r[R29] + 20, R17, bit(R29));
    r[R16] = psx_cyc_load_word(cpu, r[R29] + 16, R16, bit(R29));
    psx_cyc_step(cpu, bit(R29));
    r[R29] += 32;
    psx_icache_fetch(cpu, F + 320);
    psx_cyc_step(cpu, bit(R31));
    psx_cyc_step(cpu, 0);
    psx_check_interrupts_at(cpu, r[R31]);
    // R31 was reloaded from the stack, so the return follows the saved word.
    cpu->pc = r[R31];
    return 1;
}

int psx_vsync_query_hle_set_enabled(int on) { return s_enabled = on ? 1 : 0; }
int psx_vsync_query_hle_set_horizon_enabled(int on) { return s_horizon_enabled = on ? 1 : 0; }
int psx_vsync_query_hle_set_extra_horizon_enabled(int on) { return s_extra_horizon_enabled = on ? 1 : 0; }
// Admits every call site, but only while the horizon switch is on and the drive is loading.
int psx_vsync_query_hle_set_horizon_any(int on) { return s_horizon_any = on ? 1 : 0; }

void psx_vsync_query_hle_add_event_horizon_site(u32 return_address) {
    add_site(s_horizon_sites, s_horizon_site_count, return_address);
}
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 return_address) {
    add_site(s_extra_horizon_sites, s_extra_horizon_site_count, return_address);
}

// Writes the members without enclosing braces. The result is the full length without the
// terminator, so a value of size or more means the text was cut; a null buffer only measures.
int psx_vsync_query_hle_stats_json(char *buf, int size) {
    using ull = unsigned long long;
    return std::snprintf(
        buf, buf && size > 0 ? static_cast<size_t>(size) : 0,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, static_cast<ull>(s_calls),
        static_cast<ull>(s_handled), static_cast<ull>(s_fallback_mode), static_cast<ull>(s_fallback_diagnostic),
        static_cast<ull>(s_fallback_layout), s_horizon_site_count, static_cast<ull>(s_horizon_hits),
        static_cast<ull>(s_horizon_cycles), s_extra_horizon_site_count, static_cast<ull>(s_extra_horizon_hits),
        static_cast<ull>(s_extra_horizon_cycles));
}

void psx_vsync_query_hle_horizon_totals(u64 *hits, u64 *cycles) {
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}
}
