// Widescreen is not built yet: it is off, no arena is set, no packet is tagged and there is
// no per-scene state to clear.
#include "widescreen/gpu_hooks.h"

extern "C" {
s32 ws_mode = 0;
u32 g_bg2d_host_base = 0;
u32 g_bg2d_host_size = 0;

u32 ws_bg2d_host_packet(void) { return 0; }
int gpu_ws_present_native_43(void) { return 0; }
int ws_tagged_world_primitive(void) { return 0; }
void gpu_ws_reset_scene_state(void) {}
void gpu_ws_reset_tag_tables(void) {}
void gpu_ws_reset_caches(void) {}
}
