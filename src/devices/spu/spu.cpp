// SPU register file, sound RAM transfers (manual FIFO and DMA channel 4) and the IRQ-address
// interrupt. Every guest access first brings the mixer up to the current guest cycle, so
// registers only ever change between mixer runs.
#include <cstring>

#include "core/bus/interrupts.h"
#include "core/trace/audio_trace.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_internal.h"
#include "devices/spu/spu_shadow.h"
#include "platform/memory_hint.h"

namespace spu_internal {

// Turns guest addresses into indexes of the shared g_spu.regs array. A write stores the raw
// halfword first and then runs the side effects of that register, while a read replaces the stored
// word with live mixer state where the two differ. FIFO and DMA transfers share one transfer
// address, which wraps at the end of sound RAM, and each tests the IRQ address before it moves
// data.
SpuState g_spu;
u8 g_spu_ram[SPU_RAM_BYTES];

// Takes an address in 8-byte units, wrapped to 16 bits: unit 0x200 reports address 0x1000. A write
// of SPUCNT with the interrupt enable clear drops the flag again.
void irq_raise(u32 unit) {
    const u32 addr = (unit & 0xFFFFu) * 8u;
    g_spu.irq_flag = 1;
    psx_irq_raise(9, static_cast<int>(addr));
    log_event(SPU_EV_IRQ, 0xFF, 0, addr, 0, 0, 0, 0);
}

// Raises at most once for the n bytes from a. It looks at neither the enable bit nor irq_flag, and
// n must be at least 1, or the last unit can wrap. With a = 0x1006 and n = 4 it tests units 0x200
// and 0x201.
void irq_test_slow(u32 a, u32 n) {
    const u32 target = g_spu.regs[R_IRQ_ADDR];
    const u32 last = (a + n - 1u) >> 3;
    for (u32 u = a >> 3; u <= last; ++u) {
        if ((u & 0xFFFFu) == target) {
            irq_raise(u);
            return;
        }
    }
}

}  // namespace spu_internal

using namespace spu_internal;

namespace {

constexpr u32 kBase = 0x1F801C00u;
constexpr u32 kRegEnd = 0x1F801E00u;    // end of the register file
constexpr u32 kCurVolEnd = 0x1F801E60u;  // end of the current-volume window

u16 main_volume_now(u32 side) {
    return static_cast<u16>(current_volume(g_spu.regs[R_MAIN_VOL_L + side], g_spu.sweep_main_env[side]));
}

// Built afresh on each read, so a value written to this register is never seen. SPUCNT 0xC020 with
// the interrupt flag set and capture_pos below 0x200 gives 0x20 + 0x40 + 0x80 = 0xE0.
u16 spustat() {
    const u16 cnt = g_spu.regs[R_SPUCNT];
    u16 s = cnt & 0x3Fu;
    if (g_spu.irq_flag) s |= 0x40u;
    if (cnt & 0x20u) s |= 0x80u;
    if (g_spu.capture_pos & 0x200u) s |= 0x800u;
    return s;
}

// A volume register written without sweep mode sets its level at once; the counter always
// restarts.
void volume_written(SpuSweepEnv &env, u16 value) {
    // The shift pushes bit 15 out and makes bit 14 the sign: 0x3FFF gives 0x7FFE, 0x4000 gives
    // -0x8000. In sweep mode the old level stays, as the point the sweep goes on from.
    if (!(value & 0x8000u)) env.level = static_cast<s16>(static_cast<u16>(value << 1));
    env.counter = 0;
}

// Bit b stands for voice first + b, so mask 0x05 with first 16 starts voices 16 and 18. A zero
// mask does nothing.
void key_on_mask(u32 mask, u32 first) {
    for (u32 b = 0; mask; ++b, mask >>= 1)
        if (mask & 1u) voice_key_on(first + b);
}

void key_off_mask(u32 mask, u32 first) {
    for (u32 b = 0; mask; ++b, mask >>= 1)
        if (mask & 1u) voice_key_off(first + b);
}

void manual_transfer(u16 value) {
    const u32 a = g_spu.transfer_addr;
    irq_test(a, 2);
    // The last halfword, at 0x7FFFE, still fits; the address then wraps to 0.
    if (a + 1u <= SPU_RAM_MASK) wr16(&g_spu_ram[a], value);
    g_spu.transfer_addr = (a + 2u) & SPU_RAM_MASK;
}

}  // namespace

