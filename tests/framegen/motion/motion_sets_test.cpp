// Motion sets over a fake guest memory: tracking and pairing across two frames, the
// plausibility limits per kind, what each kind writes back, and the rotation maths as tables.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "fake_guest_memory.h"
#include "framegen/motion_sets.h"

using motiontest::FakeGuestMemory;

namespace {

constexpr u32 kBase = 0x80100000u;
// Far enough apart for a 32-byte matrix at each, and for the extra entries that some tests place
// at kB + 0x40 and kB + 0x80.
constexpr u32 kA = kBase + 0x100, kB = kBase + 0x200;

using Rot = std::array<s16, 9>;
// Rotation elements are fixed point with 4096 as 1.0, so 2896 below is 4096 * cos 45 degrees,
// rounded.
constexpr Rot kIdentity = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
constexpr Rot kZ90 = {0, -4096, 0, 4096, 0, 0, 0, 0, 4096};
constexpr Rot kZ45 = {2896, -2896, 0, 2896, 2896, 0, 0, 0, 4096};
constexpr Rot kMirror = {4096, 0, 0, 0, 4096, 0, 0, 0, -4096};        // identity, z flipped
// Differs from kMirror by a plain 45 degree turn, so the step between the two is a proper rotation
// although each is a reflection.
constexpr Rot kMirrorZ45 = {2896, -2896, 0, 2896, 2896, 0, 0, 0, -4096};

PSXMotionMatrix matrix(const Rot &r, s32 x = 0, s32 y = 0, s32 z = 0) {
    PSXMotionMatrix m{};
    std::memcpy(m.m, r.data(), sizeof m.m);
    m.t[0] = x, m.t[1] = y, m.t[2] = z;
    return m;
}

// Returned as an array so that one EXPECT_EQ compares all nine elements.
Rot rot_of(const PSXMotionMatrix &m) {
    Rot r;
    std::memcpy(r.data(), m.m, sizeof m.m);
    return r;
}

// Each test gets a zeroed 4 KB guest memory and a set with room for 16 entries. The stray check in
// TearDown runs for every test of the fixture, so a read or write outside the memory fails
// whichever test caused it.
class MotionSets : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(mem.strays(), 0u) << "accesses outside the tracked data";
        psx_motion_set_destroy(set);
    }
    // A matrix in guest memory with a sentinel in the two bytes nothing may touch.
    void put_matrix(u32 at, const PSXMotionMatrix &m) {
        // The layout is nine halves at bytes 0 to 17, the sentinel at 18 and three translation
        // words from 20 to 31.
        for (u32 k = 0; k < 9; ++k) mem.set_half(at + 2 * k, static_cast<u16>(m.m[k]));
        mem.set_half(at + 18, 0xBEEF);
        for (u32 k = 0; k < 3; ++k) mem.set_word(at + 20 + 4 * k, static_cast<u32>(m.t[k]));
    }
    PSXMotionMatrix get_matrix(u32 at) {
        PSXMotionMatrix m{};
        // The reader under test also returns the last translation word, at byte 28, which is
        // compared with the raw memory.
        EXPECT_EQ(psx_motion_read_matrix(at, &m), static_cast<s32>(mem.word(at + 28)));
        EXPECT_EQ(mem.half(at + 18), 0xBEEFu);
        return m;
    }
    void put_halves(u32 at, std::initializer_list<s32> v) {
        u32 k = 0;
        // The mask keeps the two's complement low half, so -5 is stored as 0xFFFB.
        for (s32 x : v) mem.set_half(at + 2 * k++, static_cast<u32>(x) & 0xFFFFu);
    }
    void put_words(u32 at, std::initializer_list<s32> v) {
        u32 k = 0;
        for (s32 x : v) mem.set_word(at + 4 * k++, static_cast<u32>(x));
    }
    // One frame tracking one location of type at kA with tag 7.
    void frame(s32 n, u32 type) {
        psx_motion_begin(set, n);
        ASSERT_EQ(psx_motion_track(set, type, kA, 7), 1);
    }
    // After the call, stats holds the entries tracked, those paired, those rejected by a limit,
    // those without a partner, and the gap in frames. The limits are a distance and an angle in
    // radians; null means unlimited.
    u32 prepare(const double *limits = nullptr) { return psx_motion_prepare(set, limits, stats); }

    FakeGuestMemory mem{kBase, 0x1000};
    PSXMotionSet *set = psx_motion_set_create(16);
    u32 stats[5] = {};
};

