// Interrupt controller. IP2 is a pure function of I_STAT, I_MASK and the previous Cause
// word; every writer of either register refreshes it so that generated code, the
// interpreter and the BIOS always read a current Cause. Bits 8 and 9 (software interrupts)
// belong to the guest and are never touched.
#include "core/bus/interrupts.h"

#include "core/bus/mmio.h"
#include "core/check/device_trace.h"
#include "core/cpu/exceptions.h"
#include "core/time/scheduled_events.h"

namespace {
u32 *s_cause_ptr = nullptr;
}

extern "C" {

u32 *psx_irq_refresh_cause_ip2(void) {
    if (u32 *cause = s_cause_ptr) {
        const u32 ip2 = (i_stat & i_mask & PSX_IRQ_LINE_MASK) != 0 ? PSX_CAUSE_IP2 : 0u;
        *cause = (*cause & ~PSX_CAUSE_IP2) | ip2;
    }
    return s_cause_ptr;
}

void psx_irq_set_cause_ptr(u32 *cause) {
    s_cause_ptr = cause;
    if (cause) psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(int line, int detail) {
    i_stat |= 1u << (static_cast<u32>(line) & 31u);
    psx_irq_refresh_cause_ip2();
    device_trace_note(line, detail);
}

void interrupts_init(void) {
    i_stat = 0;
    i_mask = 0;
    interrupts_reset_video_clock();
    psx_exception_delivery_reset();
    psx_irq_refresh_cause_ip2();
}
}
