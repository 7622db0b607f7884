// The internal-scale decision and the switches that feed it, without a context.
#include <gtest/gtest.h>

#include <string>

#include "gl/renderer/gl_state.h"
#include "gl/renderer/internal_scale.h"

namespace {

constexpr u64 kMiB = 1048576ull;

TEST(InternalScale, BudgetSwitchTakesPlainMebibytesOnly) {
    // Digits alone are accepted; a unit, sign or leading space gives the 2048 default. "0" is a
    // value of its own, not the default. The last two rows bracket the upper bound: 16777217 is
    // still taken, while 167772170 falls back.
    const struct {
        const char *text;
        u64 mib;
    } cases[] = {
        {nullptr, 2048}, {"", 2048},       {"256", 256},           {"0", 0},       {"512MB", 2048},
        {"MB", 2048},    {"-5", 2048},     {" 64", 2048},          {"16777216", 16777216},
        {"16777217", 16777217},            {"167772170", 2048},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(gl_parse_vram_budget(c.text), c.mib * kMiB);
    }
}

// The result is the smaller of the two limits, and text that is not a positive number changes
// nothing. A GPU limit of 0 stands for unknown, so in the last check the switch alone sets the
// limit.
TEST(InternalScale, MaxDimSwitchOnlyLowersTheLimit) {
    EXPECT_EQ(gl_apply_max_dim(16384, "4096"), 4096);
    EXPECT_EQ(gl_apply_max_dim(16384, "32768"), 16384);
    EXPECT_EQ(gl_apply_max_dim(16384, "0"), 16384);
    EXPECT_EQ(gl_apply_max_dim(16384, "-100"), 16384);
    EXPECT_EQ(gl_apply_max_dim(16384, "abc"), 16384);
    EXPECT_EQ(gl_apply_max_dim(16384, nullptr), 16384);
    EXPECT_EQ(gl_apply_max_dim(0, "8192"), 8192);
}

TEST(InternalScale, WindowSwitch) {
    EXPECT_EQ(gl_parse_hires_window(nullptr), GL_HIRES_WINDOW_ALLOWED);
    EXPECT_EQ(gl_parse_hires_window(""), GL_HIRES_WINDOW_ALLOWED);
    EXPECT_EQ(gl_parse_hires_window("1"), GL_HIRES_WINDOW_FORCED);
    EXPECT_EQ(gl_parse_hires_window("0"), GL_HIRES_WINDOW_FORBIDDEN);
    EXPECT_EQ(gl_parse_hires_window("yes"), GL_HIRES_WINDOW_ALLOWED);
}

// The five numbers in want follow the order of the checks below: full_scale, out_scale, hr_scale,
// hiw, reason. With a window, hr_scale is 1 and out_scale is what the display gets.
struct Case {
    s32 request, limit;
    u64 budget_mib;
    int window;
    GlScaleDecision want;
    const char *message;  // exact line, or "" for none
};

// The full surface is 1024 columns wide, so a limit of 4096 allows 4096 / 1024 = 4x. A window tile
// needs only 512 columns, which gives 8x at 4096 and 16x at 8192. A budget is met when exactly
// used up: 8 * 8 * 4 MiB = 256 MiB passes. A limit or budget of 0 does not constrain anything,
// which leaves the ceiling of 32x. The result never drops below 1x, even when a limit of 1000 is
// narrower than VRAM itself.
TEST(InternalScale, DecisionTable) {
    const Case cases[] = {
        // Fits: no message.
        {2, 16384, 2048, GL_HIRES_WINDOW_ALLOWED, {2, 2, 2, 0, 0}, ""},
        {1, 0, 0, GL_HIRES_WINDOW_ALLOWED, {1, 1, 1, 0, 0}, ""},
        // The budget alone stops the full-VRAM surface at 22x (22^2 * 4 MiB = 1936 MiB).
        {22, 0, 2048, GL_HIRES_WINDOW_FORBIDDEN, {22, 22, 22, 0, 0}, ""},
        {23, 0, 2048, GL_HIRES_WINDOW_FORBIDDEN, {22, 22, 22, 0, GL_CLAMP_MEMORY_BUDGET},
         "quillmere: GL internal scale 23x clamped to 22x (memory budget ; GPU max texture 0, budget 2048 MiB)"},
        {16, 16384, 256, GL_HIRES_WINDOW_FORBIDDEN, {8, 8, 8, 0, GL_CLAMP_MEMORY_BUDGET},
         "quillmere: GL internal scale 16x clamped to 8x (memory budget ; GPU max texture 16384, budget 256 MiB)"},
        {8, 4096, 2048, GL_HIRES_WINDOW_FORBIDDEN, {4, 4, 4, 0, GL_CLAMP_TEXTURE_LIMIT},
         "quillmere: GL internal scale 8x clamped to 4x (texture limit ; GPU max texture 4096, budget 2048 MiB)"},
        // Above the ceiling.
        {40, 0, 0, GL_HIRES_WINDOW_FORBIDDEN, {32, 32, 32, 0, GL_CLAMP_CEILING},
         "quillmere: GL internal scale 40x clamped to 32x (ceiling ; GPU max texture 0, budget 0 MiB)"},
        // The window reaches further than the full surface.
        {8, 4096, 2048, GL_HIRES_WINDOW_ALLOWED, {4, 8, 1, 1, 0},
         "quillmere: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture 4096, budget 2048 "
         "MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution window)"},
        {20, 16384, 2048, GL_HIRES_WINDOW_ALLOWED, {16, 20, 1, 1, 0},
         "quillmere: GL internal scale 20x: the full-VRAM surface stops at 16x here (GPU max texture 16384, budget "
         "2048 MiB); keeping VRAM at 1x and the displayed area at 20x (high-resolution window)"},
        // Even the window falls short of the request.
        {32, 8192, 2048, GL_HIRES_WINDOW_ALLOWED, {8, 16, 1, 1, GL_CLAMP_TEXTURE_LIMIT},
         "quillmere: GL internal scale 32x: the full-VRAM surface stops at 8x here (GPU max texture 8192, budget 2048 "
         "MiB); keeping VRAM at 1x and the displayed area at 16x (high-resolution window)"},
        // Forced although the full surface would do; never below 2x.
        {2, 16384, 2048, GL_HIRES_WINDOW_FORCED, {2, 2, 1, 1, 0},
         "quillmere: GL internal scale 2x: the full-VRAM surface stops at 2x here (GPU max texture 16384, budget 2048 "
         "MiB); keeping VRAM at 1x and the displayed area at 2x (high-resolution window)"},
        {1, 16384, 2048, GL_HIRES_WINDOW_FORCED, {1, 1, 1, 0, 0}, ""},
        // Nothing above 1x fits at all.
        {4, 1000, 2048, GL_HIRES_WINDOW_ALLOWED, {1, 1, 1, 0, GL_CLAMP_TEXTURE_LIMIT},
         "quillmere: GL internal scale 4x clamped to 1x (texture limit ; GPU max texture 1000, budget 2048 MiB)"},
    };
    for (const Case &c : cases) {
        // Names the row in a failure, since the rows share the same checks.
        SCOPED_TRACE(testing::Message() << "request " << c.request << " limit " << c.limit << " budget "
                                        << c.budget_mib << " window " << c.window);
        GlScaleDecision d{};
        char message[512];
        // The buffer starts uninitialised and is compared for every row, so the function has to
        // write an empty string when it has nothing to report.
        gl_decide_internal_scale(c.request, c.limit, c.budget_mib * kMiB, c.window, &d, message, sizeof message);
        EXPECT_EQ(d.full_scale, c.want.full_scale);
        EXPECT_EQ(d.out_scale, c.want.out_scale);
        EXPECT_EQ(d.hr_scale, c.want.hr_scale);
        EXPECT_EQ(d.hiw, c.want.hiw);
        EXPECT_EQ(d.reason, c.want.reason);
        EXPECT_EQ(std::string(message), c.message);
    }
}

// With a limit of 0 the answers are those of the full surface: 22 * 22 * 4 = 1936 MiB fits in
// 2048, and 8 * 8 * 4 = 256 MiB fits exactly. With a known limit the window's 512 columns count:
// 4096 / 512 = 8 and 16384 / 512 = 32, and there a budget of 256 MiB does not lower the result.
// With neither, the ceiling of 32 remains.
TEST(InternalScale, LargestFitReportsHowFarTheWindowReaches) {
    EXPECT_EQ(gl_largest_fit_scale(0, 0), 32);
    EXPECT_EQ(gl_largest_fit_scale(0, 2048 * kMiB), 22);
    EXPECT_EQ(gl_largest_fit_scale(4096, 2048 * kMiB), 8);
    EXPECT_EQ(gl_largest_fit_scale(16384, 2048 * kMiB), 32);
    EXPECT_EQ(gl_largest_fit_scale(16384, 256 * kMiB), 32);
    EXPECT_EQ(gl_largest_fit_scale(0, 256 * kMiB), 8);
}

}  // namespace
