// Frame generation's switches and read-outs: method changes and what they release, the force
// switch, rates, holds, the real share, the cost triple under a writer, and the status JSON
// as a JSON parser reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "framegen/fg_capture.h"
#include "framegen/fg_exec.h"
#include "framegen/fg_gl_objects.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "gl/gl_renderer_hooks.h"
#include "gl/context/gl_api.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"
#include "present_fixture.h"

namespace {

using presenttest::PresentTest;
using presenttest::set_env;

// Puts the process-wide settings back to one baseline, so that no test depends on which ran before
// it. Unsetting the variable does not touch s_fg_force by itself, since the switch is read again
// only by a later setter call.
void reset_settings() {
    s_fg_on = 0;
    s_fg_reproject = 0;
    s_fg_hold_until = 0;
    s_fg_hold_reason.store(nullptr);
    s_fg_guest_hz = 59.94;
    s_fg_refresh_hz = 60.0;
    s_fg_flip_vb = 1;
    s_fg_cost_ema_pub = 0.0;
    s_fg_swap_ema = 0.0;
    s_fg_brk_method = 0;
    platform_env_unset("PSX_FRAME_GEN_FORCE");
}

// Fixture for tests that need real GL objects. The settings are reset after the base set-up and
// again before the base tear-down.
class FgSettings : public PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        reset_settings();
    }
    void TearDown() override {
        // Switching off deletes GL objects, so it has to come before the base fixture is torn
        // down.
        gl_renderer_set_frame_generation(0);
        reset_settings();
        PresentTest::TearDown();
    }
};

// Fixture without a renderer or context, for the setters and read-outs that work on plain globals.
// Without a context, switching on or off comes down to a reset.
class FgSettingsPlain : public ::testing::Test {
protected:
    void SetUp() override { reset_settings(); }
    void TearDown() override { reset_settings(); }
};

}  // namespace

