// Recording doubles of the device advances: each call appends one letter to a log
// (S sio, C cdrom, D dma, T timers, I interrupts, P SPU sample events, E scheduled events)
// and any advance by other than one cycle is counted.
#pragma once
#include <string>

#include "util/types.h"

namespace device_recorder {
void clear();
const std::string &log();
u64 multi_cycle_advances();
}  // namespace device_recorder
