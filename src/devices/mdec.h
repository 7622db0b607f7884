// MDEC: the macroblock decoder.
#pragma once
#include "core/types.h"

extern "C" {
// 0x1F801820 is the data register (command and parameter writes, decoded output reads);
// 0x1F801824 is the control register on write and the status register on read.
u32 mdec_read(u32 addr);
void mdec_write(u32 addr, u32 value);
}
