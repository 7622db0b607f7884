// The OpenXR and Vulkan interfaces without their runtimes: constant answers, record checks, the
// desktop-mirror setting; and the headset pose mathematics that feed a render pass's view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framegen/passes/openxr.h"
#include "framegen/passes/vk_renderer.h"
#include "framegen/passes/vr_pose.h"
#include "framegen/vk_backend.h"

namespace {

// Pins the answers that the OpenXR and Vulkan entry points give when no runtime is behind them,
// including which caller records are filled and which stay untouched. The first test depends on
// its own call order, because recentring, shutdown and input reads advance sequence numbers that
// later lines compare. The pose tests hand two poses, a field of view and a unit scale to
// vr_pose_to_view and compare its fixed-point result with hand-worked values. The last one runs a
// table of inputs that must be refused with the output left as it was.
TEST(OpenXr, ConstantAnswersAndRecordChecks) {
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    EXPECT_STREQ(s.stage, "not_compiled");
    // The fields are unsigned, so one set flag is enough to make the sum nonzero.
    EXPECT_EQ(s.compiled + s.enabled + s.initialized + s.running, 0u);
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
    EXPECT_EQ(psx_openxr_session_active(), 0);
    EXPECT_EQ(xr_mirror_active(), 0);

    // Hands: a record of the wrong size is left untouched.
    PSXOpenXRHands hands;
    // A nonzero fill makes a stray write visible, even a write of zeros.
    std::memset(&hands, 0xA5, sizeof hands);
    // One byte short of the accepted 240, so a check that only rejected much smaller sizes would
    // fail here.
    hands.struct_size = 239;
    PSXOpenXRHands copy = hands;
    EXPECT_EQ(psx_openxr_hands(&hands), 0);
    EXPECT_EQ(std::memcmp(&hands, &copy, sizeof hands), 0);
    EXPECT_EQ(psx_openxr_hands(nullptr), 0);
    // The number is kept because the hands record must carry the same one and the shutdown below
    // must return the next.
    const u64 sequence = psx_openxr_recenter();
    hands.struct_size = 240;
    EXPECT_EQ(psx_mod_openxr_hands(&hands), 1);
    EXPECT_EQ(hands.struct_size, 240u);
    // The largest u32 cannot be mistaken for a recent sample, as an age of 0 could.
    EXPECT_EQ(hands.age_ms, 0xFFFFFFFFu);
    EXPECT_EQ(hands.sequence, sequence);
    EXPECT_EQ(hands.pose[1][1].active, 0u);
    EXPECT_EQ(psx_openxr_shutdown(), sequence + 1) << "every reset of the hands moves the sequence on";

    PSXOpenXRInput input;
    std::memset(&input, 0x5A, sizeof input);
    input.struct_size = 95;
    PSXOpenXRInput input_copy = input;
    EXPECT_EQ(psx_mod_openxr_input(&input), 0);
    EXPECT_EQ(std::memcmp(&input, &input_copy, sizeof input), 0);
    input.struct_size = 96;
    EXPECT_EQ(psx_mod_openxr_input(&input), 1);
    const u64 first = input.sequence;
    EXPECT_EQ(input.trigger[1], 0.0f);
    EXPECT_EQ(psx_mod_openxr_input(&input), 1);
    EXPECT_EQ(input.sequence, first + 1);
    // Its struct_size is zero, yet the snapshot fills it. The equal sequence shows that taking a
    // snapshot does not advance the counter, unlike the two reads before it.
    PSXOpenXRInput snap{};
    psx_openxr_input_snapshot(&snap);
    EXPECT_EQ(snap.sequence, input.sequence);

    EXPECT_EQ(psx_mod_openxr_native_surface(1.0, 2.0, 100.0), 0) << "OpenXR is not compiled";
    EXPECT_EQ(psx_mod_openxr_begin(512, 256), 0);
    EXPECT_EQ(psx_mod_openxr_view(), 0);
    EXPECT_EQ(psx_mod_openxr_quad(), 0);
    EXPECT_EQ(psx_mod_openxr_end(1), 0);
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
    // Clearing the second argument alone is enough to close the gate.
    EXPECT_EQ(psx_openxr_interp_gate(1, 0, 1, 1), 0);
}

TEST(OpenXr, DesktopMirrorSetting) {
    const struct {
        const char *text;
        // A leading 0 selects mode 0 whatever follows, but 2 must stand alone, so "2x" falls back
        // to 1. Matching is case-sensitive: "Right" also gives 1, as do unset and empty text.
        int mode;
    } cases[] = {{nullptr, 1}, {"", 1},     {"0", 0},     {"0right", 0}, {"sbs", 2}, {"both", 2}, {"2", 2},
                 {"2x", 1},    {"right", 3}, {"r", 3},    {"3", 3},      {"Right", 1}, {"1", 1}};
    for (const auto &c : cases) EXPECT_EQ(xr_mirror_mode_from_text(c.text), c.mode) << (c.text ? c.text : "unset");
}

TEST(Vulkan, ConstantAnswers) {
    // "[]" takes three bytes with its terminator. Two are refused without a write; three succeed
    // and return 2, the length without the terminator.
    char two[2] = {'x', 'y'};
    EXPECT_EQ(vk_perf_json(two, sizeof two), 0);
    EXPECT_EQ(two[0], 'x');
    EXPECT_EQ(two[1], 'y');
    char three[3] = {'x', 'y', 'z'};
    EXPECT_EQ(vk_perf_json(three, sizeof three), 2);
    EXPECT_STREQ(three, "[]");
    EXPECT_EQ(vk_perf_json(nullptr, 8), 0);
    EXPECT_EQ(vk_backend_get(), nullptr);
    EXPECT_EQ(vk_renderer_init_context(nullptr), 0);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0), 0);
    EXPECT_EQ(vk_renderer_present_wide(400, 240), 0);
}

