// Frame-generation vertex sources: which camera-space vertex lies behind each integer screen
// cell, so that generated frames can reproject what the GPU draws.
#include <cstdlib>

#include "core/debug_hooks.h"
#include "core/gte/gte_fgsrc.h"
#include "core/gte/gte_state.h"

namespace Quillmere::GTE {

namespace {

// first and second are sequence numbers of ring records, not pointers, and 0 means none; a record
// can be overwritten while a cell still names it, so read them through live().
struct FgCell {
    u32 first;
    u32 second;
    u32 stamp;  // bits 1-31: frame last written; bit 0: a third distinct vertex met the cell
};
static_assert(sizeof(FgCell) == 12);

struct FgRecord {
    u32 sequence;
    u32 hash;
    u32 source;
    s32 x, y, z;
    u32 h;
};
static_assert(sizeof(FgRecord) == 28);

constexpr u32 kSide = 2048;
constexpr size_t kCells = size_t{kSide} * kSide;
// A power of two, so the mask picks the slot: sequences 5 and 131077 share slot 5, and the later
// note evicts the earlier.
constexpr u32 kRingSize = 131072;
constexpr u32 kRingMask = kRingSize - 1;
// Two notes within this many units on every axis are the same vertex.
constexpr s32 kSameVertex = 2;
constexpr u32 kMaxAgeFrames = 4;

FgCell *s_fgsrc = nullptr;
FgRecord *s_fgsrc_ring = nullptr;
u32 s_fgsrc_seq = 0;

inline bool in_grid(s32 v) { return v >= -1024 && v <= 1023; }
// The caller must have passed both coordinates through in_grid; (-1024, -1024) is index 0 and (0,
// 0) is 1024 * 2048 + 1024 = 2098176.
inline FgCell &cell_at(s32 sx, s32 sy) {
    return s_fgsrc[static_cast<size_t>(sy + 1024) * kSide + static_cast<size_t>(sx + 1024)];
}

// A reference is live while the ring slot still holds the record it names.
inline const FgRecord *live(u32 seq) {
    if (seq == 0) return nullptr;
    const FgRecord &r = s_fgsrc_ring[seq & kRingMask];
    return r.sequence == seq ? &r : nullptr;
}

inline bool same_vertex(const FgRecord &a, const FgRecord &b) {
    auto near = [](s32 p, s32 q) {
        // Widened to 64 bits because the difference of two s32 values can overflow.
        const s64 d = s64{p} - q;
        return d >= -kSameVertex && d <= kSameVertex;
    };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z);
}

u32 fnv1a(const u8 *bytes, size_t n) {
    u32 h = 0x811C9DC5u;
    for (size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 0x01000193u;
    }
    return h;
}

// Fixed low-byte-first order keeps the hash independent of the host's byte order.
void put_u32(u8 *p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// A null s_fgsrc is what marks the feature as off. Freeing null is harmless, so this also cleans
// up when only one allocation succeeded.
void release() {
    std::free(s_fgsrc);
    std::free(s_fgsrc_ring);
    s_fgsrc = nullptr;
    s_fgsrc_ring = nullptr;
}

}  // namespace

void fgsrc_note(const GTEState *st, u32 sxy, u32 source, const s16 *vertex) {
    if (!s_fgsrc) return;
    const s32 sx = static_cast<s16>(sxy & 0xFFFFu), sy = static_cast<s16>(sxy >> 16);
    if (!in_grid(sx) || !in_grid(sy)) return;

    // The key is the source and the untransformed coordinates, so a vertex keeps its hash while
    // the matrix moves it from frame to frame.
    u8 key[16];
    put_u32(key, source);
    for (int i = 0; i < 3; ++i) put_u32(key + 4 + 4 * i, static_cast<u16>(vertex[i]));
    u32 hash = fnv1a(key, sizeof key);
    if (hash == 0) hash = 1;

    // Sequence 0 stands for an empty reference, so the counter skips it when it wraps.
    if (++s_fgsrc_seq == 0) s_fgsrc_seq = 1;
    const u32 seq = s_fgsrc_seq;
    FgRecord &rec = s_fgsrc_ring[seq & kRingMask];
    rec.sequence = seq;
    rec.hash = hash;
    rec.source = source;
    const s64 rt[3][3] = {{st->RT11, st->RT12, st->RT13}, {st->RT21, st->RT22, st->RT23}, {st->RT31, st->RT32, st->RT33}};
    const s64 tr[3] = {st->TRX, st->TRY, st->TRZ};
    s32 pos[3];
    // Camera space is translation plus rotation, where 4096 is 1.0: with RT11 = 4096, the rest of
    // the row 0, x = 100 and TRX = 50, (204800 + 409600) >> 12 = 150.
    for (int r = 0; r < 3; ++r)
        pos[r] = static_cast<s32>((tr[r] * 4096 + rt[r][0] * vertex[0] + rt[r][1] * vertex[1] + rt[r][2] * vertex[2]) >> 12);
    rec.x = pos[0];
    rec.y = pos[1];
    rec.z = pos[2];
    rec.h = gte_h_scaled(st);

    const u32 frame = static_cast<u32>(s_frame_count + 1) & 0x7FFFFFFFu;
    FgCell &c = cell_at(sx, sy);
    // The first note of a new frame discards the cell's older references and its ambiguity bit.
    if ((c.stamp >> 1) != frame || c.first == 0) {
        c.stamp = frame << 1;
        c.first = seq;
        c.second = 0;
        return;
    }
    if (const FgRecord *f = live(c.first); f && same_vertex(*f, rec)) {
        // Among coinciding vertices the lowest hash wins, rather than the last to arrive.
        if (hash < f->hash) c.first = seq;
        return;
    }
    // Also reached when first's record has been evicted; the lookup then returns second alone, in
    // out[0].
    if (c.second == 0) {
        c.second = seq;
        return;
    }
    if (const FgRecord *s = live(c.second); s && same_vertex(*s, rec)) {
        if (hash < s->hash) c.second = seq;
        return;
    }
    c.stamp |= 1u;
}

}  // namespace Quillmere::GTE

