// The guest memory bus. Every guest, DMA and host access to guest memory decodes here.
#include "core/bus/bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/echo_text.h"
#include "core/bios/bios_backend.h"
#include "core/bios/mod_arenas.h"
#include "core/bus/dma_exec_state.h"
#include "core/bus/mmio.h"
#include "core/check/lockstep.h"
#include "core/check/parity_trace.h"
#include "core/cpu/exceptions.h"
#include "core/debug_hooks.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/kernel_bless.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "core/trace/card_trace.h"
#include "core/render_pass_hooks.h"
#include "core/overlay_hooks.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/memory_hint.h"
#include "core/cpu/cpu_precision_hooks.h"

namespace {

// Each window carries four bytes of tail padding: an unaligned word or halfword at the very
// end of RAM, the scratchpad or the ROM is outside what the guest may do, but it must never
// touch host memory beyond the array. Aligned accesses never reach the padding.
constexpr u32 kTailPad = 4;
alignas(64) u8 s_ram[PSX_RAM_HOST_BYTES + kTailPad];
alignas(64) u8 s_scratchpad[PSX_SCRATCHPAD_BYTES + kTailPad];
alignas(64) u8 s_bios_rom[PSX_BIOS_ROM_BYTES + kTailPad];

u32 s_cache_ctrl = 0;
bool s_ram_8mb_requested = false;
u32 *s_sr_ptr = nullptr;
u32 s_bios_checksum = 0;
int s_ls_op_active = 0;

constexpr u32 kTtyRingBytes = 65536;
constexpr u32 kTtyLineMax = 256;
char s_guest_tty_ring[kTtyRingBytes];
u64 s_guest_tty_total = 0;
char s_guest_tty_line[kTtyLineMax + 1];
u32 s_guest_tty_line_len = 0;

constexpr u32 kScratchBase = 0x1F800000u;
constexpr u32 kIoBase = 0x1F801000u;
constexpr u32 kIoEnd = 0x1F804000u;
constexpr u32 kRomBase = 0x1FC00000u;
constexpr u32 kRomEnd = 0x1FC80000u;
constexpr u32 kExp1End = 0x1F800000u;
constexpr u32 kWatchedWord = 0x79D44u;

// A word written behind the CPU's back (DMA, host store) loses its precision shadow: through
// the CPU's seam to the precision layer. Shadows exist only while precision is active, so the
// call is made only then, as at every other precision site.
inline void pgxp_invalidate_word(u32 address) {
    if (g_pgxp_active) g_psx_cpu_hooks.invalidate_word(address);
}

template <u32 W>
inline u32 load_le(const u8 *p) {
    if constexpr (W == 4) {
        u32 v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (W == 2) {
        u16 v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        return *p;
    }
}

template <u32 W>
inline void store_le(u8 *p, u32 v) {
    if constexpr (W == 4) {
        std::memcpy(p, &v, 4);
    } else if constexpr (W == 2) {
        const u16 h = static_cast<u16>(v);
        std::memcpy(p, &h, 2);
    } else {
        *p = static_cast<u8>(v);
    }
}

constexpr u32 all_ones(u32 w) { return w == 4 ? 0xFFFFFFFFu : (w == 2 ? 0xFFFFu : 0xFFu); }

inline u32 ram_word(u32 off) { return load_le<4>(s_ram + off); }
inline u32 rom_word(u32 off) { return load_le<4>(s_bios_rom + off); }

// The GPU-DMA arena is decoded only while its used size is sane and the access fits in it.
inline u8 *gpu_dma_arena_at(u32 off, u32 width) {
    const u32 used = mod_gpu_dma_memory_used;
    if (used > PSX_MOD_GPU_DMA_BYTES || off + width > used) return nullptr;
    return psx_mod_gpu_dma_memory_ptr() + off;
}

inline u8 *mod_arena_at(u32 off, u32 width) {
    if (off + width > mod_memory_used) return nullptr;
    return psx_mod_memory_ptr() + off;
}

inline bool cache_isolated() {
    return s_sr_ptr && (*s_sr_ptr & 0x10000u) && !dma_executing() && g_host_store_depth == 0;
}

template <u32 W>
void isolated_store(u32 addr, u32 value) {
    if (g_ls_mode == 1) ls_shadow_record_unreplayable();
    psx_icache_isc_store(s_cache_ctrl, addr, value);
    if ((s_cache_ctrl & 0x81u) == 0x80u) {
        for (u32 i = 0; i < W; ++i) s_scratchpad[(addr + i) & 0x3FFu] = static_cast<u8>(value >> (8 * i));
    }
}

template <u32 W>
u32 raw_read(u32 addr) {
    if constexpr (W == 4) {
        if (addr == PSX_CACHE_CTRL_ADDR) return s_cache_ctrl;
    }
    if (addr >= PSX_KSEG2_BASE) {
        ++g_kseg2_ignored_reads;
        return 0;
    }
    const u32 phys = addr & PSX_PHYS_MASK;
    if (phys < PSX_RAM_HOST_BYTES) {
        const u32 v = load_le<W>(s_ram + (phys & g_psx_ram_mask));
        if constexpr (W == 4) {
            if (g_ram_read_watch_active) psx_debug_ram_read_watch(phys, v);
        }
        return v;
    }
    if (phys < 0x01000000u) {
        const u8 *p = gpu_dma_arena_at(phys - PSX_MOD_GPU_DMA_PHYS, W);
        return p ? load_le<W>(p) : 0;
    }
    if (phys < PSX_MOD_MEMORY_PHYS) return 0;
    if (const u8 *p = mod_arena_at(phys - PSX_MOD_MEMORY_PHYS, W)) return load_le<W>(p);
    if (phys < kExp1End) return all_ones(W);
    if (phys < kScratchBase + PSX_SCRATCHPAD_BYTES) return load_le<W>(s_scratchpad + (phys - kScratchBase));
    if (phys >= kIoBase && phys < kIoEnd) {
        if constexpr (W == 4) return mmio_read32(phys);
        else if constexpr (W == 2) return mmio_read16(phys) & 0xFFFFu;
        else return mmio_read8(phys) & 0xFFu;
    }
    if (phys >= kRomBase && phys < kRomEnd) return load_le<W>(s_bios_rom + (phys - kRomBase));
    return 0;
}

bool scph1001_relocated_store(u32 p) { return psx_bios_relocated_word_intact(p) != 0; }

// Stores a few BIOS and game routines make to the low boot words after the game has
// started; dropping them keeps those words at the values the game expects.
bool low_memory_store_filtered(u32 off) {
    if (off >= 16) return false;
    const u32 pc = g_debug_last_store_pc;
    if (pc == 0x00000F00u) return scph1001_relocated_store(0xF00u);
    if (off != 0) return false;
    switch (pc) {
    case 0x80012434u: case 0x800125ACu: case 0xBFC04E90u:
    case 0xBFC04EF0u: case 0xBFC05164u: case 0xBFC0D634u:
        return true;
    case 0x80056EB4u: case 0x800585E4u: case 0x80058788u: case 0x80059C50u:
        return scph1001_relocated_store(pc & PSX_PHYS_MASK);
    default:
        return false;
    }
}

// Read once, when memory is first set up (the environment is final by then) or on first use;
// while on, it observes every store.
bool varn_protect_enabled() {
    static const bool on = [] {
        const bool v = platform_env_flag_is_1("PSX_VARN_CARD_EVCB_PROTECT");
        psx_store_observer_set(PSX_STORE_OBSERVER_CARD_EVENT, v);
        return v;
    }();
    return on;
}

// The watched word's page takes the noted store path for good.
const bool s_watched_word_pinned = [] {
    dirty_ram_store_watch_pin(kWatchedWord >> 12);
    return true;
}();

// Keeps the BIOS from setting a delivered memory-card event control block (class, status,
// spec, mode) back to the enabled state.
bool varn_card_event_store_filtered(u32 off, u32 value) {
    if (value != 0x2000u || g_debug_last_store_pc != 0x1CE4u) return false;
    if (!varn_protect_enabled()) return false;
    if (!scph1001_relocated_store(0x1CE4u)) return false;
    if (off < 4 || off > 0x7FFFF7u) return false;
    if (ram_word(off) != 0x4000u || ram_word(off - 4) != 0xF0000011u || ram_word(off + 8) != 0x2000u) return false;
    switch (ram_word(off + 4)) {
    case 4u: case 0x100u: case 0x200u: case 0x2000u: case 0x8000u:
        return true;
    default:
        return false;
    }
}

void d44_note(u32 old_value, u32 new_value) {
    const u64 n = g_d44_seq++;
    PsxD44Record &r = g_d44_ring[n % 32];
    r.seq = n;
    r.new_value = new_value;
    r.old_value = old_value;
    r.store_pc = g_debug_last_store_pc;
    r.dma_depth = static_cast<u32>(g_dma_exec_depth);
    r.dma_channel = static_cast<u32>(g_dma_cur_ch);
    r.dma_madr = g_dma_cur_madr;
    r.dma_bcr = g_dma_cur_bcr;
    r.frame = static_cast<u32>(s_frame_count);
}

template <u32 W>
void ram_store(u32 off, u32 value) {
    if constexpr (W == 4) {
        if (fntrace_is_game_started() && varn_card_event_store_filtered(off, value)) return;
        if (off == kWatchedWord) d44_note(ram_word(off), value);
    }
    const u32 pc = (dma_executing() && g_dma_initiator_pc != 0) ? g_dma_initiator_pc : g_debug_last_store_pc;
    parity_trace_note_write(off, W, pc);
    card_data_writes_check(off, value, W);
    dirty_ram_mark_kernel_write(off);
    text_guard_note_write(off, value, W);
    overlay_watch_note_write(off, W);
    if (dma_executing() || g_host_store_depth > 0) pgxp_invalidate_word(off);
    store_le<W>(s_ram + off, value);
}

template <u32 W>
void raw_write(u32 addr, u32 value) {
    ++g_guest_store_count;
    if (cache_isolated()) {
        isolated_store<W>(addr, value);
        return;
    }
    if constexpr (W == 4) {
        if (addr == PSX_CACHE_CTRL_ADDR) {
            s_cache_ctrl = value;
            return;
        }
    }
    if (addr >= PSX_KSEG2_BASE) {
        ++g_kseg2_ignored_writes;
        return;
    }
    const u32 phys = addr & PSX_PHYS_MASK;
    if (phys < PSX_RAM_HOST_BYTES) {
        const u32 off = phys & g_psx_ram_mask;
        if constexpr (W == 4) {
            if (fntrace_is_game_started() && low_memory_store_filtered(off)) return;
        }
        ram_store<W>(off, value);
        return;
    }
    if (phys < 0x01000000u) {
        if (u8 *p = gpu_dma_arena_at(phys - PSX_MOD_GPU_DMA_PHYS, W)) store_le<W>(p, value);
        return;
    }
    if (phys < PSX_MOD_MEMORY_PHYS) return;
    if (u8 *p = mod_arena_at(phys - PSX_MOD_MEMORY_PHYS, W)) {
        store_le<W>(p, value);
        return;
    }
    if (phys < kExp1End) return;
    if (phys < kScratchBase + PSX_SCRATCHPAD_BYTES) {
        if (dma_executing() || g_host_store_depth > 0) pgxp_invalidate_word(phys);
        store_le<W>(s_scratchpad + (phys - kScratchBase), value);
        return;
    }
    if (phys >= kIoBase && phys < kIoEnd) {
        if constexpr (W == 4) mmio_write32(phys, value);
        else if constexpr (W == 2) mmio_write16(phys, value);
        else mmio_write8(phys, value);
    }
}

template <u32 W>
inline u32 guest_read(u32 addr) {
    // One test keeps the common path (no lockstep, no data-shard recording) short.
    if (__builtin_expect((g_ls_mode | g_ds_recording) == 0, 1)) return raw_read<W>(addr);
    if (g_ls_mode == 2) return ls_read_hook(addr, W, 0);
    if constexpr (W != 1) {
        if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) psx_ovl_ds_note_read(addr, W);
    }
    if (g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && !dma_executing()) {
        s_ls_op_active = 1;
        const u32 v = raw_read<W>(addr);
        s_ls_op_active = 0;
        if (!psx_get_in_exception()) ls_read_hook(addr, W, v);
        return v;
    }
    return raw_read<W>(addr);
}

// A store into a page of main RAM that nothing observes, with no recording, replay, DMA or host
// store in progress and the cache not isolated: the write and the store count are all the bus
// would do for it (see core/bus/store_fast.h, the same test for generated code).
template <u32 W>
[[gnu::always_inline]] inline bool plain_ram_store(u32 addr, u32 value) {
    const u32 phys = addr & PSX_PHYS_MASK;
    if (addr >= PSX_KSEG2_BASE || phys >= PSX_RAM_HOST_BYTES) return false;
    if ((g_ls_mode | g_ds_recording | g_dma_exec_depth | g_host_store_depth | static_cast<s32>(g_psx_store_observers)) != 0)
        return false;
    const u32 off = phys & g_psx_ram_mask;
    if (g_psx_store_watch_pages[off >> 12] != 0 || (s_sr_ptr && (*s_sr_ptr & 0x10000u))) return false;
    ++g_guest_store_count;
    store_le<W>(s_ram + off, value);
    return true;
}

template <u32 W>
inline void guest_write(u32 addr, u32 value) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (g_psx_render_pass_active) {
        render_pass_store(addr, value, W);
        return;
    }
    if (plain_ram_store<W>(addr, value)) return;
    if (__builtin_expect((g_ls_mode | g_ds_recording) == 0, 1)) {
        raw_write<W>(addr, value);
        return;
    }
    if (g_ls_mode == 2) {
        ls_write_hook(addr, W, value);
        return;
    }
    // A store the call did not make itself (DMA or the host) ends a data-shard recording.
    if (g_ds_recording) {
        if (dma_executing() || g_host_store_depth > 0) psx_ovl_ds_note_dma_write();
        else if (W != 1 && !psx_get_in_exception()) psx_ovl_ds_note_write(addr, W);
    }
    if (g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && !dma_executing()) {
        if (!psx_get_in_exception()) ls_write_hook(addr, W, value);
        s_ls_op_active = 1;
        raw_write<W>(addr, value);
        s_ls_op_active = 0;
        return;
    }
    raw_write<W>(addr, value);
}

