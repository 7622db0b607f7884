// The controller sample peers exchange, its normalisation and how it reaches the pads.
#pragma once
#include "util/types.h"

extern "C" {
// One controller sample, 8 bytes: active-low PS1 button word, four analogue bytes (neutral
// 0x80), the SIO pad type (0 digital, 1 and 2 analogue, 3 neGcon) and a valid flag.
struct PsxNetPad {
    u16 buttons;
    u8 axes[4];
    u8 type;
    u8 valid;
};

// valid = 1; an unknown type becomes digital with centred axes; digital pads centre their
// axes; analogue axes inside 0x69..0x97 snap to 0x80 (a neGcon only its first axis).
void psx_netplay_normalize_pad(PsxNetPad *pad);
// Puts the sample on port 0 or 1 (others and a null pad are ignored): buttons, sticks or neGcon
// values, then a request for the pad type.
void psx_pad_apply_to_sio(int port, const PsxNetPad *pad);
}
static_assert(sizeof(PsxNetPad) == 8);