using namespace Quillmere::GTE;

extern "C" void gte_fg_source_set(int on) {
    if (!on) {
        release();
        return;
    }
    if (s_fgsrc) return;
    s_fgsrc = static_cast<FgCell *>(std::calloc(kCells, sizeof(FgCell)));
    s_fgsrc_ring = static_cast<FgRecord *>(std::calloc(kRingSize, sizeof(FgRecord)));
    if (!s_fgsrc || !s_fgsrc_ring) release();
}

extern "C" int gte_fg_source_enabled(void) { return s_fgsrc != nullptr; }

// Returns how many entries of out were filled, 0 to 2; a cell met by a third distinct vertex gives
// 0.
extern "C" int gte_fg_source_lookup(u32 sxy, GteFgSource out[2]) {
    if (!s_fgsrc || !out) return 0;
    const s32 sx = static_cast<s16>(sxy & 0xFFFFu), sy = static_cast<s16>(sxy >> 16);
    if (!in_grid(sx) || !in_grid(sy)) return 0;
    const FgCell &c = cell_at(sx, sy);
    if (c.first == 0 || (c.stamp & 1u)) return 0;
    // The + 1 undoes the one added when stamping: a note at frame count 10 is stamped 11, has age
    // 0 at count 10, and is last accepted at count 14.
    const u32 age = (static_cast<u32>(s_frame_count) - (c.stamp >> 1) + 1) & 0x7FFFFFFFu;
    if (age > kMaxAgeFrames) return 0;
    int n = 0;
    auto put = [&](const FgRecord &r) { out[n++] = {r.hash, r.source, r.x, r.y, r.z, r.h}; };
    if (const FgRecord *f = live(c.first)) put(*f);
    if (const FgRecord *s = live(c.second)) put(*s);
    return n;
}