TEST_F(FgSettings, MethodChangesResetAndReleaseReprojection) {
    ASSERT_TRUE(start(320, 240));
    gl_renderer_set_frame_generation(1);
    // Marked valid by hand, so that a reset shows as this flag dropping to 0 and a call that does
    // nothing shows as it staying 1.
    s_fg_l[s_fg_older].valid = 1;
    gl_renderer_set_frame_generation_method(0);  // the current method: nothing happens
    EXPECT_EQ(s_fg_l[s_fg_older].valid, 1);
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    EXPECT_EQ(s_fg_l[s_fg_older].valid, 0);  // reset
    // A last-source capture exists; going back to replay releases it.
    GLuint fbo = 0;
    // The capture is built by hand instead of by presenting frames. Texture, framebuffer and index
    // are all filled, so the release can be checked on each of them.
    s_rp_ls_tex[0] = make_tex(GL_RGBA8, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_EQ(make_fbo(&fbo, s_rp_ls_tex[0], 0), 1);
    s_rp_ls_fbo[0] = fbo;
    s_rp_ls_li[0] = 2;
    // The name is kept in a local so that glIsTexture can still be asked about it after the
    // release.
    const GLuint tex = s_rp_ls_tex[0];
    gl_renderer_set_frame_generation_method(7);  // any value but 1 is replay
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    EXPECT_EQ(s_rp_ls_fbo[0], 0u);
    EXPECT_EQ(s_rp_ls_li[0], -1);
    EXPECT_FALSE(glIsTexture(tex));
}

TEST_F(FgSettings, SwitchingOffFreesTheGenerationSurfaces) {
    ASSERT_TRUE(start(320, 240));
    gl_renderer_set_frame_generation(1);
    // Creates the surfaces directly, so no frame has to be generated before there is something to
    // free.
    ASSERT_EQ(fg_surfaces_ensure(0), 1);
    const GLuint fbo = s_fg_hr_fbo, tex = s_fg_hr_tex;
    EXPECT_TRUE(glIsTexture(tex));
    gl_renderer_set_frame_generation(1);  // on again: a reset, the surfaces stay
    EXPECT_EQ(s_fg_hr_fbo, fbo);
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(s_fg_hr_fbo, 0u);
    EXPECT_FALSE(glIsTexture(tex));
}

TEST_F(FgSettingsPlain, ForceSwitchIsReadOnEverySetterCall) {
    // Non-zero numbers force; zero, empty text, a non-number and an unset variable do not. The
    // forced rows come first, so the first "0" row also shows that an earlier 1 is not kept.
    const struct {
        const char *value;
        int forced;
    } cases[] = {{"10", 1}, {"1", 1}, {"0", 0}, {"", 0}, {"x", 0}, {nullptr, 0}};
    for (const auto &c : cases) {
        set_env("PSX_FRAME_GEN_FORCE", c.value);
        gl_renderer_set_frame_generation(1);  // no context: only a reset
        EXPECT_EQ(s_fg_force, c.forced) << (c.value ? c.value : "(unset)");
    }
    gl_renderer_set_frame_generation(0);
}

TEST_F(FgSettingsPlain, ConfigureAndHolds) {
    // The two rates are judged separately: a guest rate of 0.5 is refused and 59.94 stays, while
    // the refresh rate from the same call is taken.
    gl_renderer_frame_gen_configure(144.0, 0.5);
    EXPECT_EQ(s_fg_refresh_hz, 144.0);
    EXPECT_EQ(s_fg_guest_hz, 59.94);
    gl_renderer_frame_gen_configure(120.0, 30.0);
    EXPECT_EQ(s_fg_guest_hz, 30.0);

    gl_renderer_frame_gen_hold(0, 1.0);  // off: nothing
    EXPECT_EQ(s_fg_hold_until, 0u);
    s_fg_on = 1;
    // With s_fg_reproject at 0, 0.2 s holds for 200 ms, and zero or negative times still hold for
    // 100 ms. With it at 1, kind 0 holds for 50 ms even when 0.25 s is asked, and kind 1 is
    // ignored, leaving both deadline and reason untouched.
    const struct {
        int reproject, kind;
        double seconds;
        u64 expect_ns;  // 0: ignored
        const char *reason;
    } cases[] = {
        {0, 0, 0.0, 100000000, "dynres stepped down"}, {0, 1, 0.2, 200000000, "dynres over budget"},
        {1, 0, 0.25, 50000000, "dynres stepped down"}, {1, 1, 0.1, 0, nullptr},
        {0, 0, -1.0, 100000000, "dynres stepped down"},
    };
    for (const auto &c : cases) {
        s_fg_reproject = c.reproject;
        s_fg_hold_until = 0;
        s_fg_hold_reason.store(nullptr);
        // The hold reads the clock somewhere between these two readings, so its deadline must lie
        // between before and after, each plus the expected length. This avoids a guessed
        // tolerance.
        const u64 before = rt_now_ns();
        gl_renderer_frame_gen_hold(c.kind, c.seconds);
        const u64 after = rt_now_ns();
        if (!c.expect_ns) {
            EXPECT_EQ(s_fg_hold_until, 0u);
            EXPECT_EQ(s_fg_hold_reason.load(), nullptr);
            continue;
        }
        EXPECT_GE(s_fg_hold_until, before + c.expect_ns) << c.seconds;
        EXPECT_LE(s_fg_hold_until, after + c.expect_ns) << c.seconds;
        EXPECT_STREQ(s_fg_hold_reason.load(), c.reason);
    }
    // A shorter hold never cuts a longer one short.
    s_fg_reproject = 0;
    gl_renderer_frame_gen_hold(0, 5.0);
    const u64 longer = s_fg_hold_until;
    gl_renderer_frame_gen_hold(0, 0.2);
    EXPECT_EQ(s_fg_hold_until, longer);
}

// Each publish adds 1 to the count and 7 to the cost. A reader that mixed two publications would
// therefore see a cost that is not 7 times the count.
TEST_F(FgSettingsPlain, CostTripleIsNeverTorn) {
    u64 m0 = 0, c0 = 0;
    // The totals are not part of reset_settings, so the test works with differences from this
    // starting point. An output that is not wanted may be null.
    gl_renderer_frame_gen_costs(nullptr, &m0, &c0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i) fg_cost_publish(7);
        done = true;
    });
    u64 reads = 0;
    while (!done.load()) {
        u64 m = 0, c = 0;
        gl_renderer_frame_gen_costs(nullptr, &m, &c);
        ASSERT_EQ(c - c0, 7 * (m - m0));
        ++reads;
    }
    writer.join();
    u64 m = 0, c = 0, g = 0;
    gl_renderer_frame_gen_costs(&g, &m, &c);
    // No publish may be lost: 200000 of them at 7 each make 1400000.
    EXPECT_EQ(m - m0, 200000u);
    EXPECT_EQ(c - c0, 1400000u);
    // Without at least one read during the writing, the check in the loop would have proved
    // nothing.
    EXPECT_GT(reads, 0u);
}

