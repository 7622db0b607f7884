// Memory-access timing: what a guest load costs by the region it reads.
#include "core/time/access_timing.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/bus/dma_exec_state.h"
#include "core/debug_hooks.h"
#include "core/time/cycles_inline.h"
#include "util/number_reader.h"
#include "platform/env.h"

namespace {

constexpr u32 kScratchpadMask = 0x1FFFFC00u;
constexpr u32 kScratchpadBase = 0x1F800000u;
constexpr u32 kIoFirst = 0x1F801000u;
constexpr u32 kIoLast = 0x1F802FFFu;
constexpr u32 kLwc2Base = 1;  // a coprocessor load has one cycle less in front of the bus

u32 poll_proof_cycles() {
    if (g_psx_poll_proof < 0) {
        // C's decimal reading; unset, no number or a negative one is off, and one past 32 bits
        // is held at the largest charge, however many digits it has.
        g_psx_poll_proof = num_saturate<s32>(platform_env_get("PSX_POLL_PROOF"), kNumCDec, 0, 0, INT32_MAX);
    }
    return static_cast<u32>(g_psx_poll_proof);
}

// Extra cycles per RAM load so that a guest loop polling RAM for a change an interrupt
// handler makes reaches that interrupt sooner.
void charge_poll_proof(u32 n) {
    if (g_psx_gcs_recip_q16 != psx_cyc_detail::kUnscaled) {
        psx_cpu_charge(n);
        return;
    }
    const u64 after = psx_cycle_count + n;
    if (!g_event_step_conservative && g_psx_cycle_fast_limit != 0 && after >= psx_cycle_count &&
        after <= g_psx_cycle_fast_limit) {
        psx_cycle_count = after;
        return;
    }
    psx_advance_cycles(n);
}

// The I/O wait of a read by 4-byte slot from kIoFirst (every region starts and ends on a slot
// boundary): 0 none, 1 one cycle, 2 the SPU (by width), 3 the CD-ROM (6 per byte).
enum : u8 { kWaitNone, kWaitOne, kWaitSpu, kWaitCdrom };
constexpr u32 kIoSlots = (kIoLast - kIoFirst + 1u) / 4u;

constexpr std::array<u8, kIoSlots> make_io_wait_classes() {
    std::array<u8, kIoSlots> t{};
    const auto mark = [&t](u32 first, u32 last, u8 c) {
        for (u32 a = first; a <= last; a += 4) t[(a - kIoFirst) / 4u] = c;
    };
    mark(0x1F801000u, 0x1F801023u, kWaitOne);  // memory control
    mark(0x1F801040u, 0x1F80105Fu, kWaitOne);  // SIO
    mark(0x1F801070u, 0x1F801077u, kWaitOne);  // interrupt controller
    mark(0x1F801080u, 0x1F80113Fu, kWaitOne);  // DMA and root counters
    mark(0x1F801800u, 0x1F80180Fu, kWaitCdrom);
    mark(0x1F801810u, 0x1F801817u, kWaitOne);  // GPU
    mark(0x1F801820u, 0x1F801827u, kWaitOne);  // MDEC
    mark(0x1F801C00u, 0x1F801FFFu, kWaitSpu);
    return t;
}
constexpr std::array<u8, kIoSlots> kIoWaitClass = make_io_wait_classes();

// Loads that must see the bus rather than RAM directly: lockstep recording or replay,
// KSEG2, data-shard recording, the RAM read watch, DMA in progress, or anything outside RAM.
bool byte_read_needs_bus(u32 addr, u32 phys) {
    return (g_ls_mode | g_ls_replay_active) != 0 || addr >= PSX_KSEG2_BASE || g_ds_recording != 0 ||
           g_ram_read_watch_active != 0 || g_dma_exec_depth > 0 || phys >= PSX_RAM_HOST_BYTES;
}

[[gnu::noinline]] void read_mmio_wait_switch() { g_psx_mmio_wait = platform_env_flag_not_0("PSX_MMIO_WAIT"); }

// psx_mmio_read_wait for the timed loads, inline.
[[gnu::always_inline]] inline u32 mmio_read_wait(u32 phys, u32 width) {
    if (g_psx_mmio_wait < 0) [[unlikely]] read_mmio_wait_switch();
    if (!g_psx_mmio_wait || phys < kIoFirst || phys > kIoLast) return 0;
    switch (kIoWaitClass[(phys - kIoFirst) / 4u]) {
    case kWaitOne: return 1;
    case kWaitSpu: return width == 4 ? 36u : 16u;
    case kWaitCdrom: return 6u * width;
    default: return 0;
    }
}

}  // namespace

