// The path translated BIOS units include for the backend records (tools/recomp writes
// "core/bios_backend.h" into every registry file it emits). The header itself lives with the
// rest of the BIOS services.
#pragma once
#include "core/bios/bios_backend.h"
