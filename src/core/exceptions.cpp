// Inert until exception delivery is built: no exception is ever being delivered.
#include "core/exceptions.h"

extern "C" int psx_get_in_exception(void) { return 0; }

extern "C" {
u32 dispatch_count = 0;
// Until delivery is built its only state is the check counter.
void psx_exception_delivery_reset(void) { dispatch_count = 0; }
}

// Until delivery is built a check point delivers nothing and no RFE escape is ever pending.
extern "C" {
void psx_check_interrupts(CPUState *) {}
void psx_check_interrupts_at(CPUState *, u32) {}
void psx_rfe_mark_escape(void) {}
void psx_rfe_escape_check(CPUState *) {}
void psx_restore_state_escape(void) {}
}