extern "C" {

void spu_init(void) {
    platform_zero_static(g_spu_ram, sizeof g_spu_ram);
    std::memset(&g_spu, 0, sizeof g_spu);
    cd_clear_all();
    mixer_reset();
    // The voices were zeroed above, so none still names a bank when its memory goes.
    banks_free_all();
    spu_shadow_reset();
}

u32 spu_read(u32 addr) {
    spu_catch_up();
    if (addr >= kRegEnd && addr < kCurVolEnd) {
        // Four bytes per voice, left then right: 0x1F801E06 gives offset 6, voice 1, right side.
        const u32 off = (addr - kRegEnd) & ~1u;
        const u32 v = off >> 2;
        const u32 side = (off >> 1) & 1u;
        return static_cast<u16>(current_volume(g_spu.regs[v * 8u + side], g_spu.sweep_voice_env[v][side]));
    }
    if (addr < kBase || addr >= kRegEnd) return 0;
    // Eight halfwords per voice: 0x1F801C1C gives index 14, which is voice 1, register 6. The
    // shift drops the low bit of an odd address.
    const u32 i = (addr - kBase) >> 1;
    if (i < R_MAIN_VOL_L) {
        const u32 v = i >> 3;
        switch (i & 7u) {
            case VR_VOL_L:
            case VR_VOL_R: {
                const u16 reg = g_spu.regs[i];
                // In sweep mode the guest reads the moving level, otherwise the word it wrote.
                return (reg & 0x8000u) ? static_cast<u16>(g_spu.sweep_voice_env[v][i & 1u].level) : reg;
            }
            case VR_ADSR_VOL: return static_cast<u16>(g_spu.voices[v].env);
            default: return g_spu.regs[i];
        }
    }
    switch (i) {
        case R_MAIN_VOL_L:
        case R_MAIN_VOL_R: {
            const u16 reg = g_spu.regs[i];
            return (reg & 0x8000u) ? static_cast<u16>(g_spu.sweep_main_env[i - R_MAIN_VOL_L].level) : reg;
        }
        // Taken from the latch, so a guest write to this register does not alter what is read.
        case R_ENDX_LO: return g_spu.endx_latch & 0xFFFFu;
        case R_ENDX_HI: return (g_spu.endx_latch >> 16) & 0xFFu;
        case R_SPUSTAT: return spustat();
        case R_CUR_MAIN_L: return main_volume_now(0);
        case R_CUR_MAIN_R: return main_volume_now(1);
        default: return g_spu.regs[i];
    }
}

void spu_write(u32 addr, u32 value) {
    if (addr < kBase || addr >= kRegEnd) return;
    spu_catch_up();
    const u16 w = static_cast<u16>(value);
    audio_trace_event(1, static_cast<int>(addr), w);
    const u32 i = (addr - kBase) >> 1;
    // Must come before the switch: the interrupt tests below compare against the stored IRQ
    // address and SPUCNT.
    g_spu.regs[i] = w;
    if (i < R_MAIN_VOL_L) {
        const u32 v = i >> 3;
        switch (i & 7u) {
            case VR_VOL_L:
            case VR_VOL_R: volume_written(g_spu.sweep_voice_env[v][i & 1u], w); break;
            // Rounds down to a 16-byte ADPCM block: 0x0203 * 8 = 0x1018 becomes 0x1010.
            case VR_REPEAT: g_spu.voices[v].repeat_addr = (static_cast<u32>(w) * 8u) & 0x7FFF0u; break;
            default: break;
        }
        return;
    }
    switch (i) {
        case R_MAIN_VOL_L:
        case R_MAIN_VOL_R: volume_written(g_spu.sweep_main_env[i - R_MAIN_VOL_L], w); break;
        case R_KON_LO:
            g_spu.kon_latch = (g_spu.kon_latch & 0xFFFF0000u) | w;
            key_on_mask(w, 0);
            break;
        case R_KON_HI:
            g_spu.kon_latch = (g_spu.kon_latch & 0xFFFFu) | (static_cast<u32>(w) << 16);
            // Only voices 16-23 exist in this half; without the mask, higher bits would key on the
            // private voices from slot 24. The latch keeps all 16 bits.
            key_on_mask(w & 0xFFu, 16);
            break;
        case R_KOFF_LO:
            g_spu.koff_latch = (g_spu.koff_latch & 0xFFFF0000u) | w;
            key_off_mask(w, 0);
            break;
        case R_KOFF_HI:
            g_spu.koff_latch = (g_spu.koff_latch & 0xFFFFu) | (static_cast<u32>(w) << 16);
            key_off_mask(w & 0xFFu, 16);
            break;
        case R_MBASE: g_spu.rev_cur = static_cast<u32>(w) * 8u; break;
        case R_IRQ_ADDR: irq_test(g_spu.transfer_addr, 2); break;
        case R_TRANSFER_ADDR:
            g_spu.transfer_addr = static_cast<u32>(w) * 8u;
            // Compares the exact unit just written, and a flag that is still set holds back a
            // second interrupt.
            if ((g_spu.regs[R_SPUCNT] & CNT_IRQ_ENABLE) && g_spu.regs[R_IRQ_ADDR] == w && !g_spu.irq_flag) irq_raise(w);
            break;
        case R_FIFO: manual_transfer(w); break;
        case R_SPUCNT:
            // Enabling tests the current transfer address at once; disabling acknowledges a raised
            // interrupt.
            if (w & CNT_IRQ_ENABLE)
                irq_test(g_spu.transfer_addr, 2);
            else
                g_spu.irq_flag = 0;
            break;
        default: break;
    }
}

u32 spu_ctrl_read(void) { return g_spu.regs[R_SPUCNT]; }

// The low half goes to the lower address: 0x11223344 at 0x1000 stores 0x3344 there and 0x1122 at
// 0x1002.
void spu_dma_write(u32 word) {
    spu_catch_up();
    const u32 a = g_spu.transfer_addr;
    irq_test(a, 4);
    if (a + 3u <= SPU_RAM_MASK) {
        wr16(&g_spu_ram[a], static_cast<u16>(word));
        wr16(&g_spu_ram[a + 2u], static_cast<u16>(word >> 16));
    }
    g_spu.transfer_addr = (a + 4u) & SPU_RAM_MASK;
}

u32 spu_dma_read(void) {
    spu_catch_up();
    const u32 a = g_spu.transfer_addr;
    irq_test(a, 4);
    u32 word = 0;
    // A word that does not fit below the end of sound RAM reads as 0, and the address still
    // advances.
    if (a + 3u <= SPU_RAM_MASK) word = rd16(&g_spu_ram[a]) | (static_cast<u32>(rd16(&g_spu_ram[a + 2u])) << 16);
    g_spu.transfer_addr = (a + 4u) & SPU_RAM_MASK;
    return word;
}

// Each transfer finishes inside its call, so there is nothing to wait for.
int spu_dma_ready(void) { return 1; }

u8 *spu_get_ram(void) { return g_spu_ram; }
u8 *spu_get_ram_ptr(void) { return g_spu_ram; }
u32 spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

u32 spu_ram_peek(u32 addr, void *dst, u32 length) {
    // This check also keeps the subtraction below from wrapping. A peek neither catches the mixer
    // up nor tests the IRQ address.
    if (addr > SPU_RAM_MASK || !dst) return 0;
    const u32 n = length < SPU_RAM_BYTES - addr ? length : SPU_RAM_BYTES - addr;
    std::memcpy(dst, &g_spu_ram[addr], n);
    return n;
}

}  // extern "C"
