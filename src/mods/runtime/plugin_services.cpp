// Services plugins call on the machine as a whole: guest calls (optionally in an uncharged
// window with a cycle budget), host and DMA writes into main RAM, SPU sample banks, private
// voices and sound-RAM uploads, and image loads into VRAM. Everything that changes the machine
// refuses inside the host-output scope.
#include <cstring>

#include "core/bus/bus.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/dispatch.h"
#include "core/time/cycles.h"
#include "devices/dma/dma.h"
#include "devices/spu/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/plugin_api/psx_mod_plugin.h"

namespace {

// Callers compare against this before masking with 0x1FFFFFFF, because the mask alone would fold
// higher addresses onto RAM: 0xC0000000 would become physical 0.
constexpr u32 kHighestGuestAddress = 0xBFFFFFFFu;

static_assert(sizeof(SpuVoiceRegs) == 16, "private voice parameters are a 16-byte record");

// Runs a guest function in the middle of whatever the CPU was doing: the four arguments go into
// registers 4 to 7, and the general registers, pc, hi and lo are put back afterwards. Anything
// else the callee changes, such as guest memory or the load-delay fields, stays changed. The stack
// pointer is not moved, so the callee builds its frame below the current one. cpu must not be
// null; the exported wrappers check that.
u32 call_guest(CPUState *cpu, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3) {
    u32 gpr[32];
    std::memcpy(gpr, cpu->gpr, sizeof gpr);
    const u32 pc = cpu->pc, hi = cpu->hi, lo = cpu->lo;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[31] = return_address;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, target, return_address);
    // The result register has to be read before the restore below overwrites it.
    const u32 result = cpu->gpr[2];
    std::memcpy(cpu->gpr, gpr, sizeof gpr);
    cpu->pc = pc;
    cpu->hi = hi;
    cpu->lo = lo;
    psx_snapshot_host_call_end();
    return result;
}

}  // namespace

