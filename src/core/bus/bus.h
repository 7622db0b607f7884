// The guest memory bus: address decoding into main RAM, scratchpad, BIOS ROM, the mod
// arenas and the I/O window, plus host-side access helpers, the RAM-size switch, the BIOS
// image load and the guest text-output ring.
#pragma once
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_RAM_HOST_BYTES = 0x800000u,  // RAM is always 8 MiB in the host
    PSX_RAM_2MB = 0x200000u,
    PSX_RAM_8MB = 0x800000u,
    PSX_SCRATCHPAD_BYTES = 1024u,
    PSX_BIOS_ROM_BYTES = 524288u,
    PSX_CACHE_CTRL_ADDR = 0xFFFE0130u,
    PSX_KSEG2_BASE = 0xC0000000u,
    PSX_PHYS_MASK = 0x1FFFFFFFu,
};

// Guest accessors: the CPUState callbacks. Halfword and byte results are zero-extended.
u32 psx_read_word(u32 addr);
u32 psx_read_half(u32 addr);
u32 psx_read_byte(u32 addr);
void psx_write_word(u32 addr, u32 value);
void psx_write_half(u32 addr, u32 value);
void psx_write_byte(u32 addr, u32 value);
u32 psx_guest_read_word(u32 addr);
u32 psx_guest_read_half(u32 addr);
u32 psx_guest_read_byte(u32 addr);

// DMA's stores into main RAM while a transfer step runs (inside its transfer scope). A step asks
// psx_dma_ram_plain() once: 1 while nothing records, replays, observes or flushes stores, so that a
// store into a RAM page the code guard does not watch is only the write, its count and the
// precision cache's note. Each word then goes through psx_dma_write_word, which makes such a
// store directly and any other one (plain 0, a watched page, outside RAM) as psx_write_word.
int psx_dma_ram_plain(void);
void psx_dma_write_word(u32 addr, u32 value, int plain);

// Raw accessors below the guest accessors: decode and access with the bookkeeping only.
u32 psx_read_word_raw(u32 addr);
u16 psx_read_half_raw(u32 addr);
void psx_write_word_raw(u32 addr, u32 value);
void psx_write_half_raw(u32 addr, u32 value);
void psx_write_byte_raw(u32 addr, u32 value);

// Stores made by host code on the guest's behalf: never swallowed by cache isolation.
void psx_host_write_word(u32 addr, u32 value);
void psx_host_write_half(u32 addr, u32 value);
void psx_host_write_byte(u32 addr, u32 value);

// Side-effect-free aligned word read of RAM, scratchpad or ROM; 1 when mapped.
int psx_peek_word(u32 addr, u32 *out);

u8 *memory_get_ram_ptr(void);
u8 *memory_get_scratchpad_ptr(void);
u32 memory_get_ram_bytes(void);
int psx_ram_8mb_active(void);

void psx_ram_reset_size_request(void);
int psx_mod_set_main_ram_8mb(int on);
int psx_ram_apply_size_request(void);

// Loads the BIOS image and resets memory; ends the process when the file is unusable.
void memory_init(const char *bios_path);
u32 memory_get_bios_checksum(void);
// Relocated SCPH-1001 code at physical phys: 1 when the running image is SCPH-1001 and the RAM
// word still equals the ROM word the BIOS copied it from (RAM below 64 KiB from ROM 0xFB00
// on, RAM from 0x30000 from ROM 0x18000 on).
int psx_bios_relocated_word_intact(u32 phys);
const u8 *memory_get_bios_rom(void);
void memory_set_sr_ptr(u32 *sr);
u32 memory_get_sr(void);
void memory_clear_low_boot_scratch(void);

void psx_guest_tty_putchar(int ch);
// The stderr echo alone ("tty: " lines), for a byte the bus already recorded.
void psx_guest_tty_echo(int ch);
// Keeps the byte in the TTY ring only (no line echo): the serial transmit register's path.
void psx_guest_tty_record(int ch);
u32 psx_guest_tty_snapshot(char *buf, u32 len, u64 *total);
void psx_guest_tty_reset(void);

// Render-pass store: routes a store made while a render pass runs into the pass's state.
void render_pass_store(u32 addr, u32 value, u32 width);
void render_pass_mmio_write(u32 addr, u32 value, u32 width);

// Bus state shared with the timed-load fast paths, diagnostics and the code guard.
extern u8 *g_psx_ram;
extern u32 g_psx_ram_size;
extern u32 g_psx_ram_mask;
extern s32 g_host_store_depth;
extern u64 g_guest_store_count;
// Observers that must see every guest store to RAM while they are armed, one bit each; the
// store fast path (store_fast.h) is taken only while none is.
enum : u32 {
    PSX_STORE_OBSERVER_PARITY = 1u,       // the parity trace's watched words
    PSX_STORE_OBSERVER_CARD_DATA = 2u,    // the memory-card data-write watch
    PSX_STORE_OBSERVER_CARD_EVENT = 4u,   // PSX_VARN_CARD_EVCB_PROTECT
};
extern u32 g_psx_store_observers;
void psx_store_observer_set(u32 bit, int armed);
extern u64 g_kseg2_ignored_reads;
extern u64 g_kseg2_ignored_writes;
extern u64 g_render_pass_dropped_writes[6];

struct PsxD44Record {
    u64 seq;
    u32 new_value;
    u32 old_value;
    u32 store_pc;
    u32 dma_depth;
    u32 dma_channel;
    u32 dma_madr;
    u32 dma_bcr;
    u32 frame;
};
static_assert(sizeof(PsxD44Record) == 40);
extern PsxD44Record g_d44_ring[32];
extern u64 g_d44_seq;

}  // extern "C"