TEST_F(FgSettingsPlain, StatusParsesWithEveryKeyInOrder) {
    s_fg_on = 1;
    s_fg_reproject = 0;
    s_fg_reject_why = "few pairs";
    s_fg_brk_method = 1;
    fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
    // The breaker works in seconds, so the nanosecond clock is scaled. Tripping at the present
    // time leaves breaker_s above zero when the status is read straight afterwards.
    fg_breaker_trip(&s_fg_brk, static_cast<double>(rt_now_ns()) * 1e-9, "guest late");
    char buf[4096];
    const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    // A length that reached the buffer size would mean text cut off at the end, which could not
    // parse.
    ASSERT_LT(n, static_cast<int>(sizeof buf));
    // The status is written as bare members for embedding in a larger object, so the braces are
    // added here.
    const std::string doc = "{" + std::string(buf) + "}";
    const std::string path = ::testing::TempDir() + "fg_status.json";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
    // Python keeps the members in document order, so the first printed line checks names and order
    // together. The second line samples values. The test needs python3 on the path.
    const std::string cmd = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                            "print(\",\".join(d)); print(d[\"rp_ms\"][0], d[\"active\"], d[\"breaker_s\"] > 0, "
                            "d[\"last_trip\"], d[\"reject_why\"])' " +
                            path;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[4096] = {};
    std::string out;
    while (std::fgets(line, sizeof line, p)) out += line;
    // A parse error or a missing key ends the script with a non-zero status, and the document is
    // then shown.
    ASSERT_EQ(pclose(p), 0) << doc;
    const std::string keys =
        "enabled,active,forced,generated,real,flips,dups,flushed,not_planned,last_n,slots,flip_vblanks,refresh_hz,"
        "real_ms,gen_ms,gen_cpu_ms,gen_gpu_ms,swap_ms,match_ms,prims,views,pairs,inliers,src_triangles,breaker_s,"
        "trips,last_trip,held_s,last_hold,swaps,gen_samples,gen_cold,gen_probes,ignored_late,ignored_bp,real_cpu_ms,"
        "real_gpu_ms,ceiling,trips_late,trips_backed_up,trips_behind,place_camera,place_object,place_neighbour,"
        "place_unchanged,cam_angle_deg,cam_shift,clamped,guessed,verdict_ok,rejected,reject_why,noplan_why,rp_ms,"
        "rp_zn,reprojected,reproject_fallback,reproject,np,end_ahead,end_bp,end_phase\n";
    // The values are rp_ms[0], active, whether breaker_s is positive, and the two reasons. Active
    // is 0 although s_fg_on is 1.
    EXPECT_EQ(out, keys + "0.0 0 True guest late few pairs\n");
    // The parser turns 0.000 into 0.0, so the three decimals have to be checked in the raw text.
    EXPECT_NE(doc.find("\"rp_ms\":[0.000,"), std::string::npos);
}

// The real share needs the render thread recording.
class FgRealShare : public gltest::GlTest {
protected:
    // The OpenGL renderer with its render thread running.
    void start_recording() {
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        gpu_reset_state(1);
        ASSERT_EQ(init(1), 1);
        gr_set_backend(GPU_RENDERER_OPENGL);
        gpu_reset_state(0);
        // Started last, once the OpenGL backend is selected and reset, because from here on the
        // context belongs to the render thread.
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    }
    // The render thread stops first, so it is no longer running when the settings change and the
    // GL fixture goes away. The backend choice is process-wide and returns to software for later
    // tests.
    void TearDown() override {
        gl_renderer_render_thread_stop();
        reset_settings();
        gltest::GlTest::TearDown();
        gr_set_backend(GPU_RENDERER_SOFTWARE);
    }
};