// The expected values are fixed numbers, so a change in byte order or mixing shows at once. The
// last row has differing bytes within its words, which makes the order matter.
TEST(MotionIdentity, HashesTheTwelveBytesLowByteFirst) {
    struct Case {
        u32 a, b, c, hash;
    } cases[] = {
        {0, 0, 0, 0xE23C62B5u},
        {1, 2, 3, 0x794671B5u},
        {0x80100000u, 7, 0xDEADBEEFu, 0xCB4997A4u},
    };
    for (const Case &t : cases) EXPECT_EQ(psx_motion_identity(t.a, t.b, t.c), t.hash) << t.a;
}

TEST(MotionSetsRefusals, NoSetNoFrameAndCapacity) {
    EXPECT_EQ(psx_motion_set_create(0), nullptr);
    // Every entry point takes a missing set.
    psx_motion_set_destroy(nullptr);
    psx_motion_invalidate(nullptr);
    psx_motion_begin(nullptr, 1);
    psx_motion_apply(nullptr, 0.5);
    // Filled with 9 so that the zeroing of all five counters is visible even when there is no set.
    u32 st[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(psx_motion_track(nullptr, 6, kA, 0), 0);
    EXPECT_EQ(psx_motion_prepare(nullptr, nullptr, st), 0u);
    EXPECT_EQ(st[0] | st[1] | st[2] | st[3] | st[4], 0u);
    PSXMotionMatrix out;
    EXPECT_EQ(psx_motion_blend_at(nullptr, 6, kA, 0.5, &out), PSX_MOTION_NOT_TRACKED);
}

TEST_F(MotionSets, TypesOutsideOneToSevenAFullFrameAndNoFrameAreRefused) {
    EXPECT_EQ(psx_motion_track(set, 6, kA, 0), 0) << "no frame begun";
    PSXMotionMatrix out;
    EXPECT_EQ(psx_motion_blend_at(set, 6, kA, 0.5, &out), PSX_MOTION_NOT_TRACKED) << "no frame begun";
    psx_motion_begin(set, 1);
    // 256 + 6 would become the valid type 6 if it were cut to a byte, so the full value has to be
    // checked.
    for (u32 type : {0u, 8u, 255u, 256u + 6u}) EXPECT_EQ(psx_motion_track(set, type, kA, 0), 0) << type;
    // Sixteen entries is exactly the capacity the fixture asked for, so the next one is refused.
    for (u32 k = 0; k < 16; ++k) EXPECT_EQ(psx_motion_track(set, 6, kA + 4 * k, 0), 1) << k;
    EXPECT_EQ(psx_motion_track(set, 6, kA + 64, 0), 0) << "the frame holds its capacity";
    // Type 6 is tracked at kA, so a lookup that cut the type to a byte would wrongly find it.
    EXPECT_EQ(psx_motion_blend_at(set, 256 + 6, kA, 0.5, &out), PSX_MOTION_NOT_TRACKED);
    EXPECT_EQ(prepare(), 0u);
    EXPECT_EQ(stats[0], 16u);
    EXPECT_EQ(stats[3], 16u) << "nothing to pair with: every entry unmatched";
}

TEST_F(MotionSets, TheSameAddressTrackedTwiceKeepsTheLaterReading) {
    psx_motion_begin(set, 10);
    put_words(kA, {5});
    ASSERT_EQ(psx_motion_track(set, 6, kA, 7), 1);
    put_words(kA, {7});
    ASSERT_EQ(psx_motion_track(set, 6, kA, 7), 1);
    s32 v[8];
    EXPECT_EQ(psx_motion_blend_at(set, 6, kA, 0.5, v), 0u) << "tracked, not paired";
    EXPECT_EQ(v[0], 7) << "before prepare the last tracked entry answers";
    // Prepare merges the two entries into one, and the later reading wins.
    EXPECT_EQ(prepare(), 0u);
    EXPECT_EQ(stats[0], 1u) << "one entry per address and type";
    EXPECT_EQ(psx_motion_blend_at(set, 6, kA, 0.5, v), 0u);
    EXPECT_EQ(v[0], 7);

    psx_motion_begin(set, 11);
    put_words(kA, {9});
    ASSERT_EQ(psx_motion_track(set, 6, kA, 7), 1);
    EXPECT_EQ(prepare(), 1u);
    psx_motion_apply(set, 0.5);
    // Halfway from 7 to 9 is 8; starting from 5 it would have been 7.
    EXPECT_EQ(mem.word(kA), 8u) << "blended from the later reading 7, not 5";
    // Apply has just written 8 to kA, yet the blend still runs from the stored readings: 7 + 0.25
    // * 2 = 7.5.
    EXPECT_EQ(psx_motion_blend_at(set, 6, kA, 0.25, v), 1u);
    EXPECT_EQ(v[0], 8) << "7.5 rounds to the nearest integer away from zero";
}

// The gap is the second number minus the first in unsigned arithmetic and must be 1 to 8. So 10 to
// 19 is one too many, 10 to 9 wraps to a huge gap, and INT_MAX to INT_MIN is a gap of 1. A refused
// gap is reported as 0.
TEST_F(MotionSets, FrameNumbersPairOnlyOneToEightFramesApart) {
    struct Case {
        s32 first, second;
        u32 pairs;
        u32 delta;
    } cases[] = {
        {10, 19, 0, 0}, {10, 18, 1, 8}, {10, 11, 1, 1}, {10, 10, 0, 0},
        {10, 9, 0, 0},  {-3, 2, 1, 5},  {INT_MAX, INT_MIN, 1, 1},  // counted as unsigned
    };
    for (const Case &c : cases) {
        // Drops the frames of the previous row, which could otherwise pair with this row's first
        // frame.
        psx_motion_invalidate(set);
        put_words(kA, {100});
        frame(c.first, 6);
        prepare();
        put_words(kA, {110});
        frame(c.second, 6);
        EXPECT_EQ(prepare(), c.pairs) << c.first << " -> " << c.second;
        EXPECT_EQ(stats[4], c.delta) << c.first << " -> " << c.second;
        // The single entry is either paired or unmatched; a refused gap does not count as a
        // rejection.
        EXPECT_EQ(stats[3], 1u - c.pairs) << "unmatched";
    }
    // A forgotten previous frame pairs nothing either.
    frame(20, 6);
    prepare();
    // The frames are only 1 apart and would pair without this call.
    psx_motion_invalidate(set);
    frame(21, 6);
    EXPECT_EQ(prepare(), 0u);
}

TEST_F(MotionSets, EntriesPairByAddressTypeAndTag) {
    psx_motion_begin(set, 1);
    put_words(kA, {1, 2, 3});
    put_words(kB, {4, 5, 6});
    psx_motion_track(set, 3, kA, 1);
    psx_motion_track(set, 3, kB, 2);
    psx_motion_track(set, 6, kB + 0x40, 3);
    prepare();
    psx_motion_begin(set, 2);
    // Tracked in a different order than in the first frame, so pairing cannot depend on position.
    psx_motion_track(set, 3, kB, 2);        // same
    psx_motion_track(set, 3, kA, 9);        // another tag: something else lives there now
    psx_motion_track(set, 4, kB + 0x40, 3);  // another type
    psx_motion_track(set, 6, kB + 0x80, 4);  // new
    EXPECT_EQ(prepare(), 1u);
    EXPECT_EQ(stats[0], 4u);
    EXPECT_EQ(stats[1], 1u);
    EXPECT_EQ(stats[2], 0u);
    // A changed tag or type counts as unmatched, not as rejected: rejection is for entries that
    // found their partner and moved too far.
    EXPECT_EQ(stats[3], 3u);
}

TEST_F(MotionSets, MovesBeyondTheLimitsAreRejectedPerKind) {
    // Two frames apart with 10 units a frame: 20 is allowed, just over it is not.
    const double limits[2] = {10.0, 1.0};
    // Distance is the length of the whole vector: (12, 16, 0) is exactly 20 long, and one more
    // unit in z makes it 20.02. Angles count 4096 units to a full turn, and a backward turn is
    // measured by its size.
    struct Case {
        const char *what;
        u32 type;
        std::vector<s32> older, newer;  // words for 3 and 6, halves for 4 and 5; matrices below
        u32 pairs;
    } cases[] = {
        {"vec32 at 20", 3, {0, 0, 0}, {12, 16, 0}, 1},
        {"vec32 past 20", 3, {0, 0, 0}, {12, 16, 1}, 0},
        {"vec16 at 20", 4, {-5, 0, 0}, {-5, -20, 0}, 1},
        {"vec16 past 20", 4, {-5, 0, 0}, {-5, -21, 0}, 0},
        {"scalar at 20", 6, {-10}, {10}, 1},
        {"scalar past 20", 6, {-10}, {11}, 0},
        // 1 radian is 651.9 angle units.
        {"angles at 651", 5, {0, 4000, 0}, {651, 4000, 0}, 1},
        {"angles at 652 backwards", 5, {0, 0, 0}, {0, -652, 0}, 0},
    };
    for (const Case &c : cases) {
        psx_motion_invalidate(set);
        for (int f = 0; f < 2; ++f) {
            const std::vector<s32> &v = f == 0 ? c.older : c.newer;
            for (u32 k = 0; k < v.size(); ++k) {
                if (c.type == 4 || c.type == 5) mem.set_half(kA + 2 * k, static_cast<u32>(v[k]) & 0xFFFFu);
                else mem.set_word(kA + 4 * k, static_cast<u32>(v[k]));
            }
            // Gives frame numbers 0 and 2, the gap of two that the distance limits rely on.
            frame(f * 2, c.type);
            prepare(limits);
        }
        EXPECT_EQ(stats[1], c.pairs) << c.what;
        // The partner is always found here, so an entry that does not pair must have been rejected
        // by a limit.
        EXPECT_EQ(stats[2], 1u - c.pairs) << c.what;
    }

    // Turns of 45 and 90 degrees are 0.785 and 1.571 radians, on either side of the limit of 1.
    // Type 2 looks at the translation alone, so its quarter turn passes. Matrices that are not
    // orthonormal have no angle to measure: elements 2048 apart still pair, while one that is 6145
    // apart does not.
    struct MatrixCase {
        const char *what;
        u32 type;
        PSXMotionMatrix older, newer;
        u32 pairs;
    } matrices[] = {
        {"matrix moving 20", 1, matrix(kIdentity), matrix(kZ45, 0, 20, 0), 1},
        {"matrix moving 21", 1, matrix(kIdentity), matrix(kIdentity, 0, 21, 0), 0},
        {"matrix turning 45 degrees", 1, matrix(kIdentity), matrix(kZ45), 1},
        {"matrix turning 90 degrees", 1, matrix(kIdentity), matrix(kZ90), 0},
        {"rotation turning 90 degrees", 7, matrix(kIdentity), matrix(kZ90), 0},
        {"translation kind ignores the turn", 2, matrix(kIdentity), matrix(kZ90, 20, 0, 0), 1},
        {"translation kind moving 21", 2, matrix(kIdentity), matrix(kIdentity, 21, 0, 0), 0},
        {"a reflection never pairs", 1, matrix(kIdentity), matrix(kMirror), 0},
        {"two reflections pair", 7, matrix(kMirror), matrix(kMirrorZ45), 1},
        {"not orthonormal, close", 1, matrix({2048, 0, 0, 0, 2048, 0, 0, 0, 2048}), matrix(kIdentity), 1},
        {"not orthonormal, far", 7, matrix({2048, 0, 0, 0, 2048, 0, 0, 0, 2048}), matrix({2048, 0, 0, 0, 2048, 0, 0, 6145, 2048}), 0},
    };
    for (const MatrixCase &c : matrices) {
        psx_motion_invalidate(set);
        put_matrix(kA, c.older);
        frame(0, c.type);
        prepare(limits);
        put_matrix(kA, c.newer);
        frame(2, c.type);
        EXPECT_EQ(prepare(limits), c.pairs) << c.what;
        EXPECT_EQ(stats[2], 1u - c.pairs) << c.what;
    }
    // Unlimited without limits: the 90 degree turn and a long move pair.
    psx_motion_invalidate(set);
    put_matrix(kA, matrix(kIdentity));
    frame(0, 1);
    prepare();
    put_matrix(kA, matrix(kZ90, 100000, 0, 0));
    frame(1, 1);
    EXPECT_EQ(prepare(), 1u);
}

// From 4090 to 6 is 12 units forwards across the wrap, not 4084 backwards, so the midpoint is
// 4096. From 6 to 4090 is 12 units backwards, with its midpoint at 0. The blend returns the value
// unwrapped, and only the write to memory masks it.
TEST_F(MotionSets, AnglesBlendAlongTheShorterArcAndWriteTwelveBits) {
    put_halves(kA, {4090, 6, 100});
    frame(1, 5);
    prepare();
    put_halves(kA, {6, 4090, 200});
    frame(2, 5);
    // A limit of zero means no limit, as a null pointer does.
    const double no_limit[2] = {0, 0};
    ASSERT_EQ(prepare(no_limit), 1u) << "12 units apart across the wrap";
    s32 v[8];
    ASSERT_EQ(psx_motion_blend_at(set, 5, kA, 0.5, v), 1u);
    EXPECT_EQ(v[0], 4096) << "through a full turn";
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 150);
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(mem.half(kA), 0u) << "masked to 12 bits";
    EXPECT_EQ(mem.half(kA + 2), 0u);
    EXPECT_EQ(mem.half(kA + 4), 150u);
    // A second apply starts again from the stored readings, not from what the first one wrote:
    // 4090 + 3 and 6 - 3.
    psx_motion_apply(set, 0.25);
    EXPECT_EQ(mem.half(kA), 4093u);
    EXPECT_EQ(mem.half(kA + 2), 3u);

    // The angle limit: 12 units are 0.01841 radians.
    struct Case {
        double limit;
        u32 pairs;
    } limits[] = {{0.0, 1}, {0.0185, 1}, {0.0183, 0}, {-1.0, 1}};
    for (const Case &c : limits) {
        psx_motion_invalidate(set);
        put_halves(kA, {4090, 0, 0});
        frame(1, 5);
        prepare();
        put_halves(kA, {6, 0, 0});
        frame(2, 5);
        const double l[2] = {0, c.limit};
        EXPECT_EQ(prepare(l), c.pairs) << c.limit;
    }
}

