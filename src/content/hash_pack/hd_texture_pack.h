// The hash-named texture pack: replacement PNGs named TEXHASH-CLUTHASH.png, where the texture
// hash is the CRC-32 of the CPU-to-VRAM upload that brought a texture into VRAM and the CLUT
// hash the CRC-32 of the palette a draw uses (0 for 15-bit draws).
//
// A pack is an opaque handle. Its entry table is fixed at creation; afterwards it follows
// every upload and VRAM write (tracking), saves and restores that tracking as an "HDT1"
// block, matches textured draws to the one upload that still holds all their texels, and
// decodes matched PNGs on a worker thread into a byte-budgeted cache.
//
// Threads: creation touches nothing shared. Tracking, state blocks and matching have no
// lock: one thread at a time per pack. The decode calls may come from that same thread while
// the pack's worker runs beside it; the decode cache has its own lock.
//
// Results: 1 success, 0 refusal, none or pending; queries answer -1 for invalid arguments
// and 2 for an ambiguous key. Out records are zeroed before the arguments are examined.
#pragma once
#include <cstddef>

#include "content/hd_texture_draw_query.h"
#include "util/types.h"

extern "C" {

struct HdTexturePack;

struct HdTexturePackInfo {
    const char *root;       // absolute, lexically normal pack root (owned by the pack)
    const char *image_dir;  // directory the PNGs were read from (owned by the pack)
    u64 png_count;          // numeric PNG files found, duplicates included
    u64 replacement_count;  // keys that resolve to exactly one file
    u64 ambiguous_count;    // keys with two or more files
    u64 index_count;        // distinct keys read from "Hashes.ini"
};

struct HdTextureEntryInfo {
    u32 texture_hash;
    u32 clut_hash;
    const char *path;  // the PNG file, owned by the pack
    const char *name;  // the index text for the key, empty when there is none
};

struct HdTextureMatch {
    u32 texture_hash;
    u32 clut_hash;
    const char *path;
    const char *name;
    u64 upload_id;      // the upload that holds every texel of the draw
    u16 upload_width;   // its size as sent, in VRAM words and lines
    u16 upload_height;
    u16 origin_x;       // position inside the upload of the word holding texel u min
    u16 origin_y;       // and of line v min
};

// A decoded replacement lent to a caller: RGBA, 8 bits a channel, rows from the top. The
// holder keeps the pixels alive until hd_texture_pixels_release, whatever the cache does.
struct HdTexturePixels {
    const u8 *pixels;
    u32 width;
    u32 height;
    u32 stride;  // bytes a row: width * 4
    void *holder;
};

// ---- creation, lookup, hashes ----

// Opens the pack at root (or at QUILLMERE_HD_TEXTURE_ROOT when root is null or empty).
// 1 with *out_pack set; 0 with *out_pack null and the reason in the error buffer.
int hd_texture_pack_create(const char *root, HdTexturePack **out_pack, char *error, size_t error_size);
// Stops the decode worker (a decode in progress finishes first) and frees the pack.
void hd_texture_pack_destroy(HdTexturePack *pack);
void hd_texture_pack_get_info(const HdTexturePack *pack, HdTexturePackInfo *out);
// -1 null pack; 0 no entry; 1 found (out filled when given); 2 ambiguous (out zeroed).
int hd_texture_pack_lookup(const HdTexturePack *pack, u32 texture_hash, u32 clut_hash,
                           HdTextureEntryInfo *out);
// FNV-1a 32 over the sorted keys of the pack, never 0; 0 for no pack.
u32 hd_texture_pack_identity(const HdTexturePack *pack);
// 1 when some entry (ambiguous ones included) has this texture hash.
int hd_texture_pack_has_texture(const HdTexturePack *pack, u32 texture_hash);
// CRC-32 of 16-bit words fed low byte first; 0 for no words.
u32 hd_texture_crc32_words_le(const u16 *words, size_t count);
// CLUT hash of a 4-bit (depth 0) or 8-bit (depth 1) draw; the palette wraps along its row.
// 0 for 15-bit or any other depth, a null VRAM or fewer than 524,288 words.
u32 hd_texture_hash_clut(const u16 *vram, size_t vram_words, u32 clut_x, u32 clut_y, int depth);

// ---- upload tracking ----

// Tracks a CPU-to-VRAM upload of width x height words at (x, y), wrapping at the VRAM edges;
// older uploads lose what it overwrites. 1 with *out_crc set; 0 (nothing changed, *out_crc 0)
// for a null pack or words, a size outside 1..1024 x 1..512 or too few words.
int hd_texture_pack_track_upload(HdTexturePack *pack, u16 x, u16 y, u16 width, u16 height,
                                 const u16 *words, size_t word_count, u32 *out_crc);
// Removes a written rectangle from every tracked upload.
void hd_texture_pack_invalidate(HdTexturePack *pack, u16 x, u16 y, u16 width, u16 height);
// Forgets every upload; ids keep counting from where they were.
void hd_texture_pack_reset_tracking(HdTexturePack *pack);
u64 hd_texture_pack_tracking_upload_count(const HdTexturePack *pack);

// ---- tracking state "HDT1" ----

// 1 with *out_data a block of *out_size bytes from malloc (release with free); 0 otherwise.
int hd_texture_pack_tracking_state_save(const HdTexturePack *pack, u8 **out_data, size_t *out_size);
// 1 when the block passes every check; changes nothing.
int hd_texture_pack_tracking_state_check(const u8 *data, size_t size);
// 1 when the block is valid and (for a pack) has replaced its tracking; 0 leaves it unchanged.
int hd_texture_pack_tracking_state_load(HdTexturePack *pack, const u8 *data, size_t size);

// ---- draw matching ----

// -1 invalid arguments; 0 no replacement; 1 one replacement (out filled); 2 ambiguous.
int hd_texture_pack_match(const HdTexturePack *pack, const HdTextureDrawQuery *query, HdTextureMatch *out);
// The same from raw GPU state: texpage attribute bits, CLUT position and texel bounds.
int hd_texture_pack_match_draw(const HdTexturePack *pack, u16 texpage, u16 clut_x, u16 clut_y, u8 u_min,
                               u8 u_max, u8 v_min, u8 v_max, const u16 *vram, size_t vram_words,
                               HdTextureMatch *out);

// ---- decode cache ----

// 1 decoded and ready; 0 pending (queued now or earlier, or the queue is full); -1 never.
int hd_texture_pack_request_decode(HdTexturePack *pack, u32 texture_hash, u32 clut_hash);
// 1 with out holding a new holder; 0 not ready or never requested; -1 failed or no memory.
int hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_hash, u32 clut_hash, HdTexturePixels *out);
// Drops the holder and zeroes the record; a zeroed record is released harmlessly.
void hd_texture_pixels_release(HdTexturePixels *pixels);
// Sets the byte budget of decoded images (64 MiB at creation) and evicts until they fit;
// 0 turns decoding off.
void hd_texture_pack_set_decode_budget(HdTexturePack *pack, u64 budget);

}  // extern "C"
