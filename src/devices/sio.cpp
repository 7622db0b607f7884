// Inert until the SIO is built: nothing is transferred, so time changes nothing, registers
// read 0 and no event is ever due.
#include "devices/sio.h"

extern "C" {
void sio_advance(u32) {}
u32 sio_read(u32) { return 0; }
void sio_write(u32, u32) {}
void sio_tick(s32) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
u32 sio_get_seq(void) { return 0; }
int sio_card_protocol_active(void) { return 0; }
void sio_card_handoff_on_imask(u32, u32) {}
}
