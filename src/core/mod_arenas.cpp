// Until the arena allocator is built both arenas stay empty, so the bus never decodes them.
#include "core/mod_arenas.h"

#include <memory>

#include "core/bus.h"

namespace {
u8 s_mod_memory[PSX_MOD_MEMORY_BYTES];
std::unique_ptr<u8[]> s_mod_gpu_dma_memory;
}  // namespace

extern "C" {
u32 mod_memory_used = 0;
u32 mod_gpu_dma_memory_used = 0;

u8 *psx_mod_memory_ptr(void) { return s_mod_memory; }
u8 *psx_mod_gpu_dma_memory_ptr(void) {
    // The first call allocates the full 8 MiB, zero-filled by make_unique; later calls return the
    // same block.
    if (!s_mod_gpu_dma_memory) s_mod_gpu_dma_memory = std::make_unique<u8[]>(PSX_MOD_GPU_DMA_BYTES);
    return s_mod_gpu_dma_memory.get();
}
void render_pass_mod_arena_journal(int, u32, u32) {}

u32 psx_gpu_packet_key(u32 addr) {
    if ((addr & 0x1F800000u) == PSX_MOD_GPU_DMA_PHYS && mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_BYTES) {
        const u32 off = (addr & 0xFFFFFCu) - PSX_MOD_GPU_DMA_PHYS;
        // Testing off first keeps the unsigned subtraction from wrapping. With 16 bytes used,
        // 0x80800008 gives off 8 and key 0x00800008, while 0x80800010 leaves 0 bytes and folds
        // into RAM.
        if (off <= mod_gpu_dma_memory_used && mod_gpu_dma_memory_used - off >= 4) return addr & 0xFFFFFCu;
    }
    return addr & g_psx_ram_mask & 0x7FFFFCu;
}

u32 psx_mod_gpu_dma_resolve_address(u32 addr) {
    // Bit 23 alone selects the arena, so 0x01800000 can resolve to it here, though
    // psx_gpu_packet_key folds that address into RAM.
    if (addr & 0x800000u) {
        const u32 off = (addr & 0xFFFFFCu) - PSX_MOD_GPU_DMA_PHYS;
        if (static_cast<u64>(off) + 4u <= mod_gpu_dma_memory_used) return addr & 0xFFFFFCu;
    }
    return addr & g_psx_ram_mask & 0x7FFFFCu;
}
}
