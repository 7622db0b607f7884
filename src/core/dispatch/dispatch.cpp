// The dispatcher loop. Every guest call and return of generated code passes through here, so
// a pass is a handful of hook tests, at most one binary search over a constant table (skipped
// for addresses in pages without rows) and the call of the row's function; nothing is allocated and the diagnostics are fixed arrays.
#include "core/dispatch/dispatch.h"

#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bus/bus.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/traps.h"
#include "core/debug_hooks.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/game_text.h"
#include "core/dispatch/kernel_bless.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/mod_hooks.h"
#include "core/time/cycles_inline.h"

extern "C" {
s32 g_psx_dispatch_depth = 0;
u64 g_dispatch_static_hits = 0;
u64 g_psx_native_insns = 0;
s32 g_psx_call_bail = 0;
u64 g_psx_bail_first = 0;
u64 g_psx_bail_resolved = 0;
u64 g_psx_bail_flattened = 0;
u64 g_psx_bail_anomaly = 0;
u32 g_psx_recent_fn[PSX_RECENT_FN_SLOTS] = {};
u32 g_psx_recent_fn_i = 0;
u32 g_psx_recursion_func = 0;
u32 g_psx_last_fn_entry = 0;
u32 g_psx_last_block = 0;
u32 g_debug_last_store_pc = 0;
s32 g_psx_cps_mode = 0;
}

namespace {

constexpr u32 kRegT0 = 8;
constexpr u32 kRegSp = 29;
constexpr u32 kRegRa = 31;
constexpr u32 kJrT0 = 0x01000008u;  // JR t0
constexpr u32 kRamWindowEnd = 0x800000u;
constexpr u32 kRomBase = 0x1FC00000u;
constexpr u32 kRomRegionMask = 0x1FF80000u;
constexpr u32 kSegmentBits = 0x20000000u;  // addresses differing at or above this are in other segments

inline bool in_window(u32 n, u32 base, u32 size) { return n - base < size; }  // size 0 never matches

inline bool on_scratchpad(u32 sp) { return (sp & 0xFFFFFC00u) == PSX_SCRATCHPAD_PAGE; }

inline s32 sext16(u32 v) { return static_cast<s16>(static_cast<u16>(v)); }

// The BIOS call vectors at 0xA0, 0xB0 and 0xC0 hold one of two short jump stubs into the
// kernel. They are charged as executed and followed without a table lookup. Returns 1 with t0
// and `pc` set to the handler when the vector holds one of them.
int decode_call_vector(CPUState *cpu, u32 a, u32 p) {
    const u32 w0 = cpu->read_word(p);
    const u32 w1 = cpu->read_word(p + 4);
    const u32 w2 = cpu->read_word(p + 8);
    const u32 w3 = cpu->read_word(p + 12);
    u32 handler;
    if ((w0 >> 16) == 0x3C08u && (w1 >> 16) == 0x2508u && w2 == kJrT0 && w3 == 0) {
        // LUI t0, hi / ADDIU t0, t0, lo / JR t0 / NOP
        handler = (w0 << 16) + static_cast<u32>(sext16(w1));
        static constexpr u32 kMasks[4] = {0x100u, 0x100u, 0x101u, 0x001u};
        for (u32 i = 0; i < 4; ++i) {
            psx_icache_fetch(cpu, a + 4 * i);
            psx_cyc_step(cpu, kMasks[i]);
        }
    } else if ((w0 >> 16) == 0x2408u && w1 == kJrT0 && w2 == 0 && w3 == 0) {
        // ADDIU t0, zero, imm / JR t0 / NOP / NOP
        handler = static_cast<u32>(sext16(w0));
        static constexpr u32 kMasks[3] = {0x101u, 0x101u, 0x001u};
        for (u32 i = 0; i < 3; ++i) {
            psx_icache_fetch(cpu, a + 4 * i);
            psx_cyc_step(cpu, kMasks[i]);
        }
    } else {
        return 0;
    }
    cpu->gpr[kRegT0] = handler;
    cpu->pc = handler;
    return 1;
}

// The 4 KiB pages of the physical address space that hold at least one row of the table the
// loop last dispatched through. Most passes go to game text or overlays, where a BIOS unit's
// table has no rows: the bit answers them without the binary search. Rebuilt when the loop is
// given another table or row count (a table's rows do not change while it is dispatched
// through: they are the generated unit's constants).
constexpr u32 kRowPageShift = 12;
constexpr u32 kRowPages = (PSX_PHYS_MASK >> kRowPageShift) + 1;
struct RowPages {
    const PSXDispatchEntry *table;
    u32 rows;
    bool any_beyond;  // a row above the physical range: every address is searched
    u64 bits[kRowPages / 64];
};
RowPages s_row_pages = {};

[[gnu::noinline]] void note_row_pages(const PSXDispatchEntry *table, u32 rows) {
    RowPages &r = s_row_pages;
    std::memset(r.bits, 0, sizeof r.bits);
    r.any_beyond = false;
    for (u32 i = 0; table && i < rows; ++i) {
        const u32 page = table[i].address >> kRowPageShift;
        if (page >= kRowPages) r.any_beyond = true;
        else r.bits[page >> 6] |= 1ull << (page & 63u);
    }
    r.table = table;
    r.rows = rows;
}

// False when the table certainly has no row for physical address n.
inline bool may_have_row(const PSXDispatchLayout *L, u32 n) {
    RowPages &r = s_row_pages;
    if (r.table != L->table || r.rows != L->rows) [[unlikely]]
        note_row_pages(L->table, L->rows);
    const u32 page = n >> kRowPageShift;
    return page >= kRowPages || r.any_beyond || ((r.bits[page >> 6] >> (page & 63u)) & 1u) != 0;
}

}  // namespace

