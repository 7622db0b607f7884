// Motion sets: two alternating frame buffers of tracked locations, pairing by address, type and
// tag, plausibility tests per kind, and blending written back through the mod memory services.
#include "framegen/motion_sets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "core/bus/bus.h"
#include "framegen/fg_view_motion.h"
#include "framegen/motion_rotation.h"

namespace {

// Remembers the values found at guest memory locations in two successive frames and writes blends
// of them back. psx_motion_begin turns the current buffer into the previous one, psx_motion_track
// fills the new one, and psx_motion_prepare sorts both and pairs entries that match and moved
// plausibly. psx_motion_apply and psx_motion_blend_at then work from these pairs, which are
// indices into the sorted buffers and are dropped at the next begin. Rotations are blended as
// quaternions, through a plan that callers with matrices of their own can use as well.
constexpr double kPi = std::numbers::pi;

constexpr PSXMotionMemory kBus = {psx_read_word, psx_read_half, psx_host_write_word, psx_host_write_half};
// One set of memory functions serves all motion sets as well as the matrix read and write; it is
// not kept per set.
constinit PSXMotionMemory s_memory = kBus;

// Holds one location's values as read when it was tracked. The position in tracking order, seq,
// decides between entries of the same address and type when they are sorted.
struct PSXMotionEntry {
    u32 address;
    u32 tag;
    u32 seq;
    u8 type;
    s32 value[12];  // rotation m[0..8] then translation for 1, 2, 7; else the values in order
};

// Indices into the previous and the current buffer. psx_motion_prepare adds pairs in ascending
// order of newer, and the binary search in psx_motion_blend_at depends on that.
struct Pair {
    u32 older;
    u32 newer;
};

// Nearest integer (halves away from zero) saturated to lo..hi; a phase outside 0..1
// extrapolates, so results may leave the range of the stored field.
s32 round_within(double v, double lo, double hi) {
    // NaN passes through clamp unchanged, and llround has no defined result for it.
    if (std::isnan(v)) return 0;
    return static_cast<s32>(std::llround(std::clamp(v, lo, hi)));
}

s32 round_s32(double v) { return round_within(v, -2147483648.0, 2147483647.0); }

// Worked in double because the difference of two s32 values can overflow. From 100 to 200, phase
// 0.5 gives 150 and phase 1.5 gives 250.
s32 lerp_s32(s32 a, s32 b, double phase) {
    return round_s32(static_cast<double>(a) + (static_cast<double>(b) - a) * phase);
}

// ---- Rotations (nine values in rows, 4096 = 1.0) ----

bool orthonormal(const s32 *m) {
    for (int r = 0; r < 3; ++r) {
        const double x = m[3 * r], y = m[3 * r + 1], z = m[3 * r + 2];
        // A row may be 4 % longer or shorter than 4096: a length of 4200 passes and 4300 does not.
        if (std::fabs(std::sqrt(x * x + y * y + z * z) - 4096.0) > 163.84) return false;
    }
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b) {
            const double dot = static_cast<double>(m[3 * a]) * m[3 * b] +
                               static_cast<double>(m[3 * a + 1]) * m[3 * b + 1] +
                               static_cast<double>(m[3 * a + 2]) * m[3 * b + 2];
            // The same 4 % for the angle between rows, as a share of 4096 squared: they may be
            // about 2.3 degrees off a right angle.
            if (std::fabs(dot) > 671088.64) return false;
        }
    }
    return true;
}

