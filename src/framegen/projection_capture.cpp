// Projection capture and replay over the GTE's projection hook. Each object keeps two captures
// reserved to its capacity that swap storage every frame and a key index sized once, so neither
// capturing nor replaying allocates.
#include "framegen/projection_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/time/cycles.h"
#include "framegen/motion_rotation.h"
#include "framegen/motion_sets.h"
#include "framegen/render_pass.h"

namespace {

// Records the projections of a real frame and later answers the same projections with blended
// matrices. Capture begin swaps the last records into `older` and installs the hook;
// psx_projection_command then appends a record per projection, and capture end pairs `current`
// with `older`. Replay begin, inside a render pass, installs the hook again, and the command
// handler looks each projection up and rewrites the GTE matrix. One key index serves both stages:
// it covers `older` while pairing and `current` afterwards. The hook is global, so a single
// object, s_active, receives commands at a time.
constexpr u64 kSeed = 0x14650FB0739D0383ull;
constexpr u64 kPrime = 0x100000001B3ull;
// Marks an empty bucket and the end of a chain; record indices stay below the capacity limit, so
// none can equal it.
constexpr u32 kNone = 0xFFFFFFFFu;
constexpr double kMaxAngle = 1.2;  // radians a projection's rotation may turn between frames

// `key` only preselects candidates, and same_inputs confirms them. `previous` and `blend` may be
// used only while `blendable` is 1.
struct Projection {
    u64 key;
    u32 v0xy, v0z, v1xy, v1z, v2xy, v2z;
    u32 pc;
    u32 command;
    PSXMotionMatrix matrix;
    PSXMotionMatrix previous;
    MotionRotationBlend blend;  // previous to matrix, planned when paired
    u8 blendable;
};

bool is_projection(u32 command) {
    const u32 op = command & 0x3Fu;
    return op == 0x01 || op == 0x30;
}

// Compares in full because different inputs can share a key. The matrix is left out on purpose:
// pairing looks for the same projection under a changed matrix, while replay adds same_matrix
// itself.
bool same_inputs(const Projection &a, const Projection &b) {
    return a.pc == b.pc && a.command == b.command && a.v0xy == b.v0xy && a.v0z == b.v0z && a.v1xy == b.v1xy &&
           a.v1z == b.v1z && a.v2xy == b.v2xy && a.v2z == b.v2z;
}

bool same_matrix(const PSXMotionMatrix &a, const PSXMotionMatrix &b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

// The sum of squared differences, rotation in units of 16.
double matrix_distance(const PSXMotionMatrix &a, const PSXMotionMatrix &b) {
    double sum = 0;
    for (int k = 0; k < 9; ++k) {
        // Doubles keep the difference of two 32-bit translations from overflowing. A rotation
        // element off by 32 adds (32/16)^2 = 4, a translation off by 3 adds 9.
        const double d = (static_cast<double>(a.m[k]) - b.m[k]) / 16.0;
        sum += d * d;
    }
    for (int k = 0; k < 3; ++k) {
        const double d = static_cast<double>(a.t[k]) - b.t[k];
        sum += d * d;
    }
    return sum;
}

void read_matrix(const CPUState *cpu, PSXMotionMatrix *m) {
    const u32 *c = cpu->cop2_ctrl;
    // Two elements share a control word, low half first: k = 3 reads the upper half of c[1], and k
    // = 8 the lower half of c[4].
    for (int k = 0; k < 9; ++k) m->m[k] = static_cast<s16>(c[k / 2] >> (16 * (k & 1)));
    m->unused = 0;
    for (int k = 0; k < 3; ++k) m->t[k] = static_cast<s32>(c[5 + k]);
}

// The casts through u16 stop a negative low half from spreading its sign into the high one:
// pack16(-1, 2) is 0x0002FFFF.
u32 pack16(s16 lo, s16 hi) { return static_cast<u16>(lo) | (static_cast<u32>(static_cast<u16>(hi)) << 16); }

void write_matrix(CPUState *cpu, const PSXMotionMatrix &m) {
    u32 *c = cpu->cop2_ctrl;
    for (int k = 0; k < 4; ++k) c[k] = pack16(m.m[2 * k], m.m[2 * k + 1]);
    // The ninth element has a word to itself and is stored sign-extended, so -1 becomes
    // 0xFFFFFFFF.
    c[4] = static_cast<u32>(static_cast<s32>(m.m[8]));
    for (int k = 0; k < 3; ++k) c[5 + k] = static_cast<u32>(m.t[k]);
}

// The command's identity. The calling code's return address stands for the command's own
// address: neither the interpreter nor compiled code hands the GTE the address of the
// instruction, and the return address tells call sites apart the same way in both.
void build_record(const CPUState *cpu, u32 command, Projection *r) {
    const u32 *d = cpu->cop2_data;
    const bool triple = (command & 0x3Fu) == 0x30;
    r->v0xy = d[0];
    // Only the low 16 bits carry Z; leftover upper bits would make equal vertices look different.
    r->v0z = d[1] & 0xFFFFu;
    // A single projection reads V0 alone, so V1 and V2 are zeroed; stale register contents would
    // otherwise make same_inputs fail.
    r->v1xy = triple ? d[2] : 0;
    r->v1z = triple ? d[3] & 0xFFFFu : 0;
    r->v2xy = triple ? d[4] : 0;
    r->v2z = triple ? d[5] & 0xFFFFu : 0;
    // Dropping the top three address bits makes mirrored segments agree: 0x80012340 and 0xA0012340
    // both give 0x00012340.
    r->pc = cpu->gpr[31] & 0x1FFFFFFFu;
    r->command = command;
    read_matrix(cpu, &r->matrix);
    r->previous = PSXMotionMatrix{};
    r->blendable = 0;  // the blend plan is made, and read, only once the record is paired
    // The matrix stays out of the hash, since the key must find the same projection in a frame
    // where the matrix has changed.
    u64 h = (kSeed ^ r->pc) * kPrime;
    h = (h ^ command) * kPrime;
    h = (h ^ r->v0xy) * kPrime;
    h = (h ^ r->v0z) * kPrime;
    if (triple) {
        for (u32 v : {r->v1xy, r->v1z, r->v2xy, r->v2z}) h = (h ^ v) * kPrime;
    }
    r->key = h;
}

// Key -> record indices in insertion order: open addressing over a power-of-two table with the
// records of one key chained through `next`. Sized once for a capacity; clearing touches only
// the buckets in use.
class KeyIndex {
public:
    void size_for(u32 capacity) {
        // At least twice as many buckets as records, so a probe meets an empty bucket and ends. A
        // capacity of 100 gives 256 buckets.
        u32 buckets = 16;
        while (buckets < 2 * capacity) buckets <<= 1;
        keys_.assign(buckets, 0);
        head_.assign(buckets, kNone);
        tail_.assign(buckets, kNone);
        next_.assign(capacity, kNone);
        touched_.reserve(capacity);
        mask_ = buckets - 1;
    }
    void clear() {
        // Resetting the heads is enough: stale keys and tails are consulted only behind a head
        // that is set, and add() rewrites `next_`.
        for (u32 b : touched_) head_[b] = kNone;
        touched_.clear();
    }
    void add(u64 key, u32 index) {
        // Linear probing stops at the key's own bucket or at the first empty one, which the key
        // then claims. `index` must be below the sized capacity.
        u32 b = slot(key);
        while (head_[b] != kNone && keys_[b] != key) b = (b + 1) & mask_;
        next_[index] = kNone;
        if (head_[b] == kNone) {
            keys_[b] = key;
            head_[b] = tail_[b] = index;
            touched_.push_back(b);
        } else {
            // Appending at the tail keeps repeats of one projection in the order the guest issued
            // them.
            next_[tail_[b]] = index;
            tail_[b] = index;
        }
    }
    void build(const std::vector<Projection> &records) {
        clear();
        for (u32 i = 0; i < records.size(); ++i) add(records[i].key, i);
    }
    u32 first(u64 key) const {
        // An empty bucket proves the key absent, because buckets are never released one by one.
        for (u32 b = slot(key); head_[b] != kNone; b = (b + 1) & mask_)
            if (keys_[b] == key) return head_[b];
        return kNone;
    }
    u32 next(u32 index) const { return next_[index]; }

private:
    u32 slot(u64 key) const { return static_cast<u32>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }
    std::vector<u64> keys_;
    std::vector<u32> head_, tail_, next_, touched_;
    u32 mask_ = 0;
};

}  // namespace

// `used` flags records of `older` during pairing and of `current` during replay, so each stage
// clears it first. `ready` says that the last finished capture was complete and not empty, and so
// can serve as a base for the next pairing.
struct ProjectionHistory {
    ProjectionHistory *next = nullptr;
    u32 capacity = 0;
    std::vector<Projection> current, older;
    KeyIndex index;
    std::vector<u8> used;
    u32 captured = 0, matched = 0, changed = 0, unmatched = 0, rejected = 0, overflow = 0, replayed = 0;
    u8 capturing = 0, replaying = 0, ready = 0;
    double phase = 1.0;

