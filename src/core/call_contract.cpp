// Inert until compiled entry from the interpreter is built: no call unit is ever open.
#include "core/call_contract.h"

extern "C" {
s32 g_call_unit_depth = 0;
}
