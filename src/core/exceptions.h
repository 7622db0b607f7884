// Exception delivery into guest code.
#pragma once
#include "core/types.h"

extern "C" {
int psx_get_in_exception(void);
}