extern "C" {

s32 g_psx_load_delay = -1;
s32 g_psx_mmio_wait = -1;
s32 g_psx_poll_proof = -1;

int psx_load_delay_enabled(void) {
    if (g_psx_load_delay < 0) g_psx_load_delay = platform_env_flag_not_0("PSX_LOAD_DELAY");
    return g_psx_load_delay;
}

u32 psx_mmio_read_wait(u32 phys, u32 width) { return mmio_read_wait(phys, width); }

void psx_cyc_readmem(CPUState *cpu, u32 phys, u32 width, u32 base, u32 rt) {
    using namespace psx_cyc_detail;
    access_begin(cpu);
    if ((phys & kScratchpadMask) == kScratchpadBase) {
        // The scratchpad answers within the instruction's own cycle.
        cpu->load_latency = 0;
        cpu->load_pending = static_cast<u8>(rt);
        return;
    }
    const bool ram = phys < PSX_RAM_HOST_BYTES;
    const u32 wait = ram ? kRamWait : mmio_read_wait(phys, width);
    access_settle(cpu, rt, base + wait);
    if (ram) psx_cyc_poll_proof_ram();
}

void psx_cyc_poll_proof_ram(void) {
    if (g_ls_replay_active) return;
    if (const u32 extra = poll_proof_cycles(); extra > 0) charge_poll_proof(extra);
}

void psx_cyc_load_timing(CPUState *cpu, u32 addr, u32 width, u32 rt, u32 use_mask) {
    if (!psx_load_delay_enabled()) return;
    psx_cyc_detail::load_issue(cpu, rt, use_mask);
    psx_cyc_readmem(cpu, addr & PSX_PHYS_MASK, width, psx_cyc_detail::kLoadBase, rt);
}

u32 psx_cyc_load_word_slow(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    psx_cyc_load_timing(cpu, addr, 4, rt, use_mask);
    return psx_read_word(addr);
}

u16 psx_cyc_load_half_slow(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    psx_cyc_load_timing(cpu, addr, 2, rt, use_mask);
    return static_cast<u16>(psx_read_half(addr));
}

void psx_cyc_load_word_timing_only(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    psx_cyc_load_timing(cpu, addr, 4, rt, use_mask);
}

u8 psx_cyc_load_byte(CPUState *cpu, u32 addr, u32 rt, u32 use_mask) {
    psx_cyc_load_timing(cpu, addr, 1, rt, use_mask);
    const u32 phys = addr & PSX_PHYS_MASK;
    if (byte_read_needs_bus(addr, phys)) return static_cast<u8>(psx_read_byte(addr));
    return g_psx_ram[phys & g_psx_ram_mask];
}

u32 psx_cyc_lwc2_read(CPUState *cpu, u32 addr) {
    const u32 phys = addr & PSX_PHYS_MASK;
    psx_cyc_readmem(cpu, phys, 4, kLwc2Base, PSX_LOAD_NONE);
    const u32 off = phys & g_psx_ram_mask;
    if (byte_read_needs_bus(addr, phys) || off > g_psx_ram_mask - 3) return psx_read_word(addr);
    u32 v;
    std::memcpy(&v, g_psx_ram + off, sizeof v);
    return v;
}

}  // extern "C"