// The sizes follow from the fields: a rotation is nine halves, 18 bytes, and a translation three
// words, 12 bytes, so type 1 writes 30. Kinds other than the matrices read the same bytes as their
// own values, and with no limits they pair whatever those are.
TEST_F(MotionSets, ApplyWritesEachKindsOwnFieldsOnly) {
    struct Case {
        u32 type;
        u32 bytes;
    } cases[] = {{1, 30}, {2, 12}, {3, 12}, {4, 6}, {5, 6}, {6, 4}, {7, 18}};
    for (const Case &c : cases) {
        psx_motion_invalidate(set);
        put_matrix(kA, matrix(kIdentity, 10, 20, 30));
        frame(1, c.type);
        prepare();
        put_matrix(kA, matrix(kZ45, 30, 40, 50));
        frame(2, c.type);
        ASSERT_EQ(prepare(), 1u) << c.type;
        // Clears what the previous row's apply wrote. The test's own set-up writes are not
        // counted.
        mem.reset_counts();
        psx_motion_apply(set, 0.5);
        EXPECT_EQ(mem.bytes_written(), c.bytes) << c.type;
        // These two bytes lie between rotation and translation, so writing a matrix back as one
        // 32-byte block would destroy them.
        EXPECT_EQ(mem.half(kA + 18), 0xBEEFu) << c.type;
    }
}

