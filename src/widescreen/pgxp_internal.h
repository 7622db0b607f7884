// The PGXP tables and helpers shared by the value model, the CPU hooks and the GTE and GPU
// sides. Only the pgxp*.cpp files include this.
#pragma once
#include "widescreen/pgxp.h"

namespace pgxp {

constexpr u32 kRamEntries = 0x440000;
constexpr u32 kScratchEntries = 256;
constexpr u32 kRegs = 34;  // GPR 0-31, 32 = HI, 33 = LO
constexpr u32 kHi = 32, kLo = 33;
constexpr u32 kStoreRingSize = 0x40000;

extern PGXPValue *s_ram;
extern PGXPValue s_scratch[kScratchEntries];
extern PGXPValue s_gpr[kRegs];
extern PGXPValue s_gte[32];
extern PGXPValue s_gtc[32];
extern PGXPScalar s_gpr_s[kRegs];
extern PGXPScalar s_gte_s[32];
extern PGXPScalar s_gtc_s[32];
extern u32 s_gen;
extern s32 s_enabled, s_cpu_mode, s_projection_tracking, s_position_fallback, s_preserve_projection, s_culling;
extern float s_tolerance;
extern s32 s_suppress;
extern s32 s_ck_depth;
extern u64 s_stats[PGXP_STAT_COUNT];

// The all-zero shadow of $zero.
extern const PGXPValue kNoShadow;

inline bool live(const PGXPValue &v) { return v.generation == s_gen; }
inline void raw_only(PGXPValue &v, u32 w) {
    v.x = 0;
    v.y = 0;
    v.z = 0;
    v.flags = 0;
    v.raw = w;
    v.generation = s_gen;
}
// The revalidation of a live shadow against the word w it now stands for.
inline void validate(PGXPValue &v, u32 w) {
    if (!live(v)) return;
    if (w != v.raw) v.flags = static_cast<u16>(v.flags & ~PGXP_PROJECTION);
    if (((w ^ v.raw) & 0xFFFFu) && (v.flags & PGXP_X_VALID))
        v.flags = static_cast<u16>(v.flags & ~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_X_ROUNDED));
    if (((w ^ v.raw) >> 16) && (v.flags & PGXP_Y_VALID))
        v.flags = static_cast<u16>(v.flags & ~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_ROUNDED));
    v.raw = w;
}
inline void discard(PGXPScalar &s) { s.generation = 0; }
inline bool scalar_valid(const PGXPScalar &s, u32 v) { return s.generation == s_gen && s.raw == v; }
inline void set_scalar(PGXPScalar &s, double value, u32 raw) { s = {value, raw, s_gen}; }

// The shadow of an address (null when it has none); the _w form journals the entry first.
PGXPValue *ptr(u32 address);
PGXPValue *ptr_w(u32 address);
// Journals an entry already found (a no-op outside checkpoints).
void ck_note(PGXPValue *entry);
// Appends a store record when the ring exists.
void log_store(u32 address, u32 value, u8 op, u8 reg, u8 src_live, u16 src_flags, const PGXPValue *dst);
// Appends a word-miss record.
void log_miss(u32 address, u32 packet, u32 shadow, u8 flags, u8 live, u8 reason);

// Acceptance of a precise coordinate against integer ones: 0 accept, 1 truncation/window
// reject, 2 tolerance reject.
int accept(s32 x, s32 y, s32 ix, s32 iy, u32 raw, u16 flags);

}  // namespace pgxp
