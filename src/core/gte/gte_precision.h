// The GTE side of precise geometry: the precision timeline and speculative sections, the
// geometry-correction table with its checkpoints, the precise NCLIP sign with its
// statistics, and the word-level forwarding to the precision shadows.
#pragma once
#include "util/types.h"

extern "C" {

// One NCLIP statistics record; key 0 marks a free record.
struct GteNclipStat {
    u32 key;
    u32 count;
    u32 a;
    u32 b;
    u32 last_frame;
};

void gte_precision_timeline_invalidate(void);
int gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);

void gte_precision_tracking_set(int on);
void gte_precision_store_word(u32 address, u32 n);
void gte_precision_invalidate_word(u32 address);
int gte_precision_load_word(u32 address, u32 raw, s32 *x, s32 *y, u16 *flags);

u64 gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
u32 gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(u32 *lookups, u32 *hits, u32 *unrecorded, u32 *ambiguous);
int gte_geometry_correction_lookup(u32 sxy, s32 *x, s32 *y);
int gte_geometry_correction_lookup_probe(u32 sxy, s32 *x, s32 *y);

void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);

void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
s32 gte_nclip_exact_sign(s32 value, u32 site);
int gte_nclip_native_wide_sign(s32 value, s32 *sign);
int gte_nclip_native_wide_previous_sign(s32 value, s32 *sign);
void gte_nclip_precise_stats(u64 *hits, u64 *fallbacks, u64 *disagreements);
int gte_nclip_func_stats(GteNclipStat *out, int cap);
int gte_nclip_site_stats(GteNclipStat *out, int cap);
void gte_nclip_stats_reset(void);

}  // extern "C"

namespace Quillmere::GTE {

// Open speculative sections, and whether geometry correction is switched on (the inline
// tests of RTPS; geometry_recording_on says the same of the second).
extern s32 s_speculative_depth;
extern s32 s_geom_enabled;

// The GTE's own invalidation (no precision-shadow call).
void precision_gte_invalidate(void);
// Geometry correction is on and its table exists.
bool geometry_recording_on(void);
// Records the 16.16 screen position behind the integer cell (sx, sy), both in -1023..1022.
void geometry_record(s32 sx, s32 sy, s32 x, s32 y);

}  // namespace Quillmere::GTE