constexpr double kQuarter = 0.78539816339744830962;  // 45 degrees
// Quaternions are ordered x, y, z, w, so a final 1 means no rotation.
const double kIdentity[4] = {0, 0, 0, 1};
const double kOrigin[3] = {0, 0, 0};
// The order is left, right, up, down in radians, with left and down negative.
const VrFov kSymmetric{-kQuarter, kQuarter, kQuarter, -kQuarter};

TEST(VrPose, IdenticalPosesGiveTheIdentityView) {
    PSXRenderPose p{};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, &kSymmetric, 100.0, 256, 240, &p), 1);
    EXPECT_EQ(p.struct_size, 76u);
    // The 3 by 3 matrix is stored row by row with 4096 for 1.0; i % 4 == 0 picks the diagonal
    // elements 0, 4 and 8.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.rotation[i], i % 4 == 0 ? 4096 : 0) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.translation[i], 0);
    EXPECT_EQ(p.mode, 1u);
    EXPECT_EQ(p.projection_distance, 0u);
    // The tangents run from -1 to 1, so the scales are 256 / 2 = 128 and 240 / 2 = 120 pixels per
    // unit of tangent, in 16.16 fixed point.
    EXPECT_EQ(p.scale_x, 128 * 65536);
    EXPECT_EQ(p.scale_y, 120 * 65536);
    EXPECT_EQ(p.offset_x, 0);
    EXPECT_EQ(p.offset_y, 0);
}

TEST(VrPose, RelativeRotationAndTranslation) {
    // Eye b turned 90 degrees to the left (about +y, headset y up) and 0.1 m to the right of
    // the reference; seen from the reference in GTE space (y down, z into the screen).
    const double h = std::sqrt(0.5);
    // A quaternion holds the sine and cosine of half the angle; both are sqrt(0.5) for 90 / 2 = 45
    // degrees.
    const double yaw[4] = {0, h, 0, h};
    const double right[3] = {0.1, 0, 0};
    PSXRenderPose p{};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, yaw, right, &kSymmetric, 1000.0, 256, 240, &p), 1);
    // In headset axes the rows are (0 0 1), (0 1 0), (-1 0 0). Flipping y and z changes the sign
    // of the elements that mix x with z, which gives these values.
    const s32 expected[9] = {0, 0, -4096, 0, 4096, 0, 4096, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.rotation[i], expected[i]) << i;
    EXPECT_EQ(p.translation[0], 100);
    EXPECT_EQ(p.translation[1], 0);
    EXPECT_EQ(p.translation[2], 0);

    // A head 0.2 m higher: GTE y grows downwards.
    const double up[3] = {0, 0.2, 0};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, up, &kSymmetric, 1000.0, 256, 240, &p), 1);
    EXPECT_EQ(p.translation[1], -200);

    // An asymmetric field of view moves the projection's centre.
    const VrFov wide_left{-1.0, 0.5, 0.6, -0.4};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, &wide_left, 100.0, 256, 240, &p), 1);
    const double tl = std::tan(-1.0), tr = std::tan(0.5), tu = std::tan(0.6), td = std::tan(-0.4);
    // The tangents span 1.557 + 0.546 = 2.104, so sx is about 121.7 and the centre lies 1.557 *
    // 121.7 - 128, about 61.5 pixels, right of the middle.
    const double sx = 256 / (tr - tl), sy = 240 / (tu - td);
    EXPECT_EQ(p.scale_x, std::lround(sx * 65536));
    EXPECT_EQ(p.offset_x, std::lround((-tl * sx - 128) * 65536));
    EXPECT_EQ(p.offset_y, std::lround((tu * sy - 120) * 65536));

    double rotation[9], translation[3];
    // The poses go in the other way round here, the moved one first and the reference second, and
    // give the same rotation in doubles, without the factor 4096.
    ASSERT_EQ(vr_pose_to_transform(yaw, right, kIdentity, kOrigin, 1000.0, rotation, translation), 1);
    EXPECT_NEAR(rotation[2], -1.0, 1e-12);
    EXPECT_NEAR(rotation[6], 1.0, 1e-12);
    EXPECT_NEAR(translation[0], 100.0, 1e-9);
}