extern "C" {

u32 psx_mod_call_guest(CPUState *cpu, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3) {
    if (cpu == nullptr || psx_mod_host_output_scope()) return 0;
    return call_guest(cpu, target, return_address, a0, a1, a2, a3);
}

// Makes the same call inside an uncharged cycle window. Both outputs are zeroed first, so they
// also read 0 when the call is refused. If the window does not open, the guest function still
// runs, as a plain call, and both outputs stay 0.
u32 psx_mod_call_guest_uncharged_counted(CPUState *cpu, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2,
                                         u32 a3, u32 budget, int *charged, u64 *counted) {
    if (charged) *charged = 0;
    if (counted) *counted = 0;
    if (cpu == nullptr || psx_mod_host_output_scope()) return 0;
    // call_guest does not save these load-delay and busy-until fields, so they are copied here,
    // before the window opens and the callee can alter them.
    u8 load_countdown[sizeof cpu->load_countdown];
    std::memcpy(load_countdown, cpu->load_countdown, sizeof load_countdown);
    const u8 load_slot = cpu->load_slot, load_prev = cpu->load_prev, load_pending = cpu->load_pending;
    const u32 load_latency = cpu->load_latency;
    const u64 muldiv = cpu->muldiv_busy_until, gte = cpu->gte_busy_until;
    PSXCycleFreezeState save{};
    const bool opened = psx_cycle_uncharged_begin(&save, budget) != 0;
    const u32 result = call_guest(cpu, target, return_address, a0, a1, a2, a3);
    if (opened) {
        // The count is taken while the window is still open, before the end call closes it.
        if (counted) *counted = psx_cycle_uncharged_counted();
        // A nonzero end puts the timing fields back as they were before the call. On zero they
        // stay as the callee left them, and the caller learns of it through charged.
        if (psx_cycle_uncharged_end(&save) != 0) {
            std::memcpy(cpu->load_countdown, load_countdown, sizeof load_countdown);
            cpu->load_slot = load_slot;
            cpu->load_prev = load_prev;
            cpu->load_pending = load_pending;
            cpu->load_latency = load_latency;
            cpu->muldiv_busy_until = muldiv;
            cpu->gte_busy_until = gte;
        } else if (charged) {
            *charged = 1;
        }
    }
    return result;
}

u32 psx_mod_call_guest_uncharged(CPUState *cpu, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                 u32 budget, int *charged) {
    return psx_mod_call_guest_uncharged_counted(cpu, target, return_address, a0, a1, a2, a3, budget, charged, nullptr);
}

// Copies bytes up to word alignment, then whole words, then the rest. Six bytes to 0x80010003
// become one byte there, one word at 0x80010004 and one byte at 0x80010008. A size of 0 succeeds,
// even with null data, if the address lies in RAM.
int psx_mod_host_write_ram(u32 address, const u8 *data, u32 size) {
    if (psx_mod_host_output_scope() || (data == nullptr && size != 0) || address > kHighestGuestAddress) return 0;
    const u32 phys = address & 0x1FFFFFFFu;
    // Subtracting from the RAM size, after phys is known to be below it, avoids the overflow that
    // phys + size could have.
    if (phys >= g_psx_ram_size || size > g_psx_ram_size - phys) return 0;
    u32 at = address, i = 0;
    for (; i < size && (at & 3u) != 0; ++i, ++at) psx_host_write_byte(at, data[i]);
    for (; size - i >= 4; i += 4, at += 4) {
        u32 word;
        // data + i may be unaligned for the host, so the word is copied rather than read through a
        // cast pointer.
        std::memcpy(&word, data + i, 4);
        psx_host_write_word(at, word);
    }
    for (; i < size; ++i, ++at) psx_host_write_byte(at, data[i]);
    return 1;
}

int psx_mod_dma_write_ram(u32 address, const void *data, u32 size, int tag) {
    if (psx_mod_host_output_scope() || address > kHighestGuestAddress) return 0;
    // Only the scope and the address ceiling are checked here; data, size and tag are passed on as
    // given.
    return dma_host_cdrom_write(address, data, size, tag);
}

// Negative bank, voice and mode numbers become large unsigned ones, which the SPU refuses.
int psx_mod_spu_sample_bank(int bank, const void *adpcm, u32 size) {
    if (psx_mod_host_output_scope()) return 0;
    return spu_register_sample_bank(static_cast<u32>(bank), adpcm, size);
}

int psx_mod_spu_bind_voice_bank(int voice, int bank) {
    if (psx_mod_host_output_scope()) return 0;
    return spu_bind_next_voice_bank(static_cast<u32>(voice), static_cast<u32>(bank));
}

int psx_mod_spu_private_voice_play(int voice, int bank, const SpuVoiceRegs *params, int mode) {
    if (psx_mod_host_output_scope()) return 0;
    return spu_private_voice_play(static_cast<u32>(voice), static_cast<u32>(bank), params, static_cast<u32>(mode));
}

void psx_mod_spu_private_voice_stop(u32 voice_mask) {
    if (!psx_mod_host_output_scope()) spu_private_voice_stop(voice_mask);
}

int psx_mod_spu_private_voice_volume(int voice, int left, int right) {
    if (psx_mod_host_output_scope()) return 0;
    // Volumes keep their low 16 bits, so -1 is passed as 0xFFFF.
    return spu_private_voice_volume(static_cast<u32>(voice), static_cast<u16>(left), static_cast<u16>(right));
}

u32 psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(u32 spu_address, u32 guest_address, u32 size, int stop_transfer) {
    if (psx_mod_host_output_scope() || guest_address % 4 != 0 || spu_address % 8 != 0 || size > 0x80000u ||
        size % 4 != 0 || spu_address > 0x7FFFFu || guest_address > kHighestGuestAddress)
        return 0;
    const u32 phys = guest_address & 0x1FFFFFFFu;
    if (phys >= g_psx_ram_size || size > g_psx_ram_size - phys) return 0;
    // The transfer address wraps at the end of sound RAM as on the console, so an upload that
    // runs past 0x7FFFF continues at 0.
    psx_host_write_half(0x1F801DA6u, spu_address / 8);
    // The mask clears bits 4 and 5, the transfer mode. ctrl therefore holds the stopped state,
    // which is written back at the end if stop_transfer is set; OR-ing in 0x20 selects DMA write.
    const u32 ctrl = spu_ctrl_read() & 0xFFCFu;
    psx_host_write_half(0x1F801DAAu, ctrl | 0x20u);
    for (u32 i = 0; i < size; i += 4) spu_dma_write(psx_mod_read_word(guest_address + i));
    if (stop_transfer) psx_host_write_half(0x1F801DAAu, ctrl);
    return 1;
}

int psx_mod_psyq_load_image(u32 x, u32 y, u32 width, u32 height, u32 guest_address) {
    // Subtracting 1 from an unsigned width or height makes 0 wrap to a huge value, so one
    // comparison refuses both 0 and anything above the limit.
    if (psx_mod_host_output_scope() || guest_address % 4 != 0 || guest_address > kHighestGuestAddress || x >= 1024 ||
        width - 1 >= 1024 || y >= 512 || height - 1 >= 512)
        return 0;
    const u32 phys = guest_address & 0x1FFFFFFCu;
    // Two 16-bit pixels share a word and an odd count rounds up: 3 by 3 is 9 pixels, so 5 words
    // are read and sent. The size limits above keep the product from overflowing.
    const u32 pixels = width * height, words = (pixels + 1) / 2;
    if (phys >= g_psx_ram_size || words > (g_psx_ram_size - phys) / 4) return 0;
    gpu_set_gp0_source(guest_address);
    gpu_write_gp1(0x04000000u);  // DMA direction off
    gpu_write_gp0(0x01000000u);  // clear the texture cache
    gpu_write_gp0(0xA0000000u);  // copy a rectangle from the CPU into VRAM
    gpu_write_gp0(x | (y << 16));
    gpu_write_gp0(width | (height << 16));
    for (u32 i = 0; i < words; ++i) {
        // The source address is updated before each word, so it matches the word being sent.
        gpu_set_gp0_source(guest_address + 4 * i);
        gpu_write_gp0(psx_mod_read_word(guest_address + 4 * i));
    }
    if (pixels > 30) gpu_write_gp1(0x04000002u);  // DMA direction: CPU to GP0
    return 1;
}

}  // extern "C"