TEST_F(MotionSets, AQuarterTurnBlendsToAnEighthTurn) {
    put_matrix(kA, matrix(kIdentity, 0, 0, 1000));
    put_matrix(kB, matrix(kIdentity));
    psx_motion_begin(set, 1);
    psx_motion_track(set, 1, kA, 1);
    psx_motion_track(set, 7, kB, 2);
    prepare();
    put_matrix(kA, matrix(kZ90, 100, -3, 2000));
    put_matrix(kB, matrix(kZ90));
    psx_motion_begin(set, 2);
    psx_motion_track(set, 1, kA, 1);
    psx_motion_track(set, 7, kB, 2);
    // One full matrix and one bare rotation go through the same frame, so both kinds are blended
    // by a single apply.
    ASSERT_EQ(prepare(), 2u);
    psx_motion_apply(set, 0.5);
    const PSXMotionMatrix a = get_matrix(kA), b = get_matrix(kB);
    EXPECT_EQ(rot_of(a), kZ45);
    EXPECT_EQ(rot_of(b), kZ45);
    EXPECT_EQ(a.t[0], 50);
    EXPECT_EQ(a.t[1], -2) << "-1.5 rounds away from zero";
    EXPECT_EQ(a.t[2], 1500);
    PSXMotionMatrix out;
    // Phase 0 gives the older reading exactly and phase 1 the newer one, whatever apply has
    // written to memory in between.
    ASSERT_EQ(psx_motion_blend_at(set, 1, kA, 0.0, &out), 1u);
    EXPECT_EQ(rot_of(out), kIdentity);
    EXPECT_EQ(out.t[2], 1000);
    ASSERT_EQ(psx_motion_blend_at(set, 7, kB, 1.0, &out), 1u);
    EXPECT_EQ(rot_of(out), kZ90);
    EXPECT_EQ(out.t[0] | out.t[1] | out.t[2], 0) << "a bare rotation has no translation";
}

