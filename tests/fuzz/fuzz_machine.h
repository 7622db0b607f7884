// The headless machine the state targets load into, made as start-up makes one on a ROM of
// jump stubs. The seed maker builds the same machine, so its save states and device blocks
// pass the checks that compare them with the machine (sizes, BIOS checksum, entry).
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

namespace qmfuzz {

// The BIOS checksum and entry the containers are written and read with.
constexpr u32 kStateBios = 0x1234ABCDu;
constexpr u32 kStateEntry = 0x80010000u;

// Made on the first call; the same context afterwards.
CPUState &machine();

}  // namespace qmfuzz
