// One controller sample as the pads and the netplay layer exchange it, and its application to
// the serial port's two pad slots.
#pragma once
#include "core/util/types.h"

extern "C" {

// Button word (active low), four analogue bytes (0x80 centred; lx, ly, rx, ry, or for a
// NeGcon the twist and three analogue values), pad type (0 digital, 1 analogue, 2 JogCon,
// 3 NeGcon) and a valid flag.
struct PsxNetPad {
    u16 buttons;
    u8 analog[4];
    u8 type;
    u8 valid;
};
static_assert(sizeof(PsxNetPad) == 8, "PsxNetPad is 8 bytes");

// Applies a pad to slot 0 or 1 (other slots and a null pad are ignored).
void psx_pad_apply_to_sio(unsigned slot, const PsxNetPad *pad);
}
