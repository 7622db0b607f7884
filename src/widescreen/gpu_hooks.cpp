// The 2D-background host arena; nothing in the system sets it, so no packet is a host packet.
#include "widescreen/gpu_hooks.h"

extern "C" {
u32 g_bg2d_host_base = 0;
u32 g_bg2d_host_size = 0;
}