template <u32 W>
inline void host_write(u32 addr, u32 value) {
    ++g_host_store_depth;
    guest_write<W>(addr, value);
    --g_host_store_depth;
}

}  // namespace

extern "C" {

u8 *g_psx_ram = s_ram;
u32 g_psx_ram_size = PSX_RAM_2MB;
u32 g_psx_ram_mask = PSX_RAM_2MB - 1;
s32 g_host_store_depth = 0;
u64 g_guest_store_count = 0;
u32 g_psx_store_observers = 0;
u64 g_kseg2_ignored_reads = 0;
u64 g_kseg2_ignored_writes = 0;
u64 g_render_pass_dropped_writes[6] = {};
PsxD44Record g_d44_ring[32] = {};
u64 g_d44_seq = 0;

void psx_store_observer_set(u32 bit, int armed) {
    if (armed) g_psx_store_observers |= bit;
    else g_psx_store_observers &= ~bit;
}

u32 psx_read_word(u32 addr) { return guest_read<4>(addr); }
u32 psx_read_half(u32 addr) { return guest_read<2>(addr); }
u32 psx_read_byte(u32 addr) { return guest_read<1>(addr); }
void psx_write_word(u32 addr, u32 value) { guest_write<4>(addr, value); }
void psx_write_half(u32 addr, u32 value) { guest_write<2>(addr, value & 0xFFFFu); }

int psx_dma_ram_plain(void) {
    // What guest_write and raw_write would decide for a DMA store before reaching RAM: no flush
    // hook, render pass, recording or replay, host store, or armed store observer. (Cache
    // isolation does not hold DMA's stores.)
    return dma_executing() && !g_overlay_flush_pending_cycles &&
           (g_psx_render_pass_active | g_ls_mode | g_ds_recording | g_host_store_depth |
            static_cast<s32>(g_psx_store_observers)) == 0;
}

void psx_dma_write_word(u32 addr, u32 value, int plain) {
    const u32 phys = addr & PSX_PHYS_MASK;
    if (plain && addr < PSX_KSEG2_BASE && phys < PSX_RAM_HOST_BYTES) {
        const u32 off = phys & g_psx_ram_mask;
        // A page nobody watches: none of ram_store's notes has anything to do (the kernel's
        // pages, where the low words are filtered, and the watched word's page are watched).
        if (g_psx_store_watch_pages[off >> 12] == 0) {
            ++g_guest_store_count;
            if (g_pgxp_active) pgxp_invalidate_word(off);
            store_le<4>(s_ram + off, value);
            return;
        }
    }
    guest_write<4>(addr, value);
}
void psx_write_byte(u32 addr, u32 value) { guest_write<1>(addr, value & 0xFFu); }
u32 psx_guest_read_word(u32 addr) { return psx_read_word(addr); }
u32 psx_guest_read_half(u32 addr) { return psx_read_half(addr); }
u32 psx_guest_read_byte(u32 addr) { return psx_read_byte(addr); }

u32 psx_read_word_raw(u32 addr) { return raw_read<4>(addr); }
u16 psx_read_half_raw(u32 addr) { return static_cast<u16>(raw_read<2>(addr)); }
void psx_write_word_raw(u32 addr, u32 value) { raw_write<4>(addr, value); }
void psx_write_half_raw(u32 addr, u32 value) { raw_write<2>(addr, value & 0xFFFFu); }
void psx_write_byte_raw(u32 addr, u32 value) { raw_write<1>(addr, value & 0xFFu); }

void psx_host_write_word(u32 addr, u32 value) { host_write<4>(addr, value); }
void psx_host_write_half(u32 addr, u32 value) { host_write<2>(addr, value & 0xFFFFu); }
void psx_host_write_byte(u32 addr, u32 value) { host_write<1>(addr, value & 0xFFu); }

int psx_peek_word(u32 addr, u32 *out) {
    if (addr >= PSX_KSEG2_BASE || (addr & 3u)) return 0;
    u32 phys = addr & 0x1FFFFFFCu;
    const u8 *p;
    if (phys < PSX_RAM_HOST_BYTES) {
        phys &= g_psx_ram_mask;
        if (phys + 4 > g_psx_ram_size) return 0;
        p = s_ram + phys;
    } else if (phys >= kScratchBase && phys <= kScratchBase + PSX_SCRATCHPAD_BYTES - 4) {
        p = s_scratchpad + (phys - kScratchBase);
    } else if (phys >= kRomBase && phys <= kRomEnd - 4) {
        p = s_bios_rom + (phys - kRomBase);
    } else {
        return 0;
    }
    if (out) *out = load_le<4>(p);
    return 1;
}

u8 *memory_get_ram_ptr(void) { return s_ram; }
u8 *memory_get_scratchpad_ptr(void) { return s_scratchpad; }
u32 memory_get_ram_bytes(void) { return g_psx_ram_size; }
int psx_ram_8mb_active(void) { return g_psx_ram_size > PSX_RAM_2MB; }

void psx_ram_reset_size_request(void) { s_ram_8mb_requested = false; }
int psx_mod_set_main_ram_8mb(int on) {
    s_ram_8mb_requested = on != 0;
    return 1;
}
int psx_ram_apply_size_request(void) {
    g_psx_ram_size = s_ram_8mb_requested ? PSX_RAM_8MB : PSX_RAM_2MB;
    g_psx_ram_mask = g_psx_ram_size - 1;
    return 1;
}

void memory_init(const char *bios_path) {
    psx_ram_apply_size_request();
    platform_zero_static(s_ram, sizeof(s_ram));
    std::memset(s_scratchpad, 0, sizeof(s_scratchpad));
    std::memset(mem_ctrl, 0, sizeof(mem_ctrl));
    ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    varn_protect_enabled();

    // Opened as a file, judged on what was opened: a FIFO is refused at once (never waited on
    // for a writer) and a device (a link to /dev/zero would pass as a BIOS of zeros) or a folder
    // is no BIOS file. Only the first 512 KiB are read, whatever the size.
    std::FILE *f = bios_path ? platform_fopen_regular(bios_path, ~u64{0}, nullptr) : nullptr;
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", echo_path(bios_path).c_str());
        std::exit(1);
    }
    const size_t got = std::fread(s_bios_rom, 1, PSX_BIOS_ROM_BYTES, f);
    std::fclose(f);
    if (got < PSX_BIOS_ROM_BYTES) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", echo_path(bios_path).c_str(), got,
                     static_cast<int>(PSX_BIOS_ROM_BYTES));
        std::exit(1);
    }
    u32 sum = 0;
    for (u32 off = 0; off < PSX_BIOS_ROM_BYTES; off += 4) sum += rom_word(off);
    s_bios_checksum = sum;
}