TEST(VrPose, QuaternionLengthAndRefusals) {
    PSXRenderPose unit{}, scaled{};
    const double h = std::sqrt(0.5);
    const double yaw[4] = {0, h, 0, h};
    // yaw has squared length 1, so scaling each component by the root of 1.2 or 0.4 gives exactly
    // that squared length, up to rounding.
    const double k12 = std::sqrt(1.2), k04 = std::sqrt(0.4);
    const double yaw12[4] = {0, h * k12, 0, h * k12};
    const double yaw04[4] = {0, h * k04, 0, h * k04};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, yaw, kOrigin, &kSymmetric, 100.0, 256, 240, &unit), 1);
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, yaw12, kOrigin, &kSymmetric, 100.0, 256, 240, &scaled), 1)
        << "length squared 1.2 is normalised";
    EXPECT_EQ(std::memcmp(&unit, &scaled, sizeof unit), 0);

    PSXRenderPose out;
    std::memset(&out, 0x3C, sizeof out);
    const PSXRenderPose untouched = out;
    const double nan4[4] = {0, NAN, 0, 1};
    const double far[3] = {100.0, 0, 0};  // 100 m at 1000 units per metre
    const double inf3[3] = {0, INFINITY, 0};
    // Just short of a right angle (1.5708), where the tangent grows without bound.
    const VrFov right_angle{-1.56, 1.0, 1.0, -1.0};
    const VrFov narrow{-0.02, 0.02, 1.0, -1.0};
    // Each row departs from an accepted call in the one respect its name gives, so a refusal can
    // be traced to that input.
    const struct {
        const char *name;
        const double *qb, *pb;
        const VrFov *fov;
        double units;
        int w, h;
    } refused[] = {
        {"length squared 0.4", yaw04, kOrigin, &kSymmetric, 100, 256, 240},
        {"not finite", nan4, kOrigin, &kSymmetric, 100, 256, 240},
        {"translation too large", kIdentity, far, &kSymmetric, 1000, 256, 240},
        {"position not finite", kIdentity, inf3, &kSymmetric, 100, 256, 240},
        {"angle 1.56", kIdentity, kOrigin, &right_angle, 100, 256, 240},
        {"span 0.04", kIdentity, kOrigin, &narrow, 100, 256, 240},
        {"units 0.5", kIdentity, kOrigin, &kSymmetric, 0.5, 256, 240},
        {"units 65537", kIdentity, kOrigin, &kSymmetric, 65537, 256, 240},
        {"width 1025", kIdentity, kOrigin, &kSymmetric, 100, 1025, 240},
        {"height 513", kIdentity, kOrigin, &kSymmetric, 100, 256, 513},
        {"height 0", kIdentity, kOrigin, &kSymmetric, 100, 256, 0},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, c.qb, c.pb, c.fov, c.units, c.w, c.h, &out), 0) << c.name;
        // out is not refilled between rows; comparing every byte catches a partly written result
        // as well.
        EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0) << c.name;
    }
    EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, &kSymmetric, 100, 256, 240, nullptr), 0);
    double rotation[9], translation[3];
    EXPECT_EQ(vr_pose_to_transform(yaw04, kOrigin, kIdentity, kOrigin, 100, rotation, translation), 0);
    // The transform applies the translation limit too, though it returns doubles: 100 * 1000 is
    // 100000 units.
    EXPECT_EQ(vr_pose_to_transform(kIdentity, far, kIdentity, kOrigin, 1000, rotation, translation), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentity, kOrigin, kIdentity, kOrigin, 100, nullptr, translation), 0);
}

}  // namespace
