// DuckStation-layout texture packs: a base folder with "replacements" (images named after
// the textures they replace, see duck_texture_names.h), "dumps" (texture dumps written by the
// pack) and an optional "config.yaml". The pack is driven by the HD texture session on the
// thread that owns it; each pack has one worker thread that decodes replacement images and
// writes dumps.
#pragma once
#include <cstddef>

#include "content/duck/duck_texture_names.h"
#include "content/hd_texture_draw_query.h"
#include "util/types.h"

extern "C" {

struct DuckTexturePack;

// Settings of config.yaml, copied whole by duck_texture_pack_get_config.
struct DuckTexturePackConfig {
    u16 MaxVRAMWriteSplits;
    u16 MaxVRAMWriteCoalesceWidth;
    u16 MaxVRAMWriteCoalesceHeight;
    u16 DumpTextureWidthThreshold;
    u16 DumpTextureHeightThreshold;
    u16 DumpVRAMWriteWidthThreshold;
    u16 DumpVRAMWriteHeightThreshold;
    bool DumpTexturePages;
    bool DumpFullTexturePages;
    bool DumpTextureForceAlphaChannel;
    bool DumpVRAMWriteForceAlphaChannel;
    bool DumpC16Textures;
    bool ReducePaletteRange;
    bool ConvertCopiesToWrites;
    bool ReplacementScaleLinearFilter;
};

struct DuckTexturePackInfo {
    const char *root;     // the pack's base folder
    const char *message;  // notes, dump error and worker error, joined with "; "
    u64 replacements;
    u64 ambiguous;
    u64 ignored;
    u64 dumped_textures;
    u64 pending_dump_sources;
    u64 pending_observations;
    u64 authoring_bytes;
    u64 decoded_images;
    u64 decode_evictions;
    u64 decoded_bytes;
};

// A borrowed view of a decoded replacement. holder keeps the pixels alive (also after the
// pack evicts the image) until duck_texture_pixels_release.
struct DuckTexturePixels {
    const u8 *pixels;  // RGBA, rows top to bottom
    u32 width;
    u32 height;
    u32 stride;  // 4 * width
    void *holder;
};

// Opens the pack at root (the base folder, or its "replacements" folder in any letter case).
// 1 with *out set, or 0 with *out null and the reason in error (when error and size allow).
int duck_texture_pack_create(const char *root, DuckTexturePack **out, char *error, size_t size);
// Writes outstanding dumps, stops the worker and frees the pack; null is ignored.
void duck_texture_pack_destroy(DuckTexturePack *pack);
// Fills *info (zeroed first; a null pack leaves it zero). The text pointers stay valid until
// the next call on this pack or its destruction.
void duck_texture_pack_get_info(DuckTexturePack *pack, DuckTexturePackInfo *info);
// Counts changes of tracking state; 0 for a null pack.
u64 duck_texture_pack_revision(const DuckTexturePack *pack);
void duck_texture_pack_get_config(const DuckTexturePack *pack, DuckTexturePackConfig *config);
// 1 when replacements should be scaled with linear filtering.
int duck_texture_pack_linear_filter(const DuckTexturePack *pack);

// Decode keys are entry indices plus one (the entry of a match). 1 ready; 0 not yet (ask
// again later); -1 failed, unusable or refused.
int duck_texture_pack_request_decode(DuckTexturePack *pack, u64 key);
// 1 with *view filled when the image is ready; 0 not ready or never requested; -1 failed or
// bad arguments. *view is zeroed first.
int duck_texture_pack_acquire_decoded(DuckTexturePack *pack, u64 key, DuckTexturePixels *view);
// Releases what view holds and zeroes it; null and repeated releases are harmless.
void duck_texture_pixels_release(DuckTexturePixels *view);
// Sets the byte budget of resident decoded images, evicting down to it; 0 turns decoding off.
void duck_texture_pack_set_decode_budget(DuckTexturePack *pack, u64 bytes);

// VRAM events, from the session's event routing. Coordinates are VRAM halfwords and lines;
// vram is the 1024 x 512 image (vram_words 524,288).
// Forgets (or trims) everything a write over the rectangle overlaps; x and y wrap.
void duck_texture_pack_invalidate(DuckTexturePack *pack, u32 x, u32 y, u16 w, u16 h);
// Writes queued dumps, then forgets every tracked upload, page and cached match.
void duck_texture_pack_reset_tracking(DuckTexturePack *pack);
// A CPU-to-VRAM upload (called after it is in VRAM): 1 when it is now tracked.
int duck_texture_pack_track_upload(DuckTexturePack *pack, u16 x, u16 y, u16 w, u16 h, const u16 *vram,
                                   u64 vram_words);
// A VRAM-to-VRAM copy: begin before the GPU copies, end after it. 1 when accepted / completed.
int duck_texture_pack_begin_copy(DuckTexturePack *pack, u16 src_x, u16 src_y, u16 dst_x, u16 dst_y, u16 w, u16 h,
                                 const u16 *vram, u64 vram_words);
int duck_texture_pack_end_copy(DuckTexturePack *pack, const u16 *vram, u64 vram_words);
// Carries the tracking state of src into the freshly created dst (a pack reload). 1 on success.
int duck_texture_pack_copy_tracking(DuckTexturePack *dst, DuckTexturePack *src);

// One part of a draw's replacement: which entry, where its whole image lies and which texels
// of the draw it supplies, in texel coordinates relative to the draw's texture page.
struct DuckTextureMatch {
    DuckTextureKey key;
    u64 entry;         // entry index + 1: the decode key
    const char *path;  // the image file, owned by the pack
    s32 image_u;
    s32 image_v;
    u16 image_w;
    u16 image_h;
    s32 cover_u;
    s32 cover_v;
    u16 cover_w;
    u16 cover_h;
};

// The parts covering a draw (semi non-zero: semi-transparent), at most capacity of them.
// 1 with 1 to 64 parts; 0 none or no usable texels; 2 an ambiguous entry matched; -1 bad
// arguments, a search budget exceeded, more than 64 parts or capacity too small.
int duck_texture_pack_match_parts(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                  DuckTextureMatch *out, size_t capacity, size_t *out_count);
// The one part that covers the whole draw: 1 found, 0 none, 2 several or ambiguous, -1 error.
int duck_texture_pack_match(DuckTexturePack *pack, const HdTextureDrawQuery *query, DuckTextureMatch *out);
int duck_texture_pack_match_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                 DuckTextureMatch *out);

// Dump authoring. A failure text goes into buffer (when buffer and size are usable).
// Records which region of which snapshot a textured draw used: 1 changed, 0 nothing new or
// not dumpable, -1 failed (the text stays until duck_texture_pack_reset_dump).
int duck_texture_pack_dump_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi, char *buffer,
                                size_t size);
// Dumps what changed since the last checkpoint, keeping it for later growth. 1 or -1.
int duck_texture_pack_checkpoint_dumps(DuckTexturePack *pack, char *buffer, size_t size);
// Dumps everything recorded and waits until every dump is written. 1 or -1.
int duck_texture_pack_flush_dumps(DuckTexturePack *pack, char *buffer, size_t size);
// Flushes, then forgets the names already dumped and both error texts.
void duck_texture_pack_reset_dump(DuckTexturePack *pack);

}  // extern "C"
