// Inert until the interrupt controller is built: it only remembers the Cause pointer.
#include "core/interrupts.h"

namespace {
u32 *s_cause_ptr = nullptr;
}

extern "C" void psx_irq_set_cause_ptr(u32 *cause) { s_cause_ptr = cause; }
extern "C" void psx_irq_raise(int, int) {}
