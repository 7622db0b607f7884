// The charging functions, defined once for every caller: generated code, the interpreter,
// the bus, native BIOS calls and the stall functions all inline these same bodies over the
// same globals. Each is an inline function with C linkage, so taking its address anywhere
// yields the one out-of-line copy (callback tables for shards and BIOS modules need that).
//
// The common charge is a few compares and adds: nothing is called until the batch reaches
// the deadline.
#pragma once
#include <bit>
#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/dma_exec_state.h"
#include "core/check/cycle_scale.h"
#include "core/check/lockstep.h"
#include "core/cpu/cpu_state.h"
#include "core/time/access_timing.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "core/time/pipeline.h"
#include "core/overlay_hooks.h"

extern "C" {
inline void psx_cyc_charge(u32 n);
inline void psx_cpu_charge(u32 n);
inline void psx_advance_cycles(u32 n);
[[gnu::always_inline]] inline void psx_cyc_batch_flush(void);
}

namespace psx_cyc_detail {

constexpr u32 kUnscaled = 0x10000u;
constexpr u32 kLoadBase = 2;  // cycles of any timed load before the region wait
constexpr u32 kRamWait = 3;
constexpr u32 kNoPendingPenalty = 2;  // a load not preceded by a load pays the full pipeline

// Adds n to the counter and services the devices when the deadline is reached. Exact mode
// and lockstep replays take the slow path. Always inline: generated code, built with little
// optimisation, commits at every block end.
[[gnu::always_inline]] inline void commit(u32 n) {
    if ((g_event_step_conservative | g_ls_replay_active) != 0) [[unlikely]] {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (psx_cycle_count >= psx_next_service_cycle && !psx_in_device_service) psx_devices_service_to_now();
}

// Folds the pending batch into n. When the sum would not fit, the batch is committed on its
// own first and n is kept.
inline u32 merge(u32 n) {
    const u32 batch = g_psx_cyc_batch;
    if (batch == 0) return n;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    const u32 sum = n + batch;
    if (sum < n) [[unlikely]] {
        commit(batch);
        return n;
    }
    return sum;
}

inline void merge_commit(u32 n) {
    n = merge(n);
    if (n != 0) commit(n);
}

// n scaled by the active reciprocal with the fraction carried between calls.
inline u32 scale(u32 n) {
    const u64 t = static_cast<u64>(n) * g_psx_gcs_recip_q16 + (g_psx_gcs_frac & 0xFFFFu);
    g_psx_gcs_frac = static_cast<u32>(t) & 0xFFFFu;
    const u64 whole = t >> 16;
    return whole > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(whole);
}

inline u32 saturate32(u64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(v); }

// A shard accumulator about to pass its ceiling: its old value is committed (with the
// accumulator unregistered meanwhile, so a service does not see it twice) and it restarts
// at n.
inline void acc_rollover(u32 *acc, u32 old, u32 n) {
    g_psx_cyc_local_acc = nullptr;
    *acc = 0;
    merge_commit(old);
    g_psx_cyc_local_acc = acc;
    *acc = n;
}

// Load-interlock bookkeeping shared by the per-instruction step and every timed load.

// The instruction's own cycle: absorbed by the countdown of the current slot when one is
// running, else charged.
inline void instr_cycle(CPUState *cpu) {
    u8 &left = cpu->load_countdown[cpu->load_slot];
    if (left != 0) --left;
    else psx_cyc_charge(1);
}

// Reading a register ends the free window its load gave. The interlock helpers are always
// inline: generated code is built with little optimisation and would call each of them.
[[gnu::always_inline]] inline void consume_uses(CPUState *cpu, u32 use_mask) {
    use_mask &= ~1u;
    while (use_mask != 0) {
        cpu->load_countdown[std::countr_zero(use_mask)] = 0;
        use_mask &= use_mask - 1;
    }
}

// Moves a load target into the countdowns with the load latency.
[[gnu::always_inline]] inline void promote(CPUState *cpu, u32 target) {
    cpu->load_countdown[target] = static_cast<u8>(cpu->load_latency);
    cpu->load_prev = static_cast<u8>(target);
    cpu->load_slot = static_cast<u8>(cpu->load_slot | (target & 0x1Fu));
    cpu->load_pending = PSX_LOAD_NONE;
}

// The issue of a timed load: the step, where a pending load to the same register is
// superseded by this one.
inline void load_issue(CPUState *cpu, u32 rt, u32 use_mask) {
    instr_cycle(cpu);
    consume_uses(cpu, use_mask);
    const u32 pending = cpu->load_pending;
    promote(cpu, pending == rt ? 0u : pending);
}

// The access itself ends whatever free window was running.
[[gnu::always_inline]] inline void access_begin(CPUState *cpu) {
    cpu->load_countdown[cpu->load_slot] = 0;
    cpu->load_slot = 0;
}

// Charges an access of the given latency and leaves rt pending.
inline void access_settle(CPUState *cpu, u32 rt, u32 latency) {
    cpu->load_latency = latency;
    const u32 extra = (cpu->load_prev & 0x20u) ? kNoPendingPenalty : 0u;
    psx_cpu_charge(latency + extra);
    cpu->load_pending = static_cast<u8>(rt);
}

inline bool load_delay_on() {
    const s32 cached = g_psx_load_delay;
    return cached > 0 || (cached < 0 && psx_load_delay_enabled() != 0);
}

inline bool fast_load_allowed(u32 phys) { return (g_ls_mode | g_ds_recording) == 0 && phys < PSX_RAM_HOST_BYTES; }

inline void ram_load_timing(CPUState *cpu, u32 rt, u32 use_mask) {
    load_issue(cpu, rt, use_mask);
    access_begin(cpu);
    access_settle(cpu, rt, kLoadBase + kRamWait);
}

// A word or halfword load's RAM timing with the poll-proof cycles the slow path adds (the
// switch is read on the first RAM load that finds it unread).
inline void ram_load_timing_polled(CPUState *cpu, u32 rt, u32 use_mask) {
    ram_load_timing(cpu, rt, use_mask);
    if (g_psx_poll_proof != 0) [[unlikely]]
        psx_cyc_poll_proof_ram();
}

}  // namespace psx_cyc_detail

extern "C" {

// Charges n cycles of guest CPU work.
inline void psx_cyc_charge(u32 n) {
    using namespace psx_cyc_detail;
    if (g_psx_gcs_recip_q16 != kUnscaled) [[unlikely]] {
        psx_cpu_charge(n);
        return;
    }
    if ((g_ls_replay_active | g_event_step_conservative) != 0) [[unlikely]] {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) [[unlikely]] {
        // Device callbacks during a service are counted without re-entering it.
        psx_cycle_count += n;
        return;
    }
    if (u32 *acc = g_psx_cyc_local_acc) {
        const u32 old = *acc;
        const u32 sum = old + n;
        if (sum >= old && sum <= PSX_CYC_ACC_MAX) [[likely]] {
            *acc = sum;
            return;
        }
        acc_rollover(acc, old, n);
        return;
    }
    const u32 batch = g_psx_cyc_batch;
    const u32 sum = batch + n;
    if (sum < batch) [[unlikely]] {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        commit(batch);
        commit(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = sum;
        return;
    }
    if (batch == 0) {
        // A new batch: its limit is the distance to the deadline, at most 64, at least 1.
        u32 limit = 1;
        if (psx_cycle_count < psx_next_service_cycle) {
            const u64 d = psx_next_service_cycle - psx_cycle_count;
            limit = d < PSX_CYC_BATCH_MAX ? static_cast<u32>(d) : PSX_CYC_BATCH_MAX;
        }
        if (sum >= limit) {
            g_psx_cyc_batch_limit = 0;
            commit(sum);
            return;
        }
        g_psx_cyc_batch_limit = limit;
        g_psx_cyc_batch = sum;
        return;
    }
    if (sum < g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = sum;
        return;
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    commit(sum);
}

// Charges n cycles scaled by the guest cycle scale, merged with the batch and committed.
inline void psx_cpu_charge(u32 n) {
    using namespace psx_cyc_detail;
    if (g_psx_gcs_recip_q16 != kUnscaled) [[unlikely]] {
        n = scale(n);
        if (n == 0) return;
    }
    merge_commit(n);
}

// Charges n cycles at once, merging the pending batch first (stalls, idle skips, BIOS calls).
inline void psx_advance_cycles(u32 n) { psx_cyc_detail::merge_commit(n); }

// Commits the shard accumulator and the batch: at every block end and function exit of
// generated code, before device accesses, stalls and interrupt checks.
[[gnu::always_inline]] inline void psx_cyc_batch_flush(void) {
    using namespace psx_cyc_detail;
    if (u32 *acc = g_psx_cyc_local_acc) {
        const u32 held = *acc;
        if (held != 0) {
            *acc = 0;
            g_psx_cyc_local_acc = nullptr;
            merge_commit(held);
            g_psx_cyc_local_acc = acc;
        }
    }
    if (const u32 batch = g_psx_cyc_batch; batch != 0) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        commit(batch);
    }
}

// The per-instruction interlock step: the instruction's cycle (or a count of the running
// free window), the registers it reads, then the pending load becomes a countdown.
inline void psx_cyc_step(CPUState *cpu, u32 use_mask) {
    using namespace psx_cyc_detail;
    instr_cycle(cpu);
    consume_uses(cpu, use_mask);
    promote(cpu, cpu->load_pending);
}

// Timed RAM loads of generated code. Lockstep, data-shard recording and addresses outside
// RAM take the slow path through the bus.
inline u32 psx_cyc_load_word(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    using namespace psx_cyc_detail;
    const u32 phys = addr & PSX_PHYS_MASK;
    if (!fast_load_allowed(phys)) [[unlikely]]
        return psx_cyc_load_word_slow(cpu, addr, rt, use_mask);
    if (load_delay_on()) ram_load_timing_polled(cpu, rt, use_mask);
    u32 v;
    std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask), sizeof v);
    return v;
}

inline u16 psx_cyc_load_half(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    using namespace psx_cyc_detail;
    const u32 phys = addr & PSX_PHYS_MASK;
    if (!fast_load_allowed(phys)) [[unlikely]]
        return psx_cyc_load_half_slow(cpu, addr, rt, use_mask);
    if (load_delay_on()) ram_load_timing_polled(cpu, rt, use_mask);
    u16 v;
    std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask), sizeof v);
    return v;
}

