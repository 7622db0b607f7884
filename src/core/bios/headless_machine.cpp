/*
 * Builds a stub ROM and an interpreter-only backend, starts the machine and puts an EXE into its
 * RAM. The ROM and the backend come first, then the boot brings up CPU state, bus and devices. The
 * EXE is placed last, because the boot resets the CPU state whose registers that step sets. Both
 * dispatch functions work on one shared, empty layout.
 */
#include "core/bios/headless_machine.h"

#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/io_devices.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/kernel_bless.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "core/time/pipeline.h"
#include "core/time/scheduled_events.h"

namespace {

constexpr u32 kDefaultStack = 0x801FFF00u;

PSXDispatchLayout s_layout = {nullptr, 0, 0, 0, 0, 0, 0, 0};

void headless_dispatch(CPUState *cpu, u32 target) { psx_dispatch_loop(&s_layout, cpu, target, 0); }
void headless_dispatch_call(CPUState *cpu, u32 target, u32 ret) { psx_dispatch_loop(&s_layout, cpu, target, ret); }

const PSXBiosImage kImage = {0, 0, 0, 0, 0, PSX_BIOS_ROM_BYTES, 0, 0,
                             "0000000000000000000000000000000000000000000000000000000000000000", "HEADLESS", 0};
const PSXBiosBackend kBackend = {&kImage, headless_dispatch, headless_dispatch_call, nullptr, 0, nullptr, 0};

// Writes three words in little-endian order: for target 0x80000080 they are 0x3C088000, 0x35080080
// and 0x01000008. ORI does not sign-extend, so the upper half needs no carry correction. The word
// after them is the jump's delay slot and must be zero (a NOP), which is why the ROM is cleared
// first.
void put_stub(u8 *rom, u32 off, u32 target) {
    const u32 words[3] = {0x3C080000u | (target >> 16), 0x35080000u | (target & 0xFFFFu), 0x01000008u};
    for (u32 i = 0; i < 3; ++i)
        for (u32 k = 0; k < 4; ++k) rom[off + 4 * i + k] = static_cast<u8>(words[i] >> (8 * k));
}

// The physical RAM offset of a range that lies wholly inside main RAM, or -1. Only the RAM
// window and its mirrors count: an address elsewhere (the scratchpad, say) is refused rather
// than folded into RAM.
s64 ram_range(u32 addr, u32 bytes) {
    constexpr u32 kRamWindowEnd = 0x00800000u;
    if ((addr & 0x1FFFFFFFu) >= kRamWindowEnd) return -1;
    const u32 ram = memory_get_ram_bytes();
    // Needs a RAM size that is a power of two: with 2 MiB, 0x80210000 gives 0x10000.
    const u32 base = addr & (ram - 1u);
    // The length is tested first so that ram - bytes cannot wrap.
    if (bytes > ram || base > ram - bytes) return -1;
    return base;
}

}  // namespace

extern "C" {

void psx_headless_stub_rom(u8 *rom, u32 reset_target) {
    std::memset(rom, 0, PSX_BIOS_ROM_BYTES);
    put_stub(rom, 0x180, PSX_HEADLESS_RAM_VECTOR);
    if (reset_target != 0) put_stub(rom, 0, reset_target);
}

void psx_headless_machine_reset(CPUState *) {
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    psx_video_timing_set_pal(0);
    // Start-up's device order; the Cause pointer is the binding's (psx_cpu_state_bind).
    g_psx_io.gpu.init();
    g_psx_io.dma.init();
    g_psx_io.mdec.init();
    g_psx_io.timers.init();
    interrupts_init();
    g_psx_io.sio.init();
    g_psx_io.spu.init();
    g_psx_io.cdrom.init(nullptr);
    psx_devices_recompute_deadline();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
}

void psx_headless_machine_boot(CPUState *cpu, const char *rom_path, const PSXBiosBackend *backend) {
    psx_cpu_state_reset_for_boot(cpu);
    memory_init(rom_path);
    psx_cpu_state_bind(cpu, memory_get_bios_checksum(), 0);
    psx_headless_machine_reset(cpu);
    psx_bios_activate(backend);
}

const PSXBiosBackend *psx_headless_backend(void) { return &kBackend; }

int psx_headless_place_exe(CPUState *cpu, const PSXHeadlessExe *exe, int from_reset) {
    const s64 text = ram_range(exe->load, exe->bytes);
    const s64 bss = ram_range(exe->bss, exe->bss_size);
    // Both ranges are judged before the first write, so a refusal leaves RAM and registers as they
    // were. The BSS address counts only when there is a BSS to clear.
    if (text < 0 || (exe->bss_size != 0 && bss < 0)) return 0;
    u8 *ram = memory_get_ram_ptr();
    if (exe->bytes != 0) std::memcpy(ram + text, exe->payload, exe->bytes);
    if (exe->bss_size != 0) std::memset(ram + bss, 0, exe->bss_size);
    dirty_ram_mark_executable_range(static_cast<u32>(text), exe->bytes);
    cpu->gpr[29] = exe->stack != 0 ? exe->stack + exe->stack_offset : kDefaultStack;
    cpu->gpr[28] = exe->gp;
    cpu->gpr[31] = 0;
    cpu->pc = from_reset ? PSX_HEADLESS_RESET_VECTOR : exe->entry;
    return 1;
}
}
