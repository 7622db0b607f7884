// CD-ROM controller.
#pragma once
#include "core/types.h"

extern "C" {
// Moves the drive on by n guest cycles (device service).
void cdrom_advance(u32 cycles);
}