extern "C" const PSXDispatchEntry *psx_dispatch_table_find(const PSXDispatchEntry *table, u32 rows, u32 n) {
    if (!table) return nullptr;
    // Signed bounds over the table's own row count: an empty table ends before the first probe.
    s64 lo = 0;
    s64 hi = static_cast<s64>(rows) - 1;
    while (lo <= hi) {
        const s64 mid = (lo + hi) / 2;
        const u32 at = table[mid].address;
        if (at == n) return &table[mid];
        if (at > n) hi = mid - 1;
        else lo = mid + 1;
    }
    return nullptr;
}

extern "C" void psx_dispatch_loop(const PSXDispatchLayout *L, CPUState *cpu, u32 target, u32 ret) {
    const s32 depth0 = g_psx_dispatch_depth++;
    const bool outermost = depth0 == 0;
    const u32 sp0 = cpu->gpr[kRegSp];
    u32 a = target;

    for (;;) {
        fntrace_record(cpu, a);
        cpu->pc = 0;
        g_psx_recent_fn[g_psx_recent_fn_i++ & (PSX_RECENT_FN_SLOTS - 1)] = a;
        const u32 p = a & PSX_PHYS_MASK;

        // Per-target hooks: a mod's replacement of this guest function, else native BIOS calls.
        bool handled = false;
        if (g_psx_mod_guest_functions != 0 && psx_mod_hook_dispatch_guest_function(cpu, a) != 0) {
            handled = true;
        } else if (const PSXBiosHleHook hook = g_psx_bios_hle_hook; hook && hook(cpu, p) != 0) {
            cpu->pc = cpu->gpr[kRegRa];
            handled = true;
        }

        if (!handled && (p == 0xA0u || p == 0xB0u || p == 0xC0u)) handled = decode_call_vector(cpu, a, p) != 0;

        // Where the table has no row, every way below leads to the RAM-code dispatcher, whose
        // first step is its short way into compiled game text: take that step here.
        u32 n = 0;
        bool rows_here = false;
        if (!handled) {
            n = p < kRamWindowEnd ? (p & g_psx_ram_mask) : p;
            if (in_window(n, L->kernel_rom_start, L->kernel_size)) n = n - L->kernel_rom_start + L->kernel_ram_base;
            if (in_window(n, L->shell_ram_base, L->shell_size)) n = n - L->shell_ram_base + L->shell_rom_start;
            rows_here = may_have_row(L, n);
            if (!rows_here) handled = dirty_ram_dispatch_game(cpu, a) != 0;
        }

        // The shell's RAM after the game has started, and game text that was written since it
        // was compiled, belong to the RAM-code dispatcher first.
        if (!handled &&
            ((fntrace_is_game_started() && in_window(p, L->shell_ram_base, L->shell_size)) ||
             (psx_game_address_in_text(a) && dirty_ram_is_dirty(p))))
            handled = dirty_ram_dispatch(cpu, a, ret) != 0;

        if (!handled) {
            const PSXDispatchEntry *row = rows_here ? psx_dispatch_table_find(L->table, L->rows, n) : nullptr;
            u32 home = 0;
            if (row && in_window(n, L->kernel_ram_base, L->kernel_size)) {
                // Kernel code in RAM runs natively only while it still matches the ROM.
                if (psx_kernel_bless_dispatchable(n) == 0) row = nullptr;
                else home = n;
            } else if (row) {
                if (in_window(n, L->shell_rom_start, L->shell_size))
                    home = n - L->shell_rom_start + (0x80000000u | L->shell_ram_base);
                else if ((n & kRomRegionMask) == kRomBase)
                    home = n | 0xA0000000u;
            }
            if (row) {
                g_debug_current_func_addr = n;
                psx_debug_trace_dispatch(n);
                if (home != 0 && (a ^ home) >= kSegmentBits)
                    psx_segment_miss_record_kind(a, home, cpu->gpr[kRegRa], cpu->gpr[kRegSp],
                                                 static_cast<u32>(s_frame_count), 1);
                row->function(cpu);
                ++g_dispatch_static_hits;
            } else if (dirty_ram_dispatch(cpu, a, ret) == 0) {
                psx_unknown_dispatch(cpu, a, n);
            }
        }

        psx_rfe_escape_check(cpu);

        // Every branch below either goes on with the next pass, returns, or falls through to
        // the finish: the call has come back where its caller expects.
        if (g_psx_call_bail != 0) {
            if (ret != 0 && cpu->pc == ret && cpu->gpr[kRegSp] == sp0) {
                // The pending return has been reached.
                g_psx_call_bail = 0;
                ++g_psx_bail_resolved;
                cpu->pc = 0;
            } else if (!outermost) {
                // The enclosing native frame gives control back in turn.
                --g_psx_dispatch_depth;
                return;
            } else {
                g_psx_call_bail = 0;
                ++g_psx_bail_flattened;
                a = cpu->pc;
                continue;
            }
        } else if (cpu->pc == 0) {
            if (ret == 0) {
                --g_psx_dispatch_depth;
                if (outermost) psx_check_interrupts(cpu);
                return;
            }
            if (cpu->gpr[kRegSp] != sp0 || cpu->gpr[kRegRa] != ret) {
                // The call did not come back as its caller expects.
                ++g_psx_bail_first;
                g_psx_call_bail = 1;
                cpu->pc = cpu->gpr[kRegRa];
                if (!outermost) {
                    --g_psx_dispatch_depth;
                    return;
                }
                g_psx_call_bail = 0;
                ++g_psx_bail_flattened;
                a = cpu->gpr[kRegRa];
                continue;
            }
        } else {
            a = cpu->pc;
            if (ret == 0 || a != ret) continue;
            const u32 sp = cpu->gpr[kRegSp];
            // Back at the return address: on the caller's stack, or after the callee switched
            // between a RAM and a scratchpad stack. Another stack is a recursive activation.
            if (sp != sp0 && !(cpu->gpr[kRegRa] == ret && on_scratchpad(sp0) != on_scratchpad(sp))) continue;
            cpu->pc = 0;
        }

        --g_psx_dispatch_depth;
        if (outermost) {
            psx_check_interrupts_at(cpu, ret);
            if (cpu->pc == ret) cpu->pc = 0;
        }
        return;
    }
}

extern "C" void psx_dispatch(CPUState *cpu, u32 target) {
    const PSXBiosBackend *b = psx_bios_active;
    if (b && b->dispatch) b->dispatch(cpu, target);
}

extern "C" void psx_dispatch_call(CPUState *cpu, u32 target, u32 return_pc) {
    const PSXBiosBackend *b = psx_bios_active;
    if (b && b->dispatch_call) b->dispatch_call(cpu, target, return_pc);
}
