// Until the backend registry is built no backend is active and the descriptor is zero.
#include "core/bios_backend.h"

extern "C" {
PSXBiosImage psx_bios_image = {};
}