// Uses 64 bits because one product of three entries near 4096 already reaches 2^36.
s64 determinant(const s32 *m) {
    const s64 a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Copies of a and b with a reflection's third row negated; answers how many were negated.
int proper_pair(const s32 *a, const s32 *b, s32 *pa, s32 *pb) {
    std::memcpy(pa, a, 9 * sizeof(s32));
    std::memcpy(pb, b, 9 * sizeof(s32));
    int negated = 0;
    for (s32 *m : {pa, pb}) {
        if (determinant(m) >= 0) continue;
        for (int k = 6; k < 9; ++k) m[k] = -m[k];
        ++negated;
    }
    // An answer of 1 means that just one of the two is a mirror image. No turn leads from one to
    // the other, so rotation_angle reports more than any real angle and motion_rotation_plan
    // refuses.
    return negated;
}

// Takes the branch whose divisor is well away from zero. For a half turn about x the diagonal is
// 1, -1, -1 and the trace is -1, where the first formula would divide by zero; the second gives s
// = 4 and x = 1.
void to_quat(const s32 *mi, double q[4]) {
    double m[9];
    for (int k = 0; k < 9; ++k) m[k] = mi[k] / 4096.0;
    const double trace = m[0] + m[4] + m[8];
    double w, x, y, z;
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        w = 0.25 * s, x = (m[7] - m[5]) / s, y = (m[2] - m[6]) / s, z = (m[3] - m[1]) / s;
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2.0;
        w = (m[7] - m[5]) / s, x = 0.25 * s, y = (m[1] + m[3]) / s, z = (m[2] + m[6]) / s;
    } else if (m[4] > m[8]) {
        const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2.0;
        w = (m[2] - m[6]) / s, x = (m[1] + m[3]) / s, y = 0.25 * s, z = (m[5] + m[7]) / s;
    } else {
        const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2.0;
        w = (m[3] - m[1]) / s, x = (m[2] + m[6]) / s, y = (m[5] + m[7]) / s, z = 0.25 * s;
    }
    // Matrices that pass the 4 % tolerance do not give an exact unit quaternion, and both the dot
    // product and the blend need one.
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    q[0] = w / n, q[1] = x / n, q[2] = y / n, q[3] = z / n;
}

double quat_dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// The angle between two proper rotations, or 2 pi when exactly one of them is a reflection.
double rotation_angle(const s32 *a, const s32 *b) {
    s32 pa[9], pb[9];
    if (proper_pair(a, b, pa, pb) == 1) return 2 * kPi;
    double qa[4], qb[4];
    to_quat(pa, qa);
    to_quat(pb, qb);
    // The absolute value treats q and -q as the same rotation, so the result lies between 0 and
    // pi; min keeps rounding from handing acos a value above 1.
    return 2 * std::acos(std::min(std::fabs(quat_dot(qa, qb)), 1.0));
}

// Without two proper rotations there is no angle to measure, as with scaled matrices. Each element
// may then change by at most 4096, the limit motion_rotation_plan also applies before it blends
// linearly.
bool rotation_plausible(const s32 *a, const s32 *b, double max_angle) {
    if (orthonormal(a) && orthonormal(b)) return rotation_angle(a, b) <= max_angle;
    for (int k = 0; k < 9; ++k)
        if (std::llabs(static_cast<s64>(b[k]) - a[k]) > 4096) return false;
    return true;
}

int blend_rotation(const s32 *a, const s32 *b, double phase, double limit, s32 *out) {
    MotionRotationBlend plan;
    const int ok = motion_rotation_plan(a, b, limit, &plan);
    motion_rotation_at(plan, a, b, phase, out);
    return ok;
}

// ---- Entries ----

bool entry_less(const PSXMotionEntry &a, const PSXMotionEntry &b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.type != b.type) return a.type < b.type;
    // std::sort does not keep the order of equal elements, so seq settles it and
    // PSXMotionSet::sort can tell which duplicate to keep.
    return a.seq < b.seq;
}

// (address, type) order of two entries: negative, 0 or positive.
int slot_cmp(const PSXMotionEntry &a, const PSXMotionEntry &b) {
    if (a.address != b.address) return a.address < b.address ? -1 : 1;
    if (a.type != b.type) return a.type < b.type ? -1 : 1;
    return 0;
}