TEST_F(MotionSets, AReflectionIsNeverBlendedSphericallyAndTheNewerOneStays) {
    put_matrix(kA, matrix(kIdentity, 0, 0, 100));
    frame(1, 1);
    prepare();
    put_matrix(kA, matrix(kMirror, 0, 0, 200));
    frame(2, 1);
    // No rotation leads from the identity to a reflection, because their determinants have
    // opposite signs, so the pair is refused even without limits.
    EXPECT_EQ(prepare(), 0u);
    EXPECT_EQ(stats[2], 1u) << "rejected";
    mem.reset_counts();
    // Nothing is written for a rejected pair, so the guest keeps its newer matrix. The blend
    // likewise answers 0 and hands back the newer reading.
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(mem.bytes_written(), 0u);
    PSXMotionMatrix out;
    EXPECT_EQ(psx_motion_blend_at(set, 1, kA, 0.5, &out), 0u);
    EXPECT_EQ(rot_of(out), kMirror);
    EXPECT_EQ(out.t[2], 200);
}

TEST_F(MotionSets, BlendAtAnswersUntrackedUnpairedAndBlended) {
    put_words(kA, {1, 2, 3});
    put_words(kB, {40});
    frame(1, 3);
    prepare();
    put_words(kA, {11, 22, 33});
    psx_motion_begin(set, 2);
    psx_motion_track(set, 3, kA, 7);
    psx_motion_track(set, 6, kB, 8);
    prepare();
    // Eight words is the size of a whole matrix record, which is cleared even for a kind that
    // fills only one word. The buffer therefore needs this size for every kind.
    s32 v[8];
    // A non-zero fill, so that words left unwritten would show.
    std::memset(v, 0x55, sizeof v);
    EXPECT_EQ(psx_motion_blend_at(set, 3, kB, 0.5, v), PSX_MOTION_NOT_TRACKED) << "another kind there";
    // This address lies inside the tracked vector, but only an entry's starting address finds it.
    EXPECT_EQ(psx_motion_blend_at(set, 3, kA + 4, 0.5, v), PSX_MOTION_NOT_TRACKED);
    EXPECT_EQ(psx_motion_blend_at(set, 6, kB, 0.5, v), 0u) << "tracked without a partner";
    EXPECT_EQ(v[0], 40);
    EXPECT_EQ(v[1] | v[2] | v[7], 0) << "the rest of the record is cleared";
    // Halfway from (1, 2, 3) to (11, 22, 33).
    EXPECT_EQ(psx_motion_blend_at(set, 3, kA, 0.5, v), 1u);
    EXPECT_EQ(v[0], 6);
    EXPECT_EQ(v[1], 12);
    EXPECT_EQ(v[2], 18);
    EXPECT_EQ(psx_motion_blend_at(set, 3, kA, 0.5, nullptr), PSX_MOTION_NOT_TRACKED);
}

