// Memory-card files: the two cards as raw 131,072-byte images (sector n at byte n * 128),
// each bound to a file "card1.mcd" / "card2.mcd" or an explicit path. A card file is only
// ever replaced whole: the new image goes to a temporary file in the same folder, is synced
// and renamed over the card, so a crash, kill or full disk leaves the old card or the new
// one, never a short file. Sector writes only mark the card dirty; the device service
// publishes a dirty card once per vertical blank, and the program at its end.
//
// A bound card file is held for as long as the slot is bound to it: an owner lock on the file
// "<card>.lock" beside it (made when missing, and kept). For a second copy of the program that
// finds the card held, the slot is empty, as for a card file that cannot be opened: it says so in
// one line (which reaches the report hook), its game finds no card, and the file is never read
// or written, so that neither copy's saves erase the other's and no save is answered as done.
#pragma once

#include "util/types.h"

constexpr u32 MEMCARD_BYTES = 131072;
constexpr u32 MEMCARD_SECTOR_BYTES = 128;
constexpr u32 MEMCARD_SECTORS = 1024;

// Paths and inserted flags the launcher chose (slot 1 is the first card slot).
struct MemcardSlotPaths {
    const char *slot1_path;  // null or empty: card1.mcd in the card folder
    s32 slot1_inserted;
    const char *slot2_path;  // null or empty: card2.mcd in the card folder
    s32 slot2_inserted;
};

struct MemcardSummary {
    s32 exists;         // the file could be opened
    s32 valid;          // exactly 131,072 bytes beginning "MC"
    s32 used_blocks;
    s32 total_blocks;   // always 15
    u8 used_flags[15];  // per directory frame 1-15: 1 when in use
    s64 mtime;          // seconds; 0 when unavailable
    u64 bytes_read;
};

extern "C" {
// Binds and loads both slots. A missing card file (and only a missing one) is created
// formatted; any other failure, running out of memory included, leaves the file alone and the
// slot empty, with one line.
void memcard_init_slots(const char *dir, const MemcardSlotPaths *paths);
void memcard_init(const char *dir);

int memcard_is_present(int slot);
// 0, or -1 for a slot above 1, a sector of 1,024 or more, or a card not present.
int memcard_read_sector(int slot, u32 sector, u8 *buf);
int memcard_write_sector(int slot, u32 sector, const u8 *buf);
// Publishes the image when it is dirty and bound. 0 when nothing was left to write or another
// copy of the program holds the card (which then stays dirty), -1 when the write failed (the
// card stays dirty, the file keeps its previous contents).
int memcard_flush(int slot);
void memcard_flush_all(void);

// A freshly formatted card image.
void memcard_format(u8 *image);
// Publishes a formatted image at path: 0, or -1 for an empty path or a failed write.
int memcard_format_file(const char *path);
// Creates every folder along path ("/" separated): 0, or -1 when it cannot exist.
int memcard_ensure_dir(const char *path);
// -1 for a null record; otherwise 0 with the record filled (exists 0 for a file that could
// not be opened or read).
int memcard_summary_path(const char *path, MemcardSummary *out);

// Whole-image copies: -1 for a slot above 1, a null buffer, or (export) a card not present
// or (import) an unbound slot. Import writes the file at once and answers 0 whether or not
// that write succeeded; a failed write leaves the card dirty for the next flush.
int memcard_export_raw(int slot, u8 *dst);
int memcard_import_raw(int slot, const u8 *src);
// Binds every bound slot to dir/cardN.mcd and writes each present card there (a failed write
// leaves it dirty for the next flush). A present card is never written over a file already at
// its destination: that slot keeps its binding and the call answers -1. -1 also for an empty
// dir or one that cannot be created (nothing changes), or when memory runs out; else 0.
int memcard_rebind_dir(const char *dir);
// Replaces the paths of slots given a non-empty path; no I/O, flags unchanged.
int memcard_rebind_paths(const char *path0, const char *path1);
// An empty path unbinds the slot; otherwise the path is replaced and its folder created.
int memcard_rebind_path(int slot, const char *path);
// Reads each bound card file again: present only for exactly 131,072 bytes read; a slot whose
// file cannot be read (or buffered) is left empty. Always 0.
int memcard_reload_bound(void);

// Debug access. Out-pointers may be null; out_path points at the slot's path, valid until
// the slot is bound again.
int memcard_debug_info(int slot, const char **out_path, u8 out_first_bytes[2], s32 *out_present, s32 *out_dirty);
u32 memcard_debug_read_buffer(int slot, u32 offset, u32 len, u8 *dst);

// Receives every failure line also printed on stderr, without its "quillmere: " prefix, with
// the slot (0 or 1; -1 when no slot is concerned). Null: stderr only.
typedef void (*MemcardReportFn)(int slot, const char *line);
void memcard_set_report_hook(MemcardReportFn fn);
}