double distance3(const s32 *a, const s32 *b) {
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double d = static_cast<double>(b[k]) - a[k];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// A 12-bit angle difference wrapped into -2047..2048.
s32 angle_delta(s32 older, s32 newer) {
    // Masking the difference finds the short way round the circle. From 4090 to 10 it is -4080,
    // masked to 16; from 10 to 4090 it is 4080, which becomes -16.
    s32 d = static_cast<s32>(static_cast<u32>(newer - older) & 0xFFFu);
    return d > 2048 ? d - 4096 : d;
}

void blend_entry(const PSXMotionEntry &older, const PSXMotionEntry &newer, double phase, s32 *out) {
    // Types with fewer than twelve values leave the rest at zero, so a rotation entry, for one,
    // yields a zero translation.
    std::memset(out, 0, 12 * sizeof(s32));
    const s32 *a = older.value, *b = newer.value;
    switch (newer.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
    case PSX_MOTION_TRANSLATION:
        // A translation entry keeps the newer rotation. The others blend with a limit of 2 pi,
        // which no angle between rotations exceeds, because pair_plausible has already judged the
        // pair against the caller's limit.
        if (newer.type == PSX_MOTION_TRANSLATION) std::memcpy(out, b, 9 * sizeof(s32));
        else blend_rotation(a, b, phase, 2 * kPi, out);
        for (int k = 9; k < 12; ++k) out[k] = lerp_s32(a[k], b[k], phase);
        break;
    case PSX_MOTION_ANGLES:
        // The sum may leave the 12-bit range: halfway from 4090 to 10 is 4098. write_values masks
        // that to 2, while psx_motion_blend_at hands it out as it is.
        for (int k = 0; k < 3; ++k) out[k] = round_s32(a[k] + angle_delta(a[k], b[k]) * phase);
        break;
    case PSX_MOTION_SCALAR: out[0] = lerp_s32(a[0], b[0], phase); break;
    default:
        for (int k = 0; k < 3; ++k) out[k] = lerp_s32(a[k], b[k], phase);
        break;
    }
}

void matrix_from_values(const s32 *v, PSXMotionMatrix *out) {
    for (int k = 0; k < 9; ++k) out->m[k] = static_cast<s16>(v[k]);
    for (int k = 0; k < 3; ++k) out->t[k] = v[9 + k];
}

void write_values(const PSXMotionEntry &e, const s32 *v) {
    const u32 at = e.address;
    PSXMotionMatrix m{};
    switch (e.type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION:
        matrix_from_values(v, &m);
        // For a translation entry the rotation in guest memory is left untouched.
        psx_motion_write_matrix(at, &m, e.type == PSX_MOTION_MATRIX);
        break;
    case PSX_MOTION_VEC32:
        for (u32 k = 0; k < 3; ++k) s_memory.write_word(at + 4 * k, static_cast<u32>(v[k]));
        break;
    case PSX_MOTION_VEC16:
        for (u32 k = 0; k < 3; ++k) s_memory.write_half(at + 2 * k, static_cast<u32>(v[k]) & 0xFFFFu);
        break;
    case PSX_MOTION_ANGLES:
        for (u32 k = 0; k < 3; ++k) s_memory.write_half(at + 2 * k, static_cast<u32>(v[k]) & 0xFFFu);
        break;
    case PSX_MOTION_SCALAR: s_memory.write_word(at, static_cast<u32>(v[0])); break;
    case PSX_MOTION_ROTATION:
        for (u32 k = 0; k < 9; ++k) s_memory.write_half(at + 2 * k, static_cast<u32>(v[k]) & 0xFFFFu);
        break;
    default: break;
    }
}

s32 read_s16(u32 address) { return static_cast<s16>(s_memory.read_half(address)); }

}  // namespace

// Two buffers trade places through current; the one at current ^ 1 is the previous frame. The
// vectors get their full size at creation, and the counts tell how much of them is in use.
struct PSXMotionSet {
    u32 capacity = 0;
    std::vector<PSXMotionEntry> entries[2];
    u32 count[2] = {};
    s32 frame[2] = {};
    s32 valid[2] = {};
    s32 sorted[2] = {};
    s32 current = 0;
    s32 has_previous = 0;
    std::vector<Pair> pairs;
    u32 pair_count = 0;
    s32 frame_delta = 0;

    // Sorts buffer i and keeps the last tracked entry of each (address, type).
    void sort(int i) {
        if (sorted[i]) return;
        PSXMotionEntry *e = entries[i].data();
        std::sort(e, e + count[i], entry_less);
        u32 kept = 0;
        for (u32 k = 0; k < count[i]; ++k) {
            // Within a run of the same address and type the highest seq comes last, so overwriting
            // leaves that entry. Kept entries never overtake the reading position, so packing in
            // place loses nothing unread.
            if (kept != 0 && slot_cmp(e[kept - 1], e[k]) == 0) e[kept - 1] = e[k];
            else e[kept++] = e[k];
        }
        count[i] = kept;
        sorted[i] = 1;
    }
};

