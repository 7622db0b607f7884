/*
 * Hands out zeroed guest memory from two growing arenas and lets its contents be rolled back,
 * hashed and saved. Allocation moves a used size forward, and the address checks, the hash and the
 * snapshot take that size as the arena's end. A render pass must journal a page before it first
 * changes it; the rollback then copies the saved pages back, and a snapshot read during a pass
 * goes through the same journal. The GPU-DMA storage is created on demand, so code with nothing to
 * read there avoids asking for it.
 */
#include "core/bios/mod_arenas.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/bus/bus.h"
#include "core/time/cycles.h"

namespace {

constexpr u32 k_mod_pages = PSX_MOD_MEMORY_BYTES / PSX_MOD_ARENA_PAGE;        // 256
constexpr u32 k_gpu_pages = PSX_MOD_GPU_DMA_BYTES / PSX_MOD_ARENA_PAGE;       // 2,048
// One bit per page of both arenas: bits 0 to 255 are the mod arena's, 256 to 2,303 the GPU-DMA
// arena's.
constexpr u32 k_journal_bits = k_mod_pages + k_gpu_pages;                     // 2,304
constexpr u32 k_snapshot_header = 16;

// Zero-initialised storage: its pages stay untouched (and unbacked) until an allocation
// zeroes the part it hands out.
u8 s_mod_memory[PSX_MOD_MEMORY_BYTES];
// calloc hands out zero pages the system maps only when they are touched.
struct FreeBytes {
    void operator()(u8 *p) const { std::free(p); }
};
std::unique_ptr<u8, FreeBytes> s_mod_gpu_dma_memory;

struct JournalRecord {
    u8 *page;
    u32 bit;
    u8 bytes[PSX_MOD_ARENA_PAGE];
};
// Grown with realloc so that a failed growth is an answer rather than an exception; the
// storage is kept from pass to pass.
JournalRecord *s_rp_mod_log = nullptr;
u32 s_rp_mod_n = 0;
u32 s_rp_mod_cap = 0;
u32 s_rp_mod_bits[k_journal_bits / 32];

void put_le32(u8 *p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
u32 get_le32(const u8 *p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

// Rounds the used size up to the alignment and returns that offset: with used 5, len 10 and align
// 16 it gives 16 and leaves used at 26. Offset 0 is a valid answer, hence 0xFFFFFFFF for a
// refusal. The guest bases are multiples of the page size, so an aligned offset gives an equally
// aligned address.
u32 bump(u8 *arena, u32 capacity, u32 *used, u32 len, u32 align) {
    if (len == 0) return 0xFFFFFFFFu;
    if (align == 0) align = 1;
    if (align > PSX_MOD_ARENA_PAGE || (align & (align - 1)) != 0) return 0xFFFFFFFFu;
    const u64 off = (static_cast<u64>(*used) + align - 1) & ~static_cast<u64>(align - 1);
    if (off > capacity || len > capacity - off) return 0xFFFFFFFFu;
    std::memset(arena + off, 0, len);
    *used = static_cast<u32>(off) + len;
    return static_cast<u32>(off);
}

// Saves one page unless this pass saved it already. 0 when the journal could not grow.
int journal_page(u8 *page, u32 bit) {
    u32 &word = s_rp_mod_bits[bit / 32];
    const u32 mask = 1u << (bit % 32);
    if (word & mask) return 1;
    if (s_rp_mod_n == s_rp_mod_cap) {
        const u32 cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
        // A failed realloc leaves the old block in place, so the pages saved so far can still be
        // rolled back.
        void *grown = std::realloc(s_rp_mod_log, sizeof(JournalRecord) * cap);
        if (!grown) return 0;
        s_rp_mod_log = static_cast<JournalRecord *>(grown);
        s_rp_mod_cap = cap;
    }
    // Marked only once there is room for the record; a page marked without one would be skipped by
    // later calls and not restored.
    word |= mask;
    JournalRecord &r = s_rp_mod_log[s_rp_mod_n++];
    r.page = page;
    r.bit = bit;
    std::memcpy(r.bytes, page, PSX_MOD_ARENA_PAGE);
    ++g_render_pass_mod_pages;
    return 1;
}

// Saves whole pages: off 4,090 with len 10 ends at byte 4,099 and so takes pages 0 and 1. A zero
// length returns before the arena pointer is asked for; at offset 0 it would also wrap the end
// calculation.
int journal_range(int arena, u32 off, u32 len) {
    if (len == 0) return 1;
    u8 *base = arena == 0 ? s_mod_memory : psx_mod_gpu_dma_memory_ptr();
    const u32 first_bit = arena == 0 ? 0 : k_mod_pages;
    const u32 pages = arena == 0 ? k_mod_pages : k_gpu_pages;
    const u32 last = (off + len - 1) / PSX_MOD_ARENA_PAGE;
    for (u32 p = off / PSX_MOD_ARENA_PAGE; p <= last && p < pages; ++p)
        if (!journal_page(base + p * PSX_MOD_ARENA_PAGE, first_bit + p)) return 0;
    return 1;
}

// Compares address bits 23 to 28, which ignores the segment and matches exactly the 8 MiB window:
// 0x80800010 passes, 0x80000010 does not.
bool gpu_dma_physical(u32 addr) { return (addr & 0x1F800000u) == PSX_MOD_GPU_DMA_PHYS; }

}  // namespace

extern "C" {
u32 mod_memory_used = 0;
u32 mod_gpu_dma_memory_used = 0;
u64 g_render_pass_mod_pages = 0;

u8 *psx_mod_memory_ptr(void) { return s_mod_memory; }
u8 *psx_mod_gpu_dma_memory_ptr(void) {
    // Null only while the storage cannot be had; the arena then refuses every allocation, so
    // nothing else ever asks for it with a used size above 0.
    if (!s_mod_gpu_dma_memory) s_mod_gpu_dma_memory.reset(static_cast<u8 *>(std::calloc(PSX_MOD_GPU_DMA_BYTES, 1)));
    return s_mod_gpu_dma_memory.get();
}

u32 psx_mod_memory_alloc(u32 len, u32 align) {
    const u32 off = bump(s_mod_memory, PSX_MOD_MEMORY_BYTES, &mod_memory_used, len, align);
    return off == 0xFFFFFFFFu ? 0 : (0x9F000000u | off);
}

u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align) {
    // Refusals are decided before the 8 MiB of host storage is created.
    if (len == 0 || align > PSX_MOD_ARENA_PAGE || (align & (align - 1)) != 0) return 0;
    u8 *arena = psx_mod_gpu_dma_memory_ptr();
    if (!arena) return 0;
    const u32 off = bump(arena, PSX_MOD_GPU_DMA_BYTES, &mod_gpu_dma_memory_used, len, align);
    return off == 0xFFFFFFFFu ? 0 : 0x80800000u + off;
}

int render_pass_mod_arena_journal(int arena, u32 off, u32 len) { return journal_range(arena, off, len); }

void render_pass_mod_arenas_rollback(void) {
    // Clearing each record's bit lets the next pass save that page again. Only contents come back;
    // the used sizes are not journalled.
    for (u32 i = s_rp_mod_n; i-- > 0;) {
        const JournalRecord &r = s_rp_mod_log[i];
        std::memcpy(r.page, r.bytes, PSX_MOD_ARENA_PAGE);
        s_rp_mod_bits[r.bit / 32] &= ~(1u << (r.bit % 32));
    }
    s_rp_mod_n = 0;
}

u64 render_pass_mod_arenas_hash(void) {
    u64 h = 0x14650FB0739D0383ull;
    const auto fold = [&h](const u8 *p, u32 n) {
        for (u32 i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    };
    fold(s_mod_memory, mod_memory_used);
    if (mod_gpu_dma_memory_used) fold(psx_mod_gpu_dma_memory_ptr(), mod_gpu_dma_memory_used);
    return h;
}

u32 psx_gpu_packet_key(u32 addr) {
    if (gpu_dma_physical(addr)) {
        const u32 off = (addr & 0xFFFFFCu) - PSX_MOD_GPU_DMA_PHYS;
        // The whole word must be allocated: with 0x100 bytes used, 0x808000FC gives 0x8000FC,
        // while 0x80800100 folds to 0x100 in RAM.
        if (static_cast<u64>(off) + 4u <= mod_gpu_dma_memory_used) return addr & 0xFFFFFCu;
    }
    return addr & g_psx_ram_mask & 0x7FFFFCu;
}

u32 psx_mod_gpu_dma_resolve_address(u32 addr) {
    // Tests bit 23 alone, as a list node's pointer has 24 bits: 0x03800010 can match here but not
    // in psx_gpu_packet_key.
    if (addr & 0x800000u) {
        const u32 off = (addr & 0xFFFFFCu) - PSX_MOD_GPU_DMA_PHYS;
        if (static_cast<u64>(off) + 4u <= mod_gpu_dma_memory_used) return addr & 0xFFFFFCu;
    }
    return addr & g_psx_ram_mask & 0x7FFFFCu;
}

int psx_mod_gpu_dma_memory_contains(u32 addr, u32 len) {
    if (len == 0 || !gpu_dma_physical(addr)) return 0;
    const u32 off = (addr & 0xFFFFFFu) - PSX_MOD_GPU_DMA_PHYS;
    const u32 used = mod_gpu_dma_memory_used;
    // Subtracting from the used size, once off is known not to exceed it, keeps a large len from
    // wrapping a sum.
    return off <= used && len <= used - off ? 1 : 0;
}

u32 psx_mod_memory_snapshot_bytes(void) {
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
    return k_snapshot_header + mod_memory_used + mod_gpu_dma_memory_used;
}

u32 psx_mod_memory_layout_cookie(void) {
    if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
    return (mod_memory_used * 0x01000193u) ^ mod_gpu_dma_memory_used ^ 0x4D4F4402u;
}

void psx_mod_memory_snapshot_write(void *buf) {
    if (!buf || psx_mod_memory_snapshot_bytes() == 0) return;
    u8 *out = static_cast<u8 *>(buf);
    put_le32(out + 0, PSX_MOD_SNAPSHOT_VERSION);
    put_le32(out + 4, PSX_MOD_SNAPSHOT_TAG);
    put_le32(out + 8, mod_memory_used);
    put_le32(out + 12, mod_gpu_dma_memory_used);
    std::memcpy(out + k_snapshot_header, s_mod_memory, mod_memory_used);
    if (mod_gpu_dma_memory_used)
        std::memcpy(out + k_snapshot_header + mod_memory_used, psx_mod_gpu_dma_memory_ptr(), mod_gpu_dma_memory_used);
}

int psx_mod_memory_snapshot_validate(const void *buf, u32 size) {
    // With both arenas empty the expected size is 0, so no buffer passes.
    if (!buf || size < k_snapshot_header || size != psx_mod_memory_snapshot_bytes()) return 0;
    const u8 *in = static_cast<const u8 *>(buf);
    return get_le32(in) == PSX_MOD_SNAPSHOT_VERSION && get_le32(in + 4) == PSX_MOD_SNAPSHOT_TAG &&
                   get_le32(in + 8) == mod_memory_used && get_le32(in + 12) == mod_gpu_dma_memory_used
               ? 1
               : 0;
}

int psx_mod_memory_snapshot_read(const void *buf, u32 size) {
    if (!psx_mod_memory_snapshot_validate(buf, size)) return 0;
    if (g_psx_render_pass_active) {
        // Both arenas are journalled before the first byte is overwritten, so a journal that
        // cannot grow refuses the load with the arenas unchanged, and a later rollback undoes the
        // load too.
        if (!journal_range(0, 0, mod_memory_used) || !journal_range(1, 0, mod_gpu_dma_memory_used)) return 0;
    }
    const u8 *in = static_cast<const u8 *>(buf) + k_snapshot_header;
    std::memcpy(s_mod_memory, in, mod_memory_used);
    if (mod_gpu_dma_memory_used)
        std::memcpy(psx_mod_gpu_dma_memory_ptr(), in + mod_memory_used, mod_gpu_dma_memory_used);
    return 1;
}
}
