// The Vulkan renderer. It is not part of this build; its entry points keep their places for
// the start-up, present, save-state and screenshot paths and answer that nothing ran.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {
// 1 when the renderer took the window's context: never.
int vk_renderer_init_context(void *window);
void vk_renderer_shutdown(void);
// 1 when a picture was presented: never.
int vk_renderer_present_vram(int x, int y, int w, int h, int depth24);
int vk_renderer_present_wide(int w, int h);
void vk_renderer_present_cpu(const u16 *vram);
void vk_renderer_present_blank(void);
void vk_renderer_sync_cpu(u16 *vram);
void vk_renderer_restage_vram_after_savestate(void);
void vk_renderer_set_present_mode(int mode);
void vk_renderer_set_display_aspect(int w, int h);
// The renderer's timings as JSON: "[]" (none) and 2 when size is at least 3, else 0 and
// nothing written.
int vk_perf_json(char *buffer, size_t size);
}
