// Inert until exception delivery is built: no exception is ever being delivered.
#include "core/exceptions.h"

extern "C" int psx_get_in_exception(void) { return 0; }