    void zero_stats() { captured = matched = changed = unmatched = rejected = overflow = replayed = 0; }
};

namespace {

ProjectionHistory *s_histories = nullptr;
ProjectionHistory *s_active = nullptr;

void activate(ProjectionHistory *h) {
    s_active = h;
    g_psx_projection_command = psx_projection_command;
}

void deactivate(ProjectionHistory *h) {
    // An object that is not the active one must not remove the hook that another has installed.
    if (s_active != h) return;
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

// Pairs every record of `current` with the nearest unused record of `older` of the same
// command and inputs; returns nothing, the outcome is in the records and statistics.
void pair_captures(ProjectionHistory *h, u32 frames, double max_move) {
    h->index.build(h->older);
    std::fill(h->used.begin(), h->used.begin() + static_cast<long>(h->older.size()), u8{0});
    // The limit grows with the frame distance: max_move 50 over 2 frames allows 100 units per
    // component.
    const double move_limit = max_move * frames;
    // Pairing is greedy in capture order: a record takes the nearest older one still free, even if
    // a later record would lie closer to it.
    for (Projection &r : h->current) {
        u32 best = kNone;
        double best_distance = 0;
        for (u32 i = h->index.first(r.key); i != kNone; i = h->index.next(i)) {
            const Projection &o = h->older[i];
            if (h->used[i] || !same_inputs(o, r)) continue;
            const double d = matrix_distance(o.matrix, r.matrix);
            // The strict comparison lets the earliest older record win a tie.
            if (best == kNone || d < best_distance) best = i, best_distance = d;
        }
        if (best == kNone) {
            ++h->unmatched;
            continue;
        }
        // Claimed even when the pair is rejected below, so no later record can take it.
        h->used[best] = 1;
        r.previous = h->older[best].matrix;
        bool moved = false;
        for (int k = 0; k < 3; ++k)
            moved = moved || std::fabs(static_cast<double>(r.matrix.t[k]) - r.previous.t[k]) > move_limit;
        s32 from[9], to[9];
        motion_rotation_of(r.previous, from);
        motion_rotation_of(r.matrix, to);
        // A translation jump skips the planning altogether; a jump or a refused plan leaves
        // `blendable` at 0, and replay then keeps the guest's matrix.
        if (!moved && motion_rotation_plan(from, to, kMaxAngle, &r.blend)) {
            r.blendable = 1;
            ++h->matched;
            if (!same_matrix(r.previous, r.matrix)) ++h->changed;
        } else {
            ++h->rejected;
        }
    }
}

// Expects the index to cover `current`, as capture end leaves it. The matrix must match too, since
// a re-run that has diverged from the captured frame should not receive its blend.
int replay_command(ProjectionHistory *h, CPUState *cpu, const Projection &probe) {
    for (u32 i = h->index.first(probe.key); i != kNone; i = h->index.next(i)) {
        if (i >= h->current.size()) break;
        Projection &r = h->current[i];
        if (h->used[i] || !same_inputs(r, probe) || !same_matrix(r.matrix, probe.matrix)) continue;
        // Marked before the blendable test, so a record without a blend still uses up its turn and
        // the n-th repeat meets the n-th record.
        h->used[i] = 1;
        if (!r.blendable || same_matrix(r.previous, r.matrix)) return 0;
        // The blend psx_motion_blend_matrix(previous, matrix, phase, kMaxAngle) gives, from the
        // plan made when the pair was found.
        PSXMotionMatrix blended;
        motion_matrix_at(r.blend, r.previous, r.matrix, h->phase, &blended);
        write_matrix(cpu, blended);
        ++h->replayed;
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

ProjectionHistory *psx_projection_create(u32 capacity) {
    if (capacity == 0 || capacity > PSX_PROJECTION_MAX_CAPACITY) return nullptr;
    try {
        // The unique_ptr frees a half-built object if an allocation throws; ownership passes to
        // the list only after everything is reserved.
        auto h = std::make_unique<ProjectionHistory>();
        h->capacity = capacity;
        h->current.reserve(capacity);
        h->older.reserve(capacity);
        h->index.size_for(capacity);
        h->used.assign(capacity, 0);
        h->next = s_histories;
        s_histories = h.release();
        return s_histories;
    } catch (const std::exception &) {
        return nullptr;
    }
}

void psx_projection_destroy(ProjectionHistory *h) {
    // Walking the links themselves allows removal without a special case for the head. A null or
    // unlisted pointer matches nothing and is ignored.
    for (ProjectionHistory **link = &s_histories; *link; link = &(*link)->next) {
        if (*link != h) continue;
        *link = h->next;
        // Must precede the release, or s_active would keep pointing at freed memory.
        deactivate(h);
        std::unique_ptr<ProjectionHistory> owned(h);
        return;
    }
}

void psx_projection_invalidate(ProjectionHistory *h) {
    if (!h) return;
    deactivate(h);
    h->current.clear();
    h->older.clear();
    h->index.clear();
    std::fill(h->used.begin(), h->used.end(), u8{0});
    h->zero_stats();
    // With `ready` cleared, the next capture is counted as unmatched and pairing resumes with the
    // one after it.
    h->capturing = h->replaying = h->ready = 0;
}

void psx_projection_reset_session(void) {
    for (ProjectionHistory *h = s_histories; h; h = h->next) psx_projection_invalidate(h);
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

void psx_projection_capture_begin(ProjectionHistory *h) {
    if (!h || g_psx_render_pass_active) return;
    // Swapping exchanges the buffers, and clear() keeps their storage, so recording needs no
    // allocation.
    std::swap(h->current, h->older);
    h->current.clear();
    h->index.clear();  // its indices named the capture that just became `older`
    h->zero_stats();
    h->capturing = 1;
    h->replaying = 0;
    activate(h);
}

int psx_projection_command(CPUState *cpu, u32 command) {
    ProjectionHistory *h = s_active;
    if (!h || !cpu || !is_projection(command)) return 0;
    // A replay still flagged after its render pass has ended must not alter a real frame, so the
    // first such projection stops it.
    if (h->replaying && !g_psx_render_pass_active) {
        h->replaying = 0;
        deactivate(h);
        return 0;
    }
    if (h->capturing && !g_psx_render_pass_active) {
        // Records beyond the capacity are counted but not stored; any overflow makes capture end
        // skip pairing.
        if (h->current.size() >= h->capacity) ++h->overflow;
        else build_record(cpu, command, &h->current.emplace_back());
        return 0;
    }
    if (h->replaying && g_psx_render_pass_active) {
        Projection probe;
        build_record(cpu, command, &probe);
        return replay_command(h, cpu, probe);
    }
    return 0;
}

void psx_projection_capture_end(ProjectionHistory *h, u32 frames, double max_move) {
    // Without a capture running there is nothing new to pair (the last one already was).
    if (!h || !h->capturing) return;
    h->capturing = 0;
    deactivate(h);
    h->captured = static_cast<u32>(h->current.size());
    h->index.clear();
    // `ready` still describes the previous capture here, so it has to be read before the
    // assignment below replaces it.
    if (frames >= 1 && frames <= 8 && h->ready && h->overflow == 0) pair_captures(h, frames, max_move);
    else h->unmatched = h->captured;
    h->ready = h->overflow == 0 && !h->current.empty();
    // Pairing left the index on `older`; replay_command needs it on `current`.
    h->index.build(h->current);
}

void psx_projection_replay_begin(ProjectionHistory *h, u32 phase_q16) {
    if (!h || !g_psx_render_pass_active) return;
    h->replaying = 1;
    h->capturing = 0;
    // Clearing the flags lets one capture be replayed several times, each time at its own phase.
    std::fill(h->used.begin(), h->used.begin() + static_cast<long>(h->current.size()), u8{0});
    // 32768 gives 0.5, and anything above 65536 is held at 1.0.
    h->phase = std::min(phase_q16, 65536u) / 65536.0;
    h->replayed = 0;
    activate(h);
}

void psx_projection_replay_end(ProjectionHistory *h) {
    if (!h) return;
    h->replaying = 0;
    deactivate(h);
}

void psx_projection_stats(const ProjectionHistory *h, u32 out[7]) {
    if (!out) return;
    const u32 zero[7] = {};
    if (!h) {
        std::memcpy(out, zero, sizeof zero);
        return;
    }
    // The order is part of the interface. `replayed` restarts with each replay, the other counts
    // with each capture.
    const u32 v[7] = {h->captured, h->matched, h->changed, h->unmatched, h->rejected, h->overflow, h->replayed};
    std::memcpy(out, v, sizeof v);
}

}  // extern "C"
