// PNG dumps of published stereo pairs and their capture records (see pass_stereo.h).
#pragma once
#include "framegen/passes/pass_stereo.h"

// While dumps are armed: writes "<dir>/p<id>_left.png", "_right.png" and "_sbs.png" of the pair
// just published, appends its capture record (at most 100) and counts the dump down.
void stereo_dump_pair(const StereoPair &pair);
// Dumps off, capture records emptied.
void stereo_dump_reset();
