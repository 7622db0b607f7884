// A diagnostic pad word applied to slot 0 in place of the player's input (the self-check's
// mash word): the D-pad also steers the left stick in analogue mode.
#pragma once
#include "core/util/types.h"

extern "C" {
void apply_input_override_to_sio(int word);
}
