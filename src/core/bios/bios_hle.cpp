/*
 * Answers the kernel's event functions in host code, working on the event control blocks (EvCBs)
 * in guest RAM, and lets the first shell call return at once. psx_bios_hle_configure sets both
 * switches and installs bios_hle_dispatch as the hook, so the active image's descriptor must be in
 * place before it runs. The hook returns 1 for an answered call and 0 to leave it to the guest's
 * own code. Vector calls that reach it are logged through hle_record, answered or not.
 */
#include "core/bios/bios_hle.h"

#include "core/bios/bios_backend.h"
#include "core/bus/bus.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"

namespace {

// Kernel words, read through the context as KSEG1 addresses.
constexpr u32 k_thread_header_ptr = 0xA0000108u;
constexpr u32 k_evcb_table = 0xA0000120u;
constexpr u32 k_evcb_table_bytes = 0xA0000124u;
// Words used here: class at 0, status at 4, spec at 8, mode at 12, handler at 16; the last 8 bytes
// are left alone.
constexpr u32 k_evcb_bytes = 28;
// Status and mode words of an event control block.
constexpr u32 k_ev_free = 0, k_ev_disabled = 0x1000, k_ev_enabled = 0x2000, k_ev_arrived = 0x4000;
constexpr u32 k_mode_call = 0x1000, k_mode_mark = 0x2000;
// The low 16 bits of a handle are the table index: slot 3 gives 0xF1000003.
constexpr u32 k_handle_base = 0xF1000000u;
constexpr u32 k_recent_compare = 8;

enum : u32 { A0 = 4, A1 = 5, A2 = 6, A3 = 7, T1 = 9, V0 = 2, RA = 31 };

s32 s_call_hle_on = 0;
s32 s_boot_skip_on = 0;
bool s_shell_skipped = false;
PSXHleRingEntry s_ring[PSX_HLE_RING_ENTRIES];
u64 s_ring_seq = 0;

u32 rd(CPUState *cpu, u32 addr) { return cpu->read_word(addr); }
void wr(CPUState *cpu, u32 addr, u32 v) { cpu->write_word(addr, v); }

// An EvCB field at guest address base + offset, addressed as the kernel addresses it.
u32 evcb(u32 table, u32 index) { return table + index * k_evcb_bytes; }

// Scans the whole table, since several EvCBs may match. One already marked arrived no longer reads
// as enabled, so it is passed over until function 0x0B or 0x0C enables it again.
u32 deliver_event(CPUState *cpu, u32 table, u32 n) {
    const u32 cls = cpu->gpr[A0], spec = cpu->gpr[A1];
    const u32 anchor = psx_bios_image.deliver_event_ret;
    for (u32 i = 0; i < n; ++i) {
        const u32 e = evcb(table, i);
        // Fields are read afresh for every EvCB: a handler may change later ones.
        if (rd(cpu, e + 4) != k_ev_enabled || rd(cpu, e) != cls || rd(cpu, e + 8) != spec) continue;
        const u32 mode = rd(cpu, e + 12);
        if (mode == k_mode_call) {
            const u32 handler = rd(cpu, e + 16);
            if (handler != 0 && anchor != 0) {
                // The handler is guest code that returns through ra, so ra must hold the anchor
                // while it runs. The caller's ra goes back afterwards because the guest continues
                // there once the hook has answered.
                const u32 saved_ra = cpu->gpr[RA];
                const s32 saved_phase = g_exec_phase;
                cpu->gpr[RA] = anchor;
                g_exec_phase = 3;
                psx_dispatch_call(cpu, handler, anchor);
                g_exec_phase = saved_phase;
                cpu->gpr[RA] = saved_ra;
            }
        } else if (mode == k_mode_mark) {
            wr(cpu, e + 4, k_ev_arrived);
        }
    }
    cpu->gpr[V0] = 0;
    return 12 * n + 36;
}

u32 open_event(CPUState *cpu, u32 table, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        const u32 e = evcb(table, i);
        if (rd(cpu, e + 4) != k_ev_free) continue;
        wr(cpu, e, cpu->gpr[A0]);
        wr(cpu, e + 8, cpu->gpr[A1]);
        wr(cpu, e + 12, cpu->gpr[A2]);
        wr(cpu, e + 16, cpu->gpr[A3]);
        // A new event starts disabled, so deliveries miss it until function 0x0C enables it.
        wr(cpu, e + 4, k_ev_disabled);
        cpu->gpr[V0] = k_handle_base | i;
        // The charge grows with the slots scanned: taking slot 2 costs 6 * 3 + 40 = 58.
        return 6 * (i + 1) + 40;
    }
    cpu->gpr[V0] = 0xFFFFFFFFu;
    return 6 * n + 40;
}

