// The guest machine without a window: built in start-up's order around one BIOS backend, with
// the BIOS image loaded into the bus and the CPU at the reset vector, ready for
// psx_scheduler_run. The launcher's headless run and the in-process BIOS tests use it.
#pragma once
#include <cstddef>

#include "core/bios/bios_backend.h"
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

// The registered backend whose image has this size and CRC-32 (a BIOS file is usable only
// when it is one of them); null when none is.
const PSXBiosBackend *headless_backend_for_image(const u8 *data, size_t size);

// Resets the context, loads the image at bios_path, initialises code guard, kernel bless,
// cycles, caches, the interrupt controller and the devices, and activates backend (native
// BIOS calls and boot skip off). cpu must outlive the run: the bus keeps pointers into it.
void headless_boot(CPUState *cpu, const char *bios_path, const PSXBiosBackend *backend);

// Puts the disc image at path (a sheet, a BIN the sheet of which is found, an ISO or a CHD) in
// the drive and, as start-up does for a game, hands the code guard the text of the boot EXE
// SYSTEM.CNF names, marks the game as started at its entry and puts the overlay floor at the end
// of its text. 0 (with a line on stderr) when the image cannot be mounted; a disc without a
// boot EXE is mounted and its code runs interpreted.
int headless_mount_disc(const char *path);

}  // extern "C"
