// Until the arena allocator is built both arenas stay empty, so the bus never decodes them.
#include "core/mod_arenas.h"

#include <memory>

namespace {
u8 s_mod_memory[PSX_MOD_MEMORY_BYTES];
std::unique_ptr<u8[]> s_mod_gpu_dma_memory;
}  // namespace

extern "C" {
u32 mod_memory_used = 0;
u32 mod_gpu_dma_memory_used = 0;

u8 *psx_mod_memory_ptr(void) { return s_mod_memory; }
u8 *psx_mod_gpu_dma_memory_ptr(void) {
    if (!s_mod_gpu_dma_memory) s_mod_gpu_dma_memory = std::make_unique<u8[]>(PSX_MOD_GPU_DMA_BYTES);
    return s_mod_gpu_dma_memory.get();
}
void render_pass_mod_arena_journal(int, u32, u32) {}
}
