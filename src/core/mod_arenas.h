// The two mod arenas outside main RAM: the mod arena at physical 0x1F000000 and the
// GPU-DMA arena at physical 0x00800000. Both are bump allocators that only grow.
#pragma once
#include "core/types.h"

extern "C" {
enum : u32 {
    PSX_MOD_MEMORY_PHYS = 0x1F000000u,
    PSX_MOD_MEMORY_BYTES = 1048576u,
    PSX_MOD_GPU_DMA_PHYS = 0x00800000u,
    PSX_MOD_GPU_DMA_BYTES = 8388608u,
};

extern u32 mod_memory_used;
extern u32 mod_gpu_dma_memory_used;
// Host storage of the arenas; the GPU-DMA arena is allocated on first use.
u8 *psx_mod_memory_ptr(void);
u8 *psx_mod_gpu_dma_memory_ptr(void);
// Saves the 4 KiB pages that a render-pass store of len bytes at arena offset off touches,
// so that the pass can be rolled back. arena 0 = mod arena, 1 = GPU-DMA arena.
void render_pass_mod_arena_journal(int arena, u32 off, u32 len);

// Stable word-aligned key of the memory a GPU packet came from: an address inside the used
// part of the GPU-DMA arena keeps its arena address, anything else folds into main RAM.
u32 psx_gpu_packet_key(u32 addr);
// The address the GPU linked-list walk uses for a node: a word inside the used part of the
// GPU-DMA arena keeps its arena address, anything else is masked into main RAM.
u32 psx_mod_gpu_dma_resolve_address(u32 addr);
}
