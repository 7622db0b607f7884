// Serial I/O port: pads and memory cards.
#pragma once
#include "core/types.h"

extern "C" {
// Moves the port on by n guest cycles (device service).
void sio_advance(u32 cycles);

// Register window 0x1F801040-0x1F80105F (physical addresses, 32-bit values).
u32 sio_read(u32 addr);
void sio_write(u32 addr, u32 value);
// Runs the pacing walk for that many cycles (when positive), then one legacy countdown step.
void sio_tick(s32 cycles);
// Cycles until the next pacing event; 0xFFFFFFFF for none or while I_MASK bit 7 is clear.
u32 sio_cycles_to_irq(u32 i_mask);
// Bytes exchanged so far: the progress counter of the vertical-blank hold.
u32 sio_get_seq(void);
// Non-zero while a memory-card exchange (live or parked) is not idle.
int sio_card_protocol_active(void);
// Told of every guest I_MASK write.
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
}
