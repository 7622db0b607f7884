// Error correction of raw CD-ROM data sectors: the Reed-Solomon P and Q parity (CIRC layer
// above the frame level) that Mode 1 and Mode 2 Form 1 sectors carry in bytes 2076-2351.
#pragma once
#include "util/types.h"

namespace PS1 {

// The 12-byte sync pattern that opens every raw data sector: 00, ten FF, 00.
extern const u8 kCdSyncPattern[12];

// Recomputes P (bytes 2076-2247) and Q (bytes 2248-2351) of a 2,352-byte sector over bytes 12
// onwards. A Mode 2 sector (byte 15 = 2) is computed with its header bytes 12-15 taken as
// zero, as the Form 1 format defines; they are left as they were.
void cd_sector_rebuild_ecc(u8 *sector);

}  // namespace PS1