u32 memory_get_bios_checksum(void) { return s_bios_checksum; }

int psx_bios_relocated_word_intact(u32 phys) {
    if (psx_bios_image.crc32 != PSX_BIOS_CRC_SCPH1001) return 0;
    u32 rom_off;
    if (phys < 0x10000u) rom_off = phys + 0xFB00u;
    else if (phys >= 0x30000u) rom_off = phys - 0x18000u;
    else return 0;
    if (rom_off + 4 > PSX_BIOS_ROM_BYTES || phys + 4 > PSX_RAM_HOST_BYTES) return 0;
    return ram_word(phys) == rom_word(rom_off) ? 1 : 0;
}
const u8 *memory_get_bios_rom(void) { return s_bios_rom; }
void memory_set_sr_ptr(u32 *sr) { s_sr_ptr = sr; }
u32 memory_get_sr(void) { return s_sr_ptr ? *s_sr_ptr : 0; }
void memory_clear_low_boot_scratch(void) { std::memset(s_ram, 0, 16); }

void render_pass_mmio_write(u32 addr, u32 value, u32 width) {
    if (width == 2) mmio_write16(addr, value);
    else if (width == 4) mmio_write32(addr, value);
    else mmio_write8(addr, value);
}

void render_pass_store(u32 addr, u32 value, u32 width) {
    if (addr < PSX_KSEG2_BASE) {
        const u32 phys = addr & PSX_PHYS_MASK;
        if (phys >= g_psx_ram_size && phys >= PSX_RAM_HOST_BYTES) {
            int arena = -1;
            u32 off = 0;
            u8 *p = nullptr;
            if (phys < 0x01000000u) {
                off = phys - PSX_MOD_GPU_DMA_PHYS;
                p = gpu_dma_arena_at(off, width);
                arena = 1;
            } else if (phys >= PSX_MOD_MEMORY_PHYS) {
                off = phys - PSX_MOD_MEMORY_PHYS;
                p = mod_arena_at(off, width);
                arena = 0;
            }
            if (p) {
                // A page the journal could not save could not be rolled back: drop the store.
                if (!render_pass_mod_arena_journal(arena, off, width)) return;
                for (u32 i = 0; i < width; ++i) p[i] = static_cast<u8>(value >> (8 * i));
                return;
            }
        }
    }
    const bool isolated = cache_isolated();
    if (isolated) {
        switch (width) {
        case 1: isolated_store<1>(addr, value); break;
        case 2: isolated_store<2>(addr, value); break;
        default: isolated_store<4>(addr, value); break;
        }
    }
    const RenderPassStoreContext ctx{s_ram, g_psx_ram_size, s_scratchpad, PSX_SCRATCHPAD_BYTES,
                                     isolated ? 1 : 0, render_pass_mmio_write};
    const int cls = psx_render_pass_store_to(&ctx, addr, value, width);
    if (cls >= 0 && cls < 6) ++g_render_pass_dropped_writes[cls];
}

