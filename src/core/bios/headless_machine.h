// A headless machine: the guest test harness, the headless-run tool and the host's headless
// boot start it the same way (psx_headless_machine_boot), around a real BIOS image or a ROM of
// jump stubs that lets a PS-X EXE run on our own machine model without a BIOS of the game.
#pragma once
#include "core/bios/bios_backend.h"
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_HEADLESS_RAM_VECTOR = 0x80000080u,
    PSX_HEADLESS_RESET_VECTOR = 0xBFC00000u,
};

// Fills a ROM image of PSX_BIOS_ROM_BYTES with zeros except LUI t0 / ORI t0 / JR t0 stubs: one
// at offset 0x180 leading to the RAM exception vector and, when reset_target is not 0, one at
// offset 0 leading there.
void psx_headless_stub_rom(u8 *rom, u32 reset_target);

// After memory_init and psx_cpu_state_bind (which points the interrupt controller at cpu's
// CAUSE), in start-up's order: code guard, kernel bless, cycles and cache, NTSC timing, the
// GPU, DMA, MDEC, timers, the interrupt controller, SIO, SPU and CD-ROM, then the device
// deadline and an empty dispatcher nesting. The renderer chosen with
// gr_set_backend beforehand is the one the GPU initialises.
void psx_headless_machine_reset(CPUState *cpu);

// The whole start-up: resets cpu, loads the ROM image at rom_path into the bus (the process
// ends when it is unusable), binds cpu, resets the machine as above and activates backend.
// cpu must outlive the run: the bus and the interrupt controller keep pointers into it.
void psx_headless_machine_boot(CPUState *cpu, const char *rom_path, const PSXBiosBackend *backend);

// A backend without a table: every target runs through the interpreter.
const PSXBiosBackend *psx_headless_backend(void);

// The parts of a PS-X EXE a loader needs.
struct PSXHeadlessExe {
    u32 entry, gp, load, bss, bss_size, stack, stack_offset;
    const u8 *payload;
    u32 bytes;
};
// Copies the payload into RAM and marks it executable, clears the BSS, sets sp (stack base
// plus offset, or 0x801FFF00 without one), gp, ra = 0 and pc = entry, or the reset vector
// with from_reset. 0 (and nothing changed) when the payload or BSS would leave main RAM.
int psx_headless_place_exe(CPUState *cpu, const PSXHeadlessExe *exe, int from_reset);
}