namespace {

// D limits distances and scalar changes, A is a rotation angle in radians, and S is an angle step
// in 4096ths of a turn. An infinite D lets any movement through.
bool pair_plausible(const PSXMotionEntry &o, const PSXMotionEntry &n, double D, double A, double S) {
    switch (n.type) {
    case PSX_MOTION_MATRIX: return distance3(o.value + 9, n.value + 9) <= D && rotation_plausible(o.value, n.value, A);
    case PSX_MOTION_ROTATION: return rotation_plausible(o.value, n.value, A);
    case PSX_MOTION_TRANSLATION: return distance3(o.value + 9, n.value + 9) <= D;
    case PSX_MOTION_VEC32:
    case PSX_MOTION_VEC16: return distance3(o.value, n.value) <= D;
    case PSX_MOTION_ANGLES:
        for (int k = 0; k < 3; ++k)
            if (std::abs(angle_delta(o.value[k], n.value[k])) > S) return false;
        return true;
    case PSX_MOTION_SCALAR: return std::fabs(static_cast<double>(n.value[0]) - o.value[0]) <= D;
    default: return false;
    }
}

}  // namespace

int motion_rotation_plan(const s32 *a, const s32 *b, double max_angle, MotionRotationBlend *plan) {
    *plan = MotionRotationBlend{};
    if (orthonormal(a) && orthonormal(b)) {
        s32 pa[9], pb[9];
        const int negated = proper_pair(a, b, pa, pb);
        // The plan still has mode 0 here and at the angle test below, so a refused plan makes
        // motion_rotation_at answer with b.
        if (negated == 1) return 0;
        to_quat(pa, plan->qa);
        to_quat(pb, plan->qb);
        const double c = quat_dot(plan->qa, plan->qb);
        plan->theta = std::acos(std::min(std::fabs(c), 1.0));
        // theta is half the turn, because quaternions carry half angles, so it is doubled before
        // it meets the limit.
        if (2 * plan->theta > (max_angle > 0 ? max_angle : kPi)) return 0;
        // Negating qb leaves its rotation unchanged but puts it on the same side as qa, so the
        // blend takes the short way. theta came from the absolute dot product and already fits.
        if (c < 0)
            for (double &v : plan->qb) v = -v;
        plan->sin_theta = std::sin(plan->theta);
        plan->negated = negated == 2;
        plan->mode = 1;
        return 1;
    }
    // At least one input is not a clean rotation, so the elements are blended one by one, provided
    // none of them moves by more than 4096.
    for (int k = 0; k < 9; ++k)
        if (std::llabs(static_cast<s64>(b[k]) - a[k]) > 4096) return 0;
    plan->mode = 2;
    return 1;
}

void motion_rotation_at(const MotionRotationBlend &plan, const s32 *a, const s32 *b, double phase, s32 *out) {
    if (plan.mode == 2) {
        for (int k = 0; k < 9; ++k) out[k] = lerp_s32(a[k], b[k], phase);
        return;
    }
    if (plan.mode != 1) {
        std::memcpy(out, b, 9 * sizeof(s32));
        return;
    }
    double wa = 1 - phase, wb = phase;
    // Close to zero the division by sin_theta breaks down, and the linear weights above are
    // accurate enough. For a 60 degree turn theta is 30 degrees, and halfway both weights are
    // 0.2588 / 0.5, about 0.518, which keeps the blend at unit length.
    if (plan.theta > 1e-6) {
        wa = std::sin((1 - phase) * plan.theta) / plan.sin_theta;
        wb = std::sin(phase * plan.theta) / plan.sin_theta;
    }
    double q[4], r[9];
    for (int k = 0; k < 4; ++k) q[k] = wa * plan.qa[k] + wb * plan.qb[k];
    fg_quat_matrix(q, r);
    for (int k = 0; k < 9; ++k) out[k] = round_within(r[k] * 4096.0, -32768.0, 32767.0);
    // Undoes the negated row from proper_pair, so blending two reflections gives a reflection
    // again.
    if (plan.negated)
        for (int k = 6; k < 9; ++k) out[k] = -out[k];
}

void motion_rotation_of(const PSXMotionMatrix &m, s32 out[9]) {
    for (int k = 0; k < 9; ++k) out[k] = m.m[k];
}

