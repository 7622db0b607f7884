// Serial I/O port: pads and memory cards.
#pragma once
#include "core/types.h"

extern "C" {
// Moves the port on by n guest cycles (device service).
void sio_advance(u32 cycles);
}
