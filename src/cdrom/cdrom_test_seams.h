// Levers for the tests of cdrom/: readings of the CHD reader's work. The program never calls
// these; they are kept out of the subsystem's own headers, which declare only its interface.
#pragma once

#include "cdrom/chd_reader.h"

namespace PS1 {

// Process-wide counts of the work the reader did.
struct ChdCounters {
    u64 hunks_decoded = 0;       // hunks chd_read decoded (each call counts once)
    u64 ecc_frames_rebuilt = 0;  // frames whose sync and ECC were regenerated
};
ChdCounters chd_counters();

}  // namespace PS1
