#pragma once
#include <string>
#include <vector>

#include "util/types.h"

namespace hostdbl {
extern std::vector<std::string> g_calls;
extern int g_fast_forward;
extern u32 g_pad_buttons;
extern int g_accel;
// The argument of the frame's last psx_selfcheck_finish_frame (-1 before any).
extern int g_selfcheck_arm_block;
// Non-zero: the self-check answers that it is re-simulating.
extern int g_resim;
// Times the frame switched the multitap on.
extern int g_multitap_on;
// Times the OpenGL work of a frame was handed to the driver.
extern int g_gl_submits;
}  // namespace hostdbl
