#pragma once
#include <string>
#include <vector>

#include "core/util/types.h"

namespace hostdbl {
extern std::vector<std::string> g_calls;
extern int g_fast_forward;
extern u32 g_pad_buttons;
extern int g_accel;
}  // namespace hostdbl
