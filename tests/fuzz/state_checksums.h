// The checksums in front of two readers, recomputed after a mutation so a target reaches what
// lies behind them, or checked so the checksum target can tell whether a reader had to refuse.
// Written from the file layouts, not with the readers' code.
#pragma once
#include "fuzz_support.h"
#include "mods/resident/resident_pack.h"

namespace qmfuzz {

// ".pst" save states: a version 9 container ends with section 31 holding the CRC-32 of every
// byte before that section's header. Sets it when the sections lie as a reader walks them;
// leaves other bytes alone.
void fix_savestate_integrity(Bytes &state);
// False only for a version 9 container whose sections lie as a reader walks them and whose
// integrity section is present but holds the wrong CRC (or is missing or malformed).
bool savestate_integrity_holds(const Bytes &state);

// ".pack" resident packs: each blob's SHA-256 in its record, and the SHA-256 of the header and
// tables after them. Sets both when the header's counts and size fit the file.
void fix_resident_digests(Bytes &pack);
// False when the header's counts and size fit the file and a digest is wrong.
bool resident_digests_hold(const Bytes &pack);

// Writes the pack as path and reads it as a preparation reads its cached pack, for the key and
// file count the pack's own header names (at least 64 bytes).
bool read_resident_pack(const Bytes &pack, const std::filesystem::path &path, PSXResidentPack &out);

}  // namespace qmfuzz