void psx_guest_tty_record(int ch) {
    s_guest_tty_ring[s_guest_tty_total % kTtyRingBytes] = static_cast<char>(ch);
    ++s_guest_tty_total;
}

void psx_guest_tty_putchar(int ch) {
    psx_guest_tty_record(ch);
    psx_guest_tty_echo(ch);
}

void psx_guest_tty_echo(int ch) {
    if (ch == '\n' || s_guest_tty_line_len >= kTtyLineMax) {
        s_guest_tty_line[s_guest_tty_line_len] = '\0';
        std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
        s_guest_tty_line_len = 0;
        if (ch != '\n' && ch != '\r') s_guest_tty_line[s_guest_tty_line_len++] = static_cast<char>(ch);
        return;
    }
    if (ch == '\r') return;
    s_guest_tty_line[s_guest_tty_line_len++] = static_cast<char>(ch);
}

u32 psx_guest_tty_snapshot(char *buf, u32 len, u64 *total) {
    if (total) *total = s_guest_tty_total;
    u64 n = len;
    if (s_guest_tty_total < n) n = s_guest_tty_total;
    if (n > kTtyRingBytes) n = kTtyRingBytes;
    if (buf && len != 0) {
        const u64 start = s_guest_tty_total - n;
        for (u64 i = 0; i < n; ++i) buf[i] = s_guest_tty_ring[(start + i) % kTtyRingBytes];
    }
    return static_cast<u32>(n);
}

void psx_guest_tty_reset(void) {
    s_guest_tty_total = 0;
    s_guest_tty_line_len = 0;
}

}  // extern "C"
