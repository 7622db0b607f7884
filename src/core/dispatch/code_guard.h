// Code guard: which RAM holds code that was written since it was compiled or checked.
//
// Native code made from one image of guest RAM (the kernel in low RAM, the shell, the game's
// main executable) may run only while RAM still holds what it was made from. Three kinds of
// evidence are kept, all per 4 KiB page of main RAM (2,048 pages for 8 MiB; bit n of a bitmap
// is bit n mod 32 of word n / 32):
//  - the dirty-RAM bitmap: pages that must not run from the compiled table (code loaded by
//    DMA or mods, stores into the low 64 KiB kernel area, fixed regions outside the game
//    image);
//  - the text-image guard: a reference copy of the game executable's text, the pages into
//    which stores wrote other bytes (modified) and the pages whose code was found to differ
//    when native code was about to run (diverged, sticky until blessed or resynchronised);
//  - the overlay watch: pages holding code of a loaded overlay shard, with a write generation
//    per page.
// The bus feeds the guard on every guest store to RAM; DMA, mods and save-state restores
// through the range functions. Emulation thread only; diagnostics read words and counters
// without locks.
#pragma once
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_CODE_GUARD_PAGES = 2048u,
    PSX_CODE_GUARD_BITMAP_WORDS = 64u,
    // End of the low 64 KiB of physical RAM the BIOS kernel lives in.
    PSX_KERNEL_AREA_END = 0x10000u,
};

// Code generation: rises whenever the dirty bitmap gains a page or is replaced. Starts at 1.
extern u32 g_dirty_ram_code_gen;
// End and start of the game executable's image in physical RAM, set by start-up (defaults
// 0x98000 and 0x10000). Overlays load at and above the floor.
extern u32 g_overlay_region_floor;
extern u32 g_text_image_lo;
// PSX_FORCE_INTERP and PSX_SHELLWIN_INTERP: -1 until read (once, on first use), then 0 or 1.
extern s32 g_dirty_ram_force_interp;
extern s32 g_dirty_ram_shellwin_interp;

// Text-image guard counters and the last failed exact comparison.
extern u64 g_text_native_blocked;
extern u32 g_text_diverged_pages;
extern u64 g_text_exact_mismatches;
extern u32 g_text_exact_last_range_lo;
extern u32 g_text_exact_last_range_len;
extern u32 g_text_exact_last_mismatch;
extern u32 g_text_exact_last_live;
extern u32 g_text_exact_last_ref;

// Queries. Addresses are guest addresses (physical = addr AND 0x1FFFFFFF).
// 1 when the code at addr was written since it was compiled or checked (0 for ROM, I/O and
// anything else outside RAM).
int dirty_ram_is_dirty(u32 addr);
// May native code that starts at phys run? A refused text page is marked diverged.
int dirty_ram_text_native_ok(u32 phys);
// May native code built from these count (address, length) pairs run? Compares a pair's
// bytes with the reference only when one of its pages is modified or dirty.
int dirty_ram_text_native_ok_ranges_from(const u32 *pairs, u32 count);
// The answer dirty_ram_text_native_ok_ranges_from keeps for these ranges while nothing that
// decides it has changed: 1 when it is kept and says yes, else 0 (ask the full question). Reads
// only; counts nothing.
int dirty_ram_text_native_ok_ranges_cached(const u32 *pairs, u32 count);
int dirty_ram_text_native_ok_ranges(const u32 *pairs, u32 count);
// Writes the mismatch count and the five last-mismatch words (range start, range length,
// first differing address, live byte, reference byte), each when not null.
void dirty_ram_text_exact_mismatch_stats(u64 *count, u32 *last);
int dirty_ram_text_image_registered(void);
u64 dirty_ram_text_native_blocked(void);
u32 dirty_ram_text_diverged_pages(void);
u32 dirty_ram_text_modified_bitmap_word(u32 i);  // 0 for i >= 64
u32 dirty_ram_text_diverged_bitmap_word(u32 i);
u32 dirty_ram_get_bitmap_word(u32 i);
u32 dirty_ram_get_bitmap(void);             // word 0 of the dirty bitmap
u32 dirty_ram_get_bitmap_word_count(void);  // 16 for 2 MiB, 64 for 8 MiB
// Sum modulo 2^32 of the write generations of the pages of [phys, phys + len).
u32 overlay_watch_pagegen_sum(u32 phys, u32 len);

// Updates.
// Installs the reference image of the game text at physical base. The guard keeps reading the
// caller's bytes for as long as they stay registered and writes blessed bytes into them, so
// they must stay alive and writable. 1 when installed; 0 when ignored (no bytes, or a base
// outside guest RAM), and the guard then keeps what it had.
int dirty_ram_register_text_image(u32 base, u8 *data, u32 size);
// Accepts new reference bytes for [base, base + len), clipped to the image; the source offset
// follows the clip. Clears the diverged mark of the pages whose reference changed.
void dirty_ram_text_bless(u32 base, const u8 *src, u32 len);
// Marks the game image clean (when the game is marked as started).
int dirty_ram_clear_image_baseline(void);
// Marks the pages of [phys, phys + len) as written code (DMA into RAM, raw-pointer code
// writes) and clears the kernel-bless verdicts when the range touches the kernel window.
void dirty_ram_mark_executable_range(u32 phys, u32 len);
// Replaces the dirty bitmap (save-state restore); at most dirty_ram_get_bitmap_word_count()
// words are taken.
void dirty_ram_set_bitmap_words(const u32 *words, u32 n);
void overlay_watch_set_range(u32 phys, u32 len);
void overlay_watch_clear_range(u32 phys, u32 len);
// After RAM was restored: every page generation rises, the text guard is resynchronised, the
// kernel-bless verdicts are dropped and the loader validates its shards again.
void overlay_watch_invalidate_after_ram_restore(void);
void dirty_ram_text_guard_resync_after_restore(void);
// Clears every code-guard bitmap (and the interpreter's executed and dispatch bitmaps) at
// boot and advances the code generation. The registered text image stays.
void dirty_ram_reset_for_boot(void);

// Pages whose stores must reach the notes below: the kernel area, the registered game text,
// pages holding interpreted code or a loaded shard's code, and pages pinned by the bus. A
// store to any other page of RAM needs no note, so the bus's fast path writes it directly.
// Indexed by RAM offset >> 12; non-zero = observed. A page may stay marked after the reason
// went away (that only costs the slow path), never the other way round.
extern u8 g_psx_store_watch_pages[PSX_CODE_GUARD_PAGES];
// Keeps a page on the observed list for good (the bus's watched words).
void dirty_ram_store_watch_pin(u32 page);

// Diagnostics of stores that write into code: when set, called with the folded physical
// address, before the store, for the first store into a kernel-area page that makes it dirty,
// a store that changes the game text, and a store into a page the interpreter has run code
// from. Null (the default) costs nothing: the test sits inside those rare branches. Set through
// dirty_ram_set_write_hook (core_test_seams.h), which also puts the pages it must see back on the
// observed list.
extern void (*g_dirty_write_hook)(u32 phys);

// Store notes, called by the bus for every guest store to RAM with the folded physical
// address, before the store. Each is a page-bit test or a compare of at most four bytes.
void dirty_ram_mark_kernel_write(u32 phys);
void text_guard_note_write(u32 phys, u32 value, u32 len);
void overlay_watch_note_write(u32 phys, u32 len);

}  // extern "C"
