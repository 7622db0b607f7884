/*
 * Sets up the guest CPU context and moves its pipeline timing in and out of save states. A reset
 * fills the context in place, and a bind then hands out pointers into that same storage, so other
 * subsystems see later register changes without a copy. Timing is stored as cycles left, not
 * absolute cycles, so a record can be loaded at a different cycle count.
 */
#include "core/cpu/cpu_state.h"

#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/state/netplay_machine.h"
#include "core/time/pipeline.h"

// Constant-initialised, so it is already null before any registrar's load-time code fills a
// member.
PsxCpuBindHooks g_psx_cpu_bind_hooks = {};

namespace {

// Copies in host byte order; memcpy lets p have any alignment.
void put_u32(u8 *p, u32 v) { std::memcpy(p, &v, 4); }
u32 get_u32(const u8 *p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

u32 remaining(u64 busy_until, u64 now) { return busy_until > now ? static_cast<u32>(busy_until - now) : 0; }

}  // namespace

extern "C" void psx_cpu_state_reset_for_boot(CPUState *cpu) {
    std::memset(cpu, 0, sizeof(*cpu));
    // Zero would name register 0 as the pending target, so the clear alone is not enough.
    cpu->load_pending = PSX_LOAD_NONE;
    psx_icache_reset();
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
    cpu->pc = PSX_RESET_VECTOR;
    cpu->cop0[PSX_COP0_SR] = PSX_RESET_SR;
}

extern "C" void psx_cpu_state_bind(CPUState *cpu, u32 bios_checksum, u32 game_entry_pc) {
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
    if (g_psx_cpu_bind_hooks.debugger) g_psx_cpu_bind_hooks.debugger(cpu);
    psx_netplay_bind_cpu(cpu);
    if (g_psx_cpu_bind_hooks.selfcheck) g_psx_cpu_bind_hooks.selfcheck(cpu, bios_checksum, game_entry_pc);
}

extern "C" void psx_cpu_timing_save(const CPUState *cpu, u64 now, u8 out[PSX_CPU_TIMING_RECORD_BYTES]) {
    put_u32(out + 0, remaining(cpu->gte_busy_until, now));
    put_u32(out + 4, remaining(cpu->muldiv_busy_until, now));
    // The 33 countdown bytes fill offsets 8 to 40, which is why the single-byte fields start at
    // 41.
    std::memcpy(out + 8, cpu->load_countdown, sizeof(cpu->load_countdown));
    out[41] = cpu->load_slot;
    out[42] = cpu->load_prev;
    out[43] = cpu->load_pending;
    put_u32(out + 44, cpu->load_latency);
}

extern "C" void psx_cpu_timing_load(CPUState *cpu, u64 now, const u8 in[PSX_CPU_TIMING_RECORD_BYTES]) {
    // With 30 cycles left and now at 5000, the unit is busy until 5030; a saved 0 gives now
    // itself, which counts as idle.
    cpu->gte_busy_until = now + get_u32(in + 0);
    cpu->muldiv_busy_until = now + get_u32(in + 4);
    std::memcpy(cpu->load_countdown, in + 8, sizeof(cpu->load_countdown));
    cpu->load_slot = in[41];
    cpu->load_prev = in[42];
    cpu->load_pending = in[43];
    cpu->load_latency = get_u32(in + 44);
}