TEST(MotionBlendMatrix, RotationsAndTheirFallbacks) {
    // A limit of 0 means none. When the result is 0, the output is the newer matrix, translation
    // included. The 45 degree blends stop at 22.5 degrees: 4096 * cos is 3784 and 4096 * sin is
    // 1567. The linear fallback averages elements, (2048 + 4096) / 2 = 3072. Equal rotations have
    // an angle of zero between them and must still come out unchanged. A half turn has two equally
    // short arcs, and the table fixes the one through kZ90.
    struct Case {
        const char *what;
        PSXMotionMatrix a, b;
        double phase, limit;
        int result;
        Rot rot;
        s32 x;
    } cases[] = {
        {"quarter turn at half", matrix(kIdentity, 0), matrix(kZ90, 3), 0.5, 0, 1, kZ45, 2},
        {"phase 0", matrix(kIdentity, -8), matrix(kZ45, 8), 0.0, 0, 1, kIdentity, -8},
        {"phase 1", matrix(kIdentity, -8), matrix(kZ45, 8), 1.0, 0, 1, kZ45, 8},
        {"beyond the angle limit", matrix(kIdentity, 0), matrix(kZ90, 8), 0.5, 1.2, 0, kZ90, 8},
        {"within the angle limit", matrix(kIdentity, 0), matrix(kZ45, 8), 0.5, 1.2, 1,
         {3784, -1567, 0, 1567, 3784, 0, 0, 0, 4096}, 4},
        {"one reflection", matrix(kIdentity, 0), matrix(kMirror, 8), 0.5, 0, 0, kMirror, 8},
        {"two reflections keep their flip", matrix(kMirror, 0), matrix(kMirrorZ45, 8), 0.5, 0, 1,
         {3784, -1567, 0, 1567, 3784, 0, 0, 0, -4096}, 4},
        {"not orthonormal, linear", matrix({2048, 0, 0, 0, 2048, 0, 0, 0, 2048}, 0), matrix(kIdentity, 8), 0.5, 0, 1,
         {3072, 0, 0, 0, 3072, 0, 0, 0, 3072}, 4},
        {"not orthonormal, too far", matrix({2048, 0, 0, 0, 2048, 0, 0, 0, 2048}, 0),
         matrix({2048, 0, 0, 0, 2048, 0, 0, 6145, 2048}, 8), 0.5, 0, 0, {2048, 0, 0, 0, 2048, 0, 0, 6145, 2048}, 8},
        {"same rotation", matrix(kZ45, 0), matrix(kZ45, 8), 0.25, 0, 1, kZ45, 2},
        {"half turn apart", matrix(kIdentity, 0), matrix({-4096, 0, 0, 0, -4096, 0, 0, 0, 4096}, 8), 0.5, 0, 1,
         kZ90, 4},
    };
    for (const Case &c : cases) {
        PSXMotionMatrix out{};
        EXPECT_EQ(psx_motion_blend_matrix(&c.a, &c.b, c.phase, c.limit, &out), c.result) << c.what;
        EXPECT_EQ(rot_of(out), c.rot) << c.what;
        EXPECT_EQ(out.t[0], c.x) << c.what;
    }
    // The result may land on an input.
    PSXMotionMatrix a = matrix(kIdentity, 0), b = matrix(kZ90, 10);
    ASSERT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 0, &b), 1);
    EXPECT_EQ(rot_of(b), kZ45);
    EXPECT_EQ(b.t[0], 5);
}

// At phase 4 the translation would be INT_MIN plus four times the full 32-bit range, far outside
// s32, and converting such a double to an integer is undefined. The result must be clamped first,
// to INT_MAX here and to INT_MIN at phase -4. Equal rotations stay the identity at either phase.
TEST(MotionBlendMatrix, ExtremePhasesSaturateInsteadOfOverflowing) {
    const PSXMotionMatrix a = matrix(kIdentity, INT_MIN), b = matrix(kIdentity, INT_MAX);
    PSXMotionMatrix out{};
    for (double phase : {4.0, -4.0}) {
        EXPECT_EQ(psx_motion_blend_matrix(&a, &b, phase, 0, &out), 1) << phase;
        EXPECT_EQ(rot_of(out), kIdentity) << phase;
    }
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, 4.0, 0, &out), 1);
    EXPECT_EQ(out.t[0], INT_MAX);
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, -4.0, 0, &out), 1);
    EXPECT_EQ(out.t[0], INT_MIN);
}

}  // namespace
