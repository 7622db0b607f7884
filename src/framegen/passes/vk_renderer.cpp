// The Vulkan renderer's constant answers (see vk_renderer.h).
#include "framegen/passes/vk_renderer.h"

#include <cstring>

extern "C" {
int vk_renderer_init_context(void *) { return 0; }
void vk_renderer_shutdown(void) {}
int vk_renderer_present_vram(int, int, int, int, int) { return 0; }
int vk_renderer_present_wide(int, int) { return 0; }
void vk_renderer_present_cpu(const u16 *) {}
void vk_renderer_present_blank(void) {}
void vk_renderer_sync_cpu(u16 *) {}
void vk_renderer_restage_vram_after_savestate(void) {}
void vk_renderer_set_present_mode(int) {}
void vk_renderer_set_display_aspect(int, int) {}

int vk_perf_json(char *buffer, size_t size) {
    // Three bytes are needed for the two brackets and the terminating zero; with less room the
    // buffer is left untouched.
    if (!buffer || size < 3) return 0;
    // Copying 3 bytes includes the terminator, while the returned length of 2 leaves it out.
    std::memcpy(buffer, "[]", 3);
    return 2;
}
}