// The EvCB a handle names; a handle past the table addresses memory past it, as in the BIOS.
u32 handle_evcb(CPUState *cpu, u32 table) { return evcb(table, cpu->gpr[A0] & 0xFFFFu); }

}  // namespace

extern "C" {

PSXBiosHleHook g_psx_bios_hle_hook = nullptr;

// Fast boot asks for the boot skip even when the intro is to be kept. While the game's entry is
// unknown, the skip is neither switched on nor reported as unavailable.
void psx_bios_hle_plan(PlanOut *out, const PlanIn *in) {
    *out = PlanOut{};
    out->call_hle_on = in->call_hle_requested && in->has_deliver_event_anchor;
    out->report_call_hle_unavailable = in->call_hle_requested && !in->has_deliver_event_anchor;
    const bool wanted = (in->call_hle_requested && !in->keep_intro) || in->fast_boot;
    if (wanted && in->game_entry_known) {
        out->boot_skip_on = in->has_shell_anchor ? 1 : 0;
        out->report_boot_skip_unavailable = in->has_shell_anchor ? 0 : 1;
    }
}

void psx_bios_hle_configure(int call_hle, int boot_skip) {
    s_call_hle_on = call_hle && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip_on = boot_skip && psx_bios_image.shell_entry_phys != 0;
    // Rearms the one-time shell skip.
    s_shell_skipped = false;
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

int psx_bios_hle_enabled(void) { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }
// Stays 1 after the shell has been skipped, until the game starts.
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started() ? 1 : 0; }
const char *psx_bios_hle_backend_name(void) {
    return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

// A free EvCB stays free, yet v0 is 1 either way. The cost is charged here, so the dispatcher adds
// none for 0x0C and 0x0D.
void hle_set_event_status(CPUState *cpu, u32 table, u32 status) {
    const u32 e = handle_evcb(cpu, table);
    if (rd(cpu, e + 4) != 0) wr(cpu, e + 4, status);
    cpu->gpr[V0] = 1;
    psx_cpu_charge(40);
}

int bios_hle_dispatch(CPUState *cpu, u32 target) {
    if (target == 0xA0u || target == 0xC0u) {
        hle_record(target, cpu->gpr[T1], cpu, 0, PSX_HLE_PASSED);
        return 0;
    }
    if (target == 0xB0u) {
        const u32 f = cpu->gpr[T1];
        const u32 table = s_call_hle_on ? rd(cpu, k_evcb_table) : 0;
        const u32 bytes = table ? rd(cpu, k_evcb_table_bytes) : 0;
        const bool native_fn = f == 0x07 || f == 0x08 || f == 0x09 || f == 0x0B || f == 0x0C || f == 0x0D;
        // The size limits give 1 to 4096 EvCBs: 0x1C01B / 28 is 4096, and one byte more would make
        // 4097.
        if (!table || bytes < k_evcb_bytes || bytes >= 0x1C01Cu || !native_fn) {
            hle_record(0xB0u, f, cpu, 0, PSX_HLE_PASSED);
            return 0;
        }
        const u32 n = bytes / k_evcb_bytes;
        u32 cost = 0;
        switch (f) {
        case 0x07: cost = deliver_event(cpu, table, n); break;
        case 0x08: cost = open_event(cpu, table, n); break;
        case 0x09:
            wr(cpu, handle_evcb(cpu, table) + 4, k_ev_free);
            cpu->gpr[V0] = 1;
            cost = 36;
            break;
        case 0x0B: {
            const u32 e = handle_evcb(cpu, table);
            // A successful test consumes the arrival: the event is enabled again, and the next
            // test gives 0 until another delivery.
            if (rd(cpu, e + 4) == k_ev_arrived) {
                wr(cpu, e + 4, k_ev_enabled);
                cpu->gpr[V0] = 1;
            } else {
                cpu->gpr[V0] = 0;
            }
            cost = 40;
            break;
        }
        case 0x0C: hle_set_event_status(cpu, table, k_ev_enabled); break;
        default: hle_set_event_status(cpu, table, k_ev_disabled); break;
        }
        if (cost) psx_cpu_charge(cost);
        hle_record(0xB0u, f, cpu, cpu->gpr[V0], PSX_HLE_ANSWERED);
        return 1;
    }
    const u32 shell = psx_bios_image.shell_entry_phys;
    if (shell != 0 && target == shell && s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started()) {
        s_shell_skipped = true;
        cpu->gpr[V0] = 0;
        hle_record(shell, 0, cpu, 0, PSX_HLE_SHELL_SKIPPED);
        return 1;
    }
    return 0;
}

void hle_record(u32 vector, u32 fn, CPUState *cpu, u32 result, u8 outcome) {
    u32 tcb = 0;
    const u32 header = rd(cpu, k_thread_header_ptr);
    // The header's first word is the TCB address. Segment bits are dropped before the range check,
    // so 0x8000E000 is read at 0xA000E000; a pointer outside RAM leaves tcb at 0.
    if (header != 0 && (header & 0x1FFFFFFFu) < g_psx_ram_size) tcb = rd(cpu, 0xA0000000u | (header & 0x1FFFFFFFu));
    const u8 in_exc = psx_get_in_exception() != 0 ? 1 : 0;
    const u64 now = psx_get_cycle_count();
    const u32 *r = cpu->gpr;
    const u64 recent = s_ring_seq < k_recent_compare ? s_ring_seq : k_recent_compare;
    for (u64 k = 1; k <= recent; ++k) {
        PSXHleRingEntry &e = s_ring[(s_ring_seq - k) & (PSX_HLE_RING_ENTRIES - 1)];
        if (e.vector == vector && e.fn == fn && e.outcome == outcome && e.a0 == r[A0] && e.a1 == r[A1] &&
            e.a2 == r[A2] && e.a3 == r[A3] && e.ra == r[RA] && e.result == result && e.tcb == tcb &&
            e.in_exception == in_exc) {
            // A repeat keeps its entry's seq and first_cycle and does not advance s_ring_seq, so a
            // polling loop cannot flood the ring.
            ++e.repeat;
            e.last_cycle = now;
            return;
        }
    }
    s_ring[s_ring_seq & (PSX_HLE_RING_ENTRIES - 1)] =
        PSXHleRingEntry{s_ring_seq, now, now, vector, fn, r[A0], r[A1], r[A2], r[A3], r[RA], result, 1, tcb, outcome,
                        in_exc};
    ++s_ring_seq;
}

u64 psx_hle_ring_seq(void) { return s_ring_seq; }

const PSXHleRingEntry *psx_hle_ring_entry(u64 n) {
    // The first test keeps the subtraction from wrapping. With s_ring_seq at 20000, the oldest
    // entry still held is 3616.
    if (n >= s_ring_seq || s_ring_seq - n > PSX_HLE_RING_ENTRIES) return nullptr;
    return &s_ring[n & (PSX_HLE_RING_ENTRIES - 1)];
}
}
