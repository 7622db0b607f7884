// DuckStation-layout texture packs: a base folder with "replacements" (images named after
// the textures they replace, see duck_texture_names.h), "dumps" (texture dumps written by the
// pack) and an optional "config.yaml". The pack is driven by the HD texture session on the
// thread that owns it; each pack has one worker thread that decodes replacement images and
// writes dumps.
#pragma once
#include <cstddef>

#include "content/duck/duck_texture_names.h"
#include "core/types.h"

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

}  // extern "C"
