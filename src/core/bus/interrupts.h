// Interrupt controller: raising lines into I_STAT and keeping the guest's Cause IP2 bit
// (bit 10) equal to "some line is pending and enabled". The registers themselves live
// beside the I/O routing (core/bus/mmio.h), which owns their guest write semantics.
#pragma once
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_IRQ_LINE_MASK = 0x7FFu,  // lines 0-10
    PSX_CAUSE_IP2 = 0x400u,
};

// Stores the Cause word's address (null before start-up) and, when set, refreshes IP2.
void psx_irq_set_cause_ptr(u32 *cause);
// Sets bit line (mod 32) of I_STAT, refreshes IP2 and notes the raise in the device trace;
// detail is the raising device's own value.
void psx_irq_raise(int line, int detail);
// Rewrites Cause IP2 from I_STAT AND I_MASK AND 0x7FF; returns the Cause pointer.
u32 *psx_irq_refresh_cause_ip2(void);
// Start-up: both registers 0, the video clock and the exception-delivery state reset.
void interrupts_init(void);
}
