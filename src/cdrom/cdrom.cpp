// Inert until the CD-ROM controller is built: no command is ever in flight, registers read
// 0 and no interrupt is ever due.
#include "cdrom/cdrom.h"

extern "C" {
void cdrom_advance(u32) {}
u32 cdrom_read(u32) { return 0; }
void cdrom_write(u32, u32) {}
u32 cdrom_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
}
