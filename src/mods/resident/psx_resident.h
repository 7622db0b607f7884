// Resident packs: chosen disc files held in memory as the modded disc presents them, with the
// blobs title code derives from them, so that title code can serve reads without the disc.
// A preparation verifies a cached ".pack" file (keyed by the committed mod plan and the
// request) or reads the files through the mod disc layer and builds and publishes one. The
// queries find files by index or LBA; an event ring records the reads title code serves; two
// JSON writers report preparations and events. Emulation thread only, no locks.
#pragma once
#include "util/types.h"

extern "C" {

struct PSXResidentPack;
struct PSXResidentSink;

// Called once per file after its data is stored: adds derived blobs with psx_resident_emit.
// Non-zero for success.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink *sink, u32 file, const u8 *data, u32 size, u32 stock,
                                   void *user);

struct PSXResidentFileSpec {
    const char *name;    // the disc file as the mod disc layer resolves it ("DATA/FILE.BIN")
    u32 size;            // expected size in bytes; 0 for any
    const char *sha256;  // null, or 64 lowercase hex digits: the file's sectors as shipped
};

struct PSXResidentSpec {
    u32 size;            // sizeof(PSXResidentSpec), at least 72
    const char *title;   // cache folder name: no ".", "/", ":" or "\"
    const char *format;  // ASCII letters, digits, "-", "." and "_"
    const PSXResidentFileSpec *files;
    u32 file_count;      // at least 1
    u32 strict;          // 1: a file that differs from its sha256 fails the preparation
    u32 max_file_bytes;  // 0: 737,280,000
    PSXResidentDeriveFn derive;
    void *derive_user;
    u32 keep;  // older packs of the format kept by pruning; 0: 3
};

// A guest memory range [start, end): end is not part of it.
struct PSXResidentRange {
    u32 start;
    u32 end;
};

// The pack for the request, or null. It belongs to the (title, format) status record and
// stays valid until the next preparation of that pair.
PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec);
// Adds a derived record for file with the bytes as its blob (tag: 16 bytes, or null for zero).
int psx_resident_emit(PSXResidentSink *sink, u32 file, u32 value, const u8 *tag, const void *data, u32 length);

u32 psx_resident_file_count(const PSXResidentPack *pack);
const u8 *psx_resident_file(const PSXResidentPack *pack, u32 index, u32 *bytes, u32 *padded);
u32 psx_resident_file_lba(const PSXResidentPack *pack, u32 index);
u32 psx_resident_file_stock(const PSXResidentPack *pack, u32 index);
u32 psx_resident_modified_files(const PSXResidentPack *pack);
// The bytes a read of length bytes at a disc LBA returns from the pack, or null.
const u8 *psx_resident_find_lba(const PSXResidentPack *pack, u32 lba, u32 length, u32 *index);
u32 psx_resident_derived_count(const PSXResidentPack *pack);
const u8 *psx_resident_derived(const PSXResidentPack *pack, u32 index, u32 *file, u32 *value, u8 *tag, u32 *size);
// 1 when the guest bytes of the ranges, in order, hash to expected (64 lowercase hex digits).
int psx_resident_guest_ranges_match(const PSXResidentRange *ranges, u32 count, const char *expected);

// Records one read title code served from a pack (served 1) or passed to the disc (0). op is
// kept by pointer: a text that lives for the run.
void psx_resident_record(const char *op, s32 file, u32 lba, u32 bytes, u32 served);
// The preparation records as a JSON array; 1 when the text and its zero fit in capacity.
int psx_resident_status_json(char *buffer, u32 capacity);
// The newest events (at most max) whose frame is in [frame_from, frame_to], oldest first.
int psx_resident_events_json(char *buffer, u32 capacity, u64 frame_from, u64 frame_to, u32 max);

}  // extern "C"