// Timed byte load with RAM's direct path, where the out-of-line psx_cyc_load_byte would read
// RAM too and charge the same cycles (no lockstep, recording, read watch, DMA or poll-proof
// cycles); anything else goes to psx_cyc_load_byte.
inline u8 psx_cyc_load_byte_fast(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    using namespace psx_cyc_detail;
    const u32 phys = addr & PSX_PHYS_MASK;
    if ((g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active | g_dma_exec_depth) != 0 ||
        addr >= PSX_KSEG2_BASE || phys >= PSX_RAM_HOST_BYTES || g_psx_poll_proof != 0 || g_psx_load_delay < 0)
        [[unlikely]]
        return psx_cyc_load_byte(cpu, addr, rt, use_mask);
    if (g_psx_load_delay > 0) ram_load_timing(cpu, rt, use_mask);
    return g_psx_ram[phys & g_psx_ram_mask];
}

// The same charges and loads as translated code calls them: always inline, and where the
// general function would only add to the batch (inside a generated function, unscaled, no
// replay, no service running, no shard accumulator), they add to it in place. A timed RAM
// load charges its access into the batch too while the whole load stays below the devices'
// deadline: committing it there, as psx_cpu_charge does, would run no device, so nothing
// can tell the two apart. Anything else takes the general function.
[[gnu::always_inline]] inline bool psx_gen_batch_ok(u32 n) {
    return g_psx_gcs_recip_q16 == psx_cyc_detail::kUnscaled &&
           (g_ls_replay_active | g_event_step_conservative | psx_in_device_service) == 0 && g_psx_cyc_local_acc == nullptr &&
           g_psx_cyc_bb_defer > 0 && g_psx_cyc_batch <= 0xFFFFFFFFu - n;
}

