// The guest store's fast path, for the interpreter and generated code. Nearly every guest store
// goes to a page of main RAM that nothing observes while no trace, recording or replay runs;
// such a store is the write itself and the store count, and everything the bus would decide
// for it (isolation, the I/O window, the code guard's notes, the armed store observers) is
// settled by a few flag tests here. Any other store goes through the context's callback as
// before, so both paths leave memory and every counter alike.
#pragma once
#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/dma_exec_state.h"
#include "core/check/lockstep.h"
#include "core/cpu/cpu_state.h"
#include "core/dispatch/code_guard.h"
#include "core/time/cycles.h"
#include "core/overlay_hooks.h"

// Whether RAM stores of the given widths (a mask of 4, 2 and 1) may go straight to RAM: no
// lockstep, data-shard recording, render pass, DMA or host stores in progress, no armed
// observer, the cache not isolated (SR bit 16 swallows stores; a replaced callback must see
// them) and the context's callbacks for those widths the bus's own.
[[gnu::always_inline]] inline bool psx_store_fast_allowed(const CPUState *cpu, u32 widths) {
    if ((g_ls_mode | g_ds_recording | g_psx_render_pass_active | g_dma_exec_depth | g_host_store_depth |
         static_cast<s32>(g_psx_store_observers)) != 0)
        return false;
    if ((cpu->cop0[PSX_COP0_SR] & 0x10000u) != 0) return false;
    return ((widths & 4u) == 0 || cpu->write_word == psx_write_word) &&
           ((widths & 2u) == 0 || cpu->write_half == psx_write_half) &&
           ((widths & 1u) == 0 || cpu->write_byte == psx_write_byte);
}

// Where a store at `addr` writes RAM directly, counted as the bus counts it, once
// psx_store_fast_allowed holds; null for an address outside RAM or on a watched page (the code
// guard's notes, text tracking), which the context's callback must take.
[[gnu::always_inline]] inline u8 *psx_store_ram_at(u32 addr) {
    const u32 phys = addr & PSX_PHYS_MASK;
    if (addr >= PSX_KSEG2_BASE || phys >= PSX_RAM_HOST_BYTES) return nullptr;
    const u32 off = phys & g_psx_ram_mask;
    if (g_psx_store_watch_pages[off >> 12] != 0) return nullptr;
    ++g_guest_store_count;
    return g_psx_ram + off;
}

// True when the store was made; false leaves it to the context's callback.
template <u32 W>
[[gnu::always_inline]] inline bool psx_store_fast(const CPUState *cpu, u32 addr, u32 value) {
    static_assert(W == 1 || W == 2 || W == 4);
    const u32 phys = addr & PSX_PHYS_MASK;
    if (addr >= PSX_KSEG2_BASE || phys >= PSX_RAM_HOST_BYTES) return false;
    if (!psx_store_fast_allowed(cpu, W)) return false;
    u8 *const p = psx_store_ram_at(addr);
    if (p == nullptr) return false;
    if constexpr (W == 4) {
        std::memcpy(p, &value, 4);
    } else if constexpr (W == 2) {
        const u16 h = static_cast<u16>(value);
        std::memcpy(p, &h, 2);
    } else {
        *p = static_cast<u8>(value);
    }
    return true;
}

// The store, fast where it may be, else through the context's callback.
template <u32 W>
[[gnu::always_inline]] inline void psx_store(CPUState *cpu, u32 addr, u32 value) {
    if (psx_store_fast<W>(cpu, addr, value)) [[likely]]
        return;
    if constexpr (W == 4) cpu->write_word(addr, value);
    else if constexpr (W == 2) cpu->write_half(addr, value);
    else cpu->write_byte(addr, value);
}
