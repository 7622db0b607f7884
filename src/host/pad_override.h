// The diagnostic pad words that replace the player's input: the self-check's mash word applied
// to slot 0 (the D-pad also steers the left stick in analogue mode), and the words PSX_HOLD_PADS
// holds on slot 0 and slot 1 every frame.
#pragma once
#include "util/types.h"

extern "C" {
void apply_input_override_to_sio(int word);
// The number of words PSX_HOLD_PADS gives (0, 1 or 2), read once ("%x,%x": slot 0, then slot 1).
int env_pad_hold_count(void);
// The word slot will hold once PSX_HOLD_PADS is applied: the held word where the switch covers
// the slot, else word. Whatever notes a slot's input to the self-check notes this word, the one
// the guest reads.
u16 env_pad_hold_word(int slot, u16 word);
}