[[gnu::always_inline]] inline void psx_gen_charge(u32 n) {
    if (psx_gen_batch_ok(n)) [[likely]] {
        g_psx_cyc_batch += n;
        return;
    }
    psx_cyc_charge(n);
}

[[gnu::always_inline]] inline void psx_gen_step(CPUState *cpu, u32 use_mask) {
    using namespace psx_cyc_detail;
    u8 &left = cpu->load_countdown[cpu->load_slot];
    if (left != 0) --left;
    else psx_gen_charge(1);
    consume_uses(cpu, use_mask);
    promote(cpu, cpu->load_pending);
}

// The most a timed RAM load charges: its issue, the access and the penalty.
constexpr u32 kPsxGenLoadMax = 1 + psx_cyc_detail::kLoadBase + psx_cyc_detail::kRamWait + psx_cyc_detail::kNoPendingPenalty;

// psx_cyc_load_word's RAM path with its timing, where all of its charges go to the batch.
[[gnu::always_inline]] inline bool psx_gen_load_quiet(u32 phys) {
    return (g_ls_mode | g_ds_recording | g_psx_poll_proof) == 0 && phys < PSX_RAM_HOST_BYTES && g_psx_load_delay > 0 &&
           psx_gen_batch_ok(kPsxGenLoadMax) && psx_cycle_count + g_psx_cyc_batch + kPsxGenLoadMax < psx_next_service_cycle;
}

