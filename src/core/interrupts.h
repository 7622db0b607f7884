// Interrupt controller: raising lines into I_STAT and reflecting pending interrupts into
// the guest's Cause register.
#pragma once
#include "core/types.h"

extern "C" {
void psx_irq_set_cause_ptr(u32 *cause);
void psx_irq_raise(int line, int detail);
}