void motion_matrix_at(const MotionRotationBlend &plan, const PSXMotionMatrix &a, const PSXMotionMatrix &b,
                      double phase, PSXMotionMatrix *out) {
    // Assembled in a local copy because out may be a or b, and their translations are still read
    // after the rotation has been set.
    PSXMotionMatrix result = b;
    if (plan.mode != 0) {
        s32 ra[9], rb[9], r[9];
        motion_rotation_of(a, ra);
        motion_rotation_of(b, rb);
        motion_rotation_at(plan, ra, rb, phase, r);
        for (int k = 0; k < 9; ++k) result.m[k] = static_cast<s16>(r[k]);
        for (int k = 0; k < 3; ++k) result.t[k] = lerp_s32(a.t[k], b.t[k], phase);
    }
    *out = result;
}

extern "C" {

// A null argument brings the bus functions back. The table is copied, so the caller's need not
// outlive the call.
void psx_motion_set_memory(const PSXMotionMemory *memory) { s_memory = memory ? *memory : kBus; }

// 32-bit FNV-1a over the twelve bytes, lowest byte of each value first, so the result does not
// depend on the host's byte order. The order of a, b and c matters, and different triples can
// share a result.
u32 psx_motion_identity(u32 a, u32 b, u32 c) {
    u32 h = 0x811C9DC5u;
    for (u32 v : {a, b, c}) {
        for (int k = 0; k < 4; ++k) {
            h ^= (v >> (8 * k)) & 0xFFu;
            h *= 16777619u;
        }
    }
    return h;
}

// Allocates everything up front, so tracking never does. An entry of the current frame has at most
// one partner, so capacity pairs are enough. Zero capacity or a failed allocation gives null, and
// no exception crosses the C interface.
PSXMotionSet *psx_motion_set_create(u32 capacity) {
    if (capacity == 0) return nullptr;
    try {
        auto set = std::make_unique<PSXMotionSet>();
        set->capacity = capacity;
        set->entries[0].resize(capacity);
        set->entries[1].resize(capacity);
        set->pairs.resize(capacity);
        return set.release();
    } catch (const std::exception &) {
        return nullptr;
    }
}

void psx_motion_set_destroy(PSXMotionSet *set) { std::unique_ptr<PSXMotionSet> owned(set); }

// Both buffers become invalid, so tracking is refused until the next psx_motion_begin, and the
// frame begun then has no previous one to pair with.
void psx_motion_invalidate(PSXMotionSet *set) {
    if (!set) return;
    set->has_previous = 0;
    for (int i = 0; i < 2; ++i) set->valid[i] = 0, set->count[i] = 0;
    set->pair_count = 0;
    set->frame_delta = 0;
}

void psx_motion_begin(PSXMotionSet *set, s32 frame) {
    if (!set) return;
    // Must be read before current flips: it asks whether the buffer about to become the previous
    // one holds a frame.
    set->has_previous = set->valid[set->current];
    set->current ^= 1;
    const int c = set->current;
    set->count[c] = 0;
    set->frame[c] = frame;
    set->valid[c] = 1;
    set->sorted[c] = 0;
    set->pair_count = 0;
    set->frame_delta = 0;
}

// The nine halfwords take 18 bytes and the translation starts at offset 20; the two bytes between
// are neither read nor written by the matrix functions. The third translation value is returned
// even when out is null.
s32 psx_motion_read_matrix(u32 address, PSXMotionMatrix *out) {
    PSXMotionMatrix m{};
    for (u32 k = 0; k < 9; ++k) m.m[k] = static_cast<s16>(s_memory.read_half(address + 2 * k));
    for (u32 k = 0; k < 3; ++k) m.t[k] = static_cast<s32>(s_memory.read_word(address + 20 + 4 * k));
    if (out) *out = m;
    return m.t[2];
}

void psx_motion_write_matrix(u32 address, const PSXMotionMatrix *matrix, int with_rotation) {
    if (!matrix) return;
    for (u32 k = 0; k < 3; ++k) s_memory.write_word(address + 20 + 4 * k, static_cast<u32>(matrix->t[k]));
    if (!with_rotation) return;
    for (u32 k = 0; k < 9; ++k) s_memory.write_half(address + 2 * k, static_cast<u16>(matrix->m[k]));
}

int psx_motion_track(PSXMotionSet *set, u32 type, u32 address, u32 tag) {
    if (!set || type < PSX_MOTION_MATRIX || type > PSX_MOTION_ROTATION) return 0;
    const int c = set->current;
    // Refused before the first begin, after an invalidate, and once the buffer is full. Duplicates
    // are accepted here and take up room until the buffer is sorted.
    if (!set->valid[c] || set->count[c] >= set->capacity) return 0;
    PSXMotionEntry &e = set->entries[c][set->count[c]];
    e = PSXMotionEntry{};
    e.address = address;
    e.tag = tag;
    e.type = static_cast<u8>(type);
    e.seq = set->count[c];
    s32 *v = e.value;
    switch (type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION: {
        PSXMotionMatrix m;
        psx_motion_read_matrix(address, &m);
        for (int k = 0; k < 9; ++k) v[k] = m.m[k];
        for (int k = 0; k < 3; ++k) v[9 + k] = m.t[k];
        break;
    }
    case PSX_MOTION_VEC32:
        for (u32 k = 0; k < 3; ++k) v[k] = static_cast<s32>(s_memory.read_word(address + 4 * k));
        break;
    case PSX_MOTION_VEC16:
    case PSX_MOTION_ANGLES:
        for (u32 k = 0; k < 3; ++k) v[k] = read_s16(address + 2 * k);
        break;
    case PSX_MOTION_SCALAR: v[0] = static_cast<s32>(s_memory.read_word(address)); break;
    case PSX_MOTION_ROTATION:
        for (u32 k = 0; k < 9; ++k) v[k] = read_s16(address + 2 * k);
        break;
    default: break;
    }
    ++set->count[c];
    // The new entry sits behind the sorted part, so psx_motion_blend_at must search linearly until
    // the next prepare.
    set->sorted[c] = 0;
    return 1;
}

u32 psx_motion_prepare(PSXMotionSet *set, const double *limits, u32 *stats) {
    if (stats) std::memset(stats, 0, 5 * sizeof(u32));
    if (!set || !set->valid[set->current]) return 0;
    const int c = set->current, o = c ^ 1;
    set->sort(c);
    set->pair_count = 0;
    set->frame_delta = 0;
    // Stands when there is no usable previous frame: then the whole current frame is unmatched.
    u32 rejected = 0, unmatched = set->count[c];
    // Unsigned subtraction copes with a frame counter that wraps. A counter that went back by one
    // gives 0xFFFFFFFF, which fails the test for 1 to 8 and leaves the frame without pairs.
    const u32 d = static_cast<u32>(set->frame[c]) - static_cast<u32>(set->frame[o]);
    if (set->has_previous && set->valid[o] && d >= 1 && d <= 8) {
        set->frame_delta = static_cast<s32>(d);
        set->sort(o);
        const double inf = std::numeric_limits<double>::infinity();
        // The distance limit is per frame: 100 allows 300 after a gap of three frames. The angle
        // limit is not scaled, and a limit that is missing or not positive means no distance limit
        // and half a turn.
        const double D = limits && limits[0] > 0 ? d * limits[0] : inf;
        const double A = limits && limits[1] > 0 ? limits[1] : kPi;
        // Converts radians to 4096ths of a turn: pi / 4 becomes 512. The default of 2048 is the
        // largest step angle_delta can report, so it rejects nothing.
        const double S = limits && limits[1] > 0 ? limits[1] * 4096.0 / (2 * kPi) : 2048.0;
        const PSXMotionEntry *cur = set->entries[c].data(), *old = set->entries[o].data();
        unmatched = 0;
        u32 j = 0;
        // Both buffers are sorted and free of duplicates, so j only moves forward and one pass
        // over each finds the partners.
        for (u32 i = 0; i < set->count[c]; ++i) {
            while (j < set->count[o] && slot_cmp(old[j], cur[i]) < 0) ++j;
            // A different tag at the same address and type means that the location now holds
            // something else, so the two must not be blended.
            if (j >= set->count[o] || slot_cmp(old[j], cur[i]) != 0 || old[j].tag != cur[i].tag) {
                ++unmatched;
                continue;
            }
            if (pair_plausible(old[j], cur[i], D, A, S)) set->pairs[set->pair_count++] = {j, i};
            else ++rejected;
        }
    }
    if (stats) {
        stats[0] = set->count[c];
        stats[1] = set->pair_count;
        stats[2] = rejected;
        stats[3] = unmatched;
        stats[4] = static_cast<u32>(set->frame_delta);
    }
    return set->pair_count;
}

// Blends from the stored values and not from what memory holds now, so repeated calls at different
// phases do not build on each other. Guest memory keeps the blended values afterwards; nothing
// here restores them.
void psx_motion_apply(PSXMotionSet *set, double phase) {
    if (!set || set->pair_count == 0) return;
    const PSXMotionEntry *cur = set->entries[set->current].data(), *old = set->entries[set->current ^ 1].data();
    s32 v[12];
    for (u32 p = 0; p < set->pair_count; ++p) {
        const Pair &pr = set->pairs[p];
        blend_entry(old[pr.older], cur[pr.newer], phase, v);
        write_values(cur[pr.newer], v);
    }
}

u32 psx_motion_blend_at(PSXMotionSet *set, u32 type, u32 address, double phase, void *out) {
    // Whatever the type, out must have room for a whole PSXMotionMatrix, as all of it is cleared
    // before the type is looked at.
    if (out) std::memset(out, 0, sizeof(PSXMotionMatrix));
    if (!set || !out || !set->valid[set->current]) return PSX_MOTION_NOT_TRACKED;
    if (type < PSX_MOTION_MATRIX || type > PSX_MOTION_ROTATION) return PSX_MOTION_NOT_TRACKED;
    const int c = set->current;
    const PSXMotionEntry *e = set->entries[c].data();
    const u32 n = set->count[c];
    const PSXMotionEntry *found = nullptr;
    u32 result = 0;
    s32 v[12];
    if (set->sorted[c]) {
        PSXMotionEntry probe{};
        probe.address = address;
        probe.type = static_cast<u8>(type);
        const PSXMotionEntry *it =
            std::lower_bound(e, e + n, probe, [](const PSXMotionEntry &a, const PSXMotionEntry &b) { return slot_cmp(a, b) < 0; });
        if (it != e + n && it->address == address && it->type == type) found = it;
    } else {
        // Searching from the end finds the entry tracked last. No pair is looked up in this case,
        // because pairs index the sorted order; the newer values come back unblended with result
        // 0.
        for (u32 k = n; k-- > 0;) {
            if (e[k].address == address && e[k].type == type) {
                found = &e[k];
                break;
            }
        }
    }
    if (!found) return PSX_MOTION_NOT_TRACKED;
    std::memcpy(v, found->value, sizeof v);
    if (set->sorted[c]) {
        const u32 index = static_cast<u32>(found - e);
        const Pair *pe = set->pairs.data() + set->pair_count;
        // Pairs ascend by newer, so the entry's partner is found by binary search. Without one,
        // because it was unmatched or rejected, the tracked values are returned as they are and
        // the result stays 0.
        const Pair *p = std::lower_bound(static_cast<const Pair *>(set->pairs.data()), pe, index, [](const Pair &a, u32 i) { return a.newer < i; });
        if (p != pe && p->newer == index) {
            blend_entry(set->entries[c ^ 1][p->older], *found, phase, v);
            result = 1;
        }
    }
    switch (type) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_TRANSLATION:
    case PSX_MOTION_ROTATION: {
        PSXMotionMatrix m{};
        matrix_from_values(v, &m);
        std::memcpy(out, &m, sizeof m);
        break;
    }
    case PSX_MOTION_SCALAR: std::memcpy(out, v, sizeof(s32)); break;
    default: std::memcpy(out, v, 3 * sizeof(s32)); break;
    }
    return result;
}

// Plans and blends in one call. When the rotations cannot be blended, out receives b whole,
// translation included, and the answer is 0; with a null argument nothing is written.
int psx_motion_blend_matrix(const PSXMotionMatrix *a, const PSXMotionMatrix *b, double phase, double max_angle,
                            PSXMotionMatrix *out) {
    if (!a || !b || !out) return 0;
    s32 ra[9], rb[9];
    motion_rotation_of(*a, ra);
    motion_rotation_of(*b, rb);
    MotionRotationBlend plan;
    const int ok = motion_rotation_plan(ra, rb, max_angle, &plan);
    motion_matrix_at(plan, *a, *b, phase, out);
    return ok;
}

}  // extern "C"
