// Inert until the SIO is built: nothing is transferred, so time changes nothing.
#include "devices/sio.h"

extern "C" void sio_advance(u32) {}
