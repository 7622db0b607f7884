// The two mod arenas outside main RAM: the mod arena at physical 0x1F000000 and the
// GPU-DMA arena at physical 0x00800000. Both are bump allocators that only grow; their host
// storage is not touched before the first allocation.
#pragma once
#include "util/types.h"

extern "C" {
enum : u32 {
    PSX_MOD_MEMORY_PHYS = 0x1F000000u,
    PSX_MOD_MEMORY_BYTES = 1048576u,
    PSX_MOD_GPU_DMA_PHYS = 0x00800000u,
    PSX_MOD_GPU_DMA_BYTES = 8388608u,
    PSX_MOD_ARENA_PAGE = 4096u,
    PSX_MOD_SNAPSHOT_VERSION = 1u,
    PSX_MOD_SNAPSHOT_TAG = 0x00800000u,
};

extern u32 mod_memory_used;
extern u32 mod_gpu_dma_memory_used;
extern u64 g_render_pass_mod_pages;  // arena pages saved by render passes since start
// Host storage of the arenas; the GPU-DMA arena is allocated on first use (null when it
// cannot be).
u8 *psx_mod_memory_ptr(void);
u8 *psx_mod_gpu_dma_memory_ptr(void);

// Bump allocation: len bytes at a multiple of align (0 counts as 1; at most 4,096 and a power
// of two), zeroed. The mod arena hands out 0x9F000000 | offset, the GPU-DMA arena
// 0x80800000 + offset. 0 = refused, nothing changed.
u32 psx_mod_memory_alloc(u32 len, u32 align);
u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align);

// Saves the 4 KiB pages that a render-pass store of len bytes at arena offset off touches,
// so that the pass can be rolled back. arena 0 = mod arena, 1 = GPU-DMA arena. 0 when the
// journal could not grow: the store must then be abandoned.
int render_pass_mod_arena_journal(int arena, u32 off, u32 len);
// Puts every page the pass saved back as it was when the pass first touched it.
void render_pass_mod_arenas_rollback(void);
// FNV-1a (with its own start value) over the used parts of both arenas.
u64 render_pass_mod_arenas_hash(void);

// Stable word-aligned key of the memory a GPU packet came from: an address inside the used
// part of the GPU-DMA arena keeps its arena address, anything else folds into main RAM.
u32 psx_gpu_packet_key(u32 addr);
// The address the GPU linked-list walk uses for a node: a word inside the used part of the
// GPU-DMA arena keeps its arena address, anything else is masked into main RAM.
u32 psx_mod_gpu_dma_resolve_address(u32 addr);
// 1 when [addr, addr + len) lies inside the used part of the GPU-DMA arena (len > 0).
int psx_mod_gpu_dma_memory_contains(u32 addr, u32 len);

// Save-state section: version, tag, both used sizes, then both arenas' used bytes. Empty
// arenas give no section (size and cookie 0). A state only loads into a run whose mods
// allocated exactly the same amounts.
u32 psx_mod_memory_snapshot_bytes(void);
u32 psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(void *buf);
int psx_mod_memory_snapshot_validate(const void *buf, u32 size);
int psx_mod_memory_snapshot_read(const void *buf, u32 size);
}
