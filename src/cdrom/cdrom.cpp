// Inert until the CD-ROM controller is built: no command is ever in flight.
#include "cdrom/cdrom.h"

extern "C" void cdrom_advance(u32) {}