TEST_F(FgRealShare, ShareOfTheFrameLeftToRealDrawing) {
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);  // off
    ASSERT_NO_FATAL_FAILURE(start_recording());
    s_fg_on = 1;
    s_fg_refresh_hz = 120.0;
    s_fg_guest_hz = 60.0;
    // Two vblanks at 60 Hz last 33.3 ms, which is 4 slots at 120 Hz: one real and 3 generated. In
    // the third row each generated one costs 2 + 1 ms, so 0.85 * 33.3 - 9 = 19.3 ms remain, a
    // share of 0.58. In the last row 3 * 20 ms exceeds the whole interval, and the floor of 0.35
    // answers.
    const struct {
        s32 vb;
        double cost, swap, share;
    } cases[] = {
        {1, 0.005, 0.0, 1.0},                           // one flip per vblank
        {2, 0.0, 0.001, 1.0},                           // no cost measured
        {2, 0.002, 0.001, (0.85 * (2.0 / 60) - 3 * 0.003) / (2.0 / 60)},  // 4 slots: 3 generated
        {2, 0.02, 0.0, 0.35},                           // never below 0.35
    };
    for (const auto &c : cases) {
        s_fg_flip_vb = c.vb;
        s_fg_cost_ema_pub = c.cost;
        s_fg_swap_ema = c.swap;
        EXPECT_NEAR(gl_renderer_frame_gen_real_share(), c.share, 1e-9) << c.vb << " " << c.cost;
    }
    s_fg_on = 0;
}

// The share is a read-out: on a 24-bit display, where drawing runs directly, it answers 1 and
// leaves the context with the render thread.
TEST_F(FgRealShare, ReadingTheShareTakesNoContext) {
    ASSERT_NO_FATAL_FAILURE(start_recording());
    s_fg_on = 1;
    s_fg_refresh_hz = 120.0;
    s_fg_guest_hz = 60.0;
    s_fg_flip_vb = 2;
    s_fg_cost_ema_pub = 0.002;
    // A display change may draw (the wide target follows the display): whatever context it
    // took is given back, so only the read-out is watched.
    const auto display = [](u32 word) {
        // The context is handed back inside the helper, so rt_held() afterwards reports only what
        // the read-out did.
        gpu_write_gp1(word);
        if (rt_held()) rt_release();
    };
    display(0x08000010u);  // 24-bit display
    ASSERT_EQ(rt_held(), 0);
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);
    EXPECT_EQ(rt_held(), 0) << "the read-out took the context";
    display(0x08000000u);
    // Back on the normal path: (28.3 - 3 * 2) / 33.3 is 0.67. The swap time is not set here and
    // counts as the baseline's 0.
    EXPECT_NEAR(gl_renderer_frame_gen_real_share(), (0.85 * (2.0 / 60) - 3 * 0.002) / (2.0 / 60), 1e-9);
    EXPECT_EQ(rt_held(), 0);
    s_fg_on = 0;
}

TEST_F(FgRealShare, StatusActiveFollowsTheBreaker) {
    ASSERT_NO_FATAL_FAILURE(start_recording());
    s_fg_on = 1;
    char buf[4096];
    const auto status = [&] {
        gl_renderer_frame_gen_json(buf, sizeof buf);
        return std::string(buf);
    };
    s_fg_brk_method = 0;  // never initialised: allows
    EXPECT_NE(status().find("\"enabled\":1,\"active\":1,"), std::string::npos);
    s_fg_brk_method = 1;
    // The breaker is set up and tripped at the present time, so it is still blocking when the
    // status is read. Enabled stays 1 because the user's switch has not changed; only active falls
    // to 0.
    fg_breaker_init(&s_fg_brk, 5.0, 8.0, 2.0);
    fg_breaker_trip(&s_fg_brk, static_cast<double>(rt_now_ns()) * 1e-9, "queue backed up");
    const std::string blocked = status();
    EXPECT_NE(blocked.find("\"enabled\":1,\"active\":0,"), std::string::npos) << blocked;
    EXPECT_EQ(blocked.find("\"breaker_s\":0.00,"), std::string::npos) << blocked;
    EXPECT_NE(blocked.find("\"last_trip\":\"queue backed up\""), std::string::npos);
    s_fg_on = 0;
}