// A load reads one register, its base: ending that one's window is a single store, where the
// loop over the mask would stay a loop in generated code.
[[gnu::always_inline]] inline void psx_gen_load_timing(CPUState *cpu, u32 rt, u32 use_mask) {
    using namespace psx_cyc_detail;
    u8 &left = cpu->load_countdown[cpu->load_slot];
    if (left != 0) --left;
    else g_psx_cyc_batch += 1;
    if (const u32 reads = use_mask & ~1u; std::has_single_bit(reads))
        cpu->load_countdown[std::countr_zero(reads)] = 0;
    else
        consume_uses(cpu, reads);
    const u32 pending = cpu->load_pending;
    promote(cpu, pending == rt ? 0u : pending);
    access_begin(cpu);
    cpu->load_latency = kLoadBase + kRamWait;
    g_psx_cyc_batch += kLoadBase + kRamWait + ((cpu->load_prev & 0x20u) ? kNoPendingPenalty : 0u);
    cpu->load_pending = static_cast<u8>(rt);
}

// A word or halfword from RAM when the load is quiet, else the general load (Slow).
extern "C++" template <typename T, T (*Slow)(CPUState *, u32, u32, u32)>
[[gnu::always_inline]] inline T psx_gen_load_ram(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    const u32 phys = addr & PSX_PHYS_MASK;
    if (psx_gen_load_quiet(phys)) [[likely]] {
        psx_gen_load_timing(cpu, rt, use_mask);
        T v;
        std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask), sizeof v);
        return v;
    }
    return Slow(cpu, addr, rt, use_mask);
}

[[gnu::always_inline]] inline u32 psx_gen_load_word(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    return psx_gen_load_ram<u32, psx_cyc_load_word>(cpu, addr, rt, use_mask);
}

[[gnu::always_inline]] inline u16 psx_gen_load_half(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    return psx_gen_load_ram<u16, psx_cyc_load_half>(cpu, addr, rt, use_mask);
}

// psx_cyc_load_byte_fast's RAM path (with its own conditions) and the same batch.
[[gnu::always_inline]] inline u8 psx_gen_load_byte(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    const u32 phys = addr & PSX_PHYS_MASK;
    if ((g_ls_replay_active | g_ram_read_watch_active | g_dma_exec_depth) == 0 && addr < PSX_KSEG2_BASE &&
        psx_gen_load_quiet(phys)) [[likely]] {
        psx_gen_load_timing(cpu, rt, use_mask);
        return g_psx_ram[phys & g_psx_ram_mask];
    }
    return psx_cyc_load_byte_fast(cpu, addr, rt, use_mask);
}

// psx_get_cycle_count inline, for callers on every check point.
[[gnu::always_inline]] inline u64 psx_cycle_count_now(void) {
    u64 now = psx_cycle_count + g_psx_cyc_batch;
    if (const u32 *acc = g_psx_cyc_local_acc) now += *acc;
    return now;
}

// Instruction fetch of generated code: a hit is one indexed compare.
inline void psx_icache_fetch(CPUState *cpu, u32 pc) {
    if (g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc) [[unlikely]]
        psx_icache_fetch_miss(cpu, pc);
}

}  // extern "C"
