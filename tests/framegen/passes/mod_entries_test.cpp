// The mod entries of render passes over guest routines of ours, with a recording double of the
// GL side: plan argument checks, the one-call frame, the GTE view and span inside a pass,
// local-view argument checks, the rate activation, and stereo pairs (budget shedding, eyes that
// start from a changed checkpoint, publication).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/gte/gte_projection.h"
#include "core/time/cycles.h"
#include "core/time/scheduled_events.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/passes/mod_render_pass.h"
#include "guest_harness/guest_harness.h"
#include "host/frontend_interface.h"
#include "host/host_pacing.h"
#include "overlays/overlay_loader.h"
#include "present/interp_state.h"

namespace {

// The GL side as the transaction sees it: every begin and end accepted; the pass availability
// answer can be set.
struct GlDouble {
    // The three begin callbacks below share one counter. The end callbacks add their commit flag
    // to commits, so a discarded end leaves that count as it was.
    int begins = 0, commits = 0, pass_unavailable = 0;
} g_gl;

// The entries are matched to the fields of RenderPassGlOps by position, so a field added or moved
// there has to be added or moved here too. The callbacks capture nothing and can therefore become
// plain function pointers, which is why the counters live in a global.
const RenderPassGlOps kGlDouble = {
    [](u16, u16, u16, u16, int, u32, int) { return ++g_gl.begins, 1; },
    [](u32, int commit) { return g_gl.commits += commit, 1; },
    [](u16, u16, u16, u16, int) { return ++g_gl.begins, 1; },
    [](int, int commit) { return g_gl.commits += commit, 1; },
    [](u16, u16, u16, u16) { return ++g_gl.begins, 1; },
    [](int commit) { return g_gl.commits += commit, 1; },
    [] { return g_gl.pass_unavailable; },
    [] { return 0; },
    [] { return 0; },
    [] { return u64{0}; },
    [] { return 1; },
    [](PSXRenderPassBeginDiag *d) {
        *d = PSXRenderPassBeginDiag{};
        d->reason = "double";
    },
    [](u64) {},
    [] {},
};

// The GL side's planner, presentation switches and pair publication, and the mod options, as
// recording doubles (linked in place of the real ones).
struct Wrapped {
    // Copied out in order, up to the capacity the caller gives.
    std::vector<u32> plan;  // what the planner answers
    // plan_wanted is set apart from the size of plan, so a test can pose as a planner that wants
    // passes but hands out none. plan_calls shows whether a request got as far as the planner at
    // all.
    u32 plan_wanted = 0, plan_calls = 0;
    // The -1 in flip and presentation means that the switch has not been called, which keeps it
    // apart from a recorded 0.
    int flip = -1, presentation = -1, stage_resets = 0, publishes = 0;
    u64 published_id = 0, published_cycle = 0;
    // Keyed by the three names joined with slashes, as in "pkg/feat/rate".
    std::map<std::string, std::string> options;
} g_w;

}  // namespace

extern "C" {
// The __wrap_ prefix is the linker's --wrap convention: calls to the plain name land here. The
// prefix, the rest of the name and the C linkage must stay as they are, or the calls would no
// longer reach the double.
u32 __wrap_gl_renderer_pass_plan(u32, u32, u32 *out, u32 capacity, u32 *wanted) {
    ++g_w.plan_calls;
    if (wanted) *wanted = g_w.plan_wanted;
    u32 n = 0;
    // A plan longer than the capacity is cut, and the return value counts what was written. With
    // three alphas and a capacity of 2 it returns 2, while wanted still reports plan_wanted.
    for (u32 a : g_w.plan)
        if (n < capacity) out[n++] = a;
    return n;
}
// The comma stores the raw argument first and then returns whether it was nonzero, so a test sees
// exactly which value got past the entry's own check.
int __wrap_gl_renderer_pass_set_flip_shown(int on) { return g_w.flip = on, on != 0; }
int __wrap_gl_renderer_stereo_set_presentation(int mode) { return g_w.presentation = mode, 1; }
void __wrap_gl_renderer_stereo_stage_reset(void) { ++g_w.stage_resets; }
int __wrap_gl_renderer_stereo_publish(u64 id, u64 cycle, const s32 (*)[3]) {
    ++g_w.publishes;
    g_w.published_id = id;
    g_w.published_cycle = cycle;
    return 1;
}
// The output is made an empty string first, so a caller sees no stale text when the option is
// missing. A value must fit together with its terminator: "120" needs a size of at least 4,
// otherwise the answer is 0 and nothing is copied.
int __wrap_psx_mod_option_value(const char *p, const char *f, const char *o, char *out, u32 size) {
    if (out && size) out[0] = '\0';
    const auto it = g_w.options.find(std::string(p) + "/" + f + "/" + o);
    if (it == g_w.options.end() || it->second.size() + 1 > size) return 0;
    std::memcpy(out, it->second.c_str(), it->second.size() + 1);
    return 1;
}
}

namespace {

// Guest addresses, as start and end pairs: writes is a routine that runs to its end, spin is an
// endless loop.
struct Routines {
    u32 writes, writes_end, spin, spin_end;
};

class ModEntries : public ::testing::Test {
protected:
    // The guest program has to run before the mailbox is read, because it is the program that
    // fills in the routine addresses. A zero address fails the assertion, and the test body is
    // then not run. The doubles are cleared and installed before the session reset, so each test
    // starts with zeroed records.
    void SetUp() override {
        m.boot();
        m.load(guest_harness::read_exe(guest_harness::exe_path("render_pass")));
        m.run();
        r = {m.mailbox(0), m.mailbox(1), m.mailbox(2), m.mailbox(3)};
        ASSERT_NE(r.writes, 0u);
        g_gl = {};
        g_w = {};
        render_pass_set_gl_ops(&kGlDouble);
        render_pass_reset_session();
        render_pass_forget_env();
        saved_vblank = g_psx_vblank_cycles;
    }
    // Undoes the process-wide state that a test may have changed: the flush hook, the vblank
    // length, the GL callbacks and the verify variable. The variable is removed before
    // render_pass_forget_env, so that a later read finds it unset.
    void TearDown() override {
        g_overlay_flush_pending_cycles = nullptr;
        g_psx_vblank_cycles = saved_vblank;
        render_pass_set_gl_ops(nullptr);
        render_pass_reset_session();
        unsetenv("PSX_RENDER_PASS_VERIFY");
        render_pass_forget_env();
    }
    // Returns a copy, so a result taken before a call can be compared with one taken after it.
    static PSXRenderPassStats stats() {
        PSXRenderPassStats s{};
        render_pass_get_stats(&s);
        return s;
    }
    static PSXRenderStereoStats pair_stats() {
        PSXRenderStereoStats s{};
        render_stereo_get_stats(&s);
        return s;
    }
    guest_harness::Machine m;
    Routines r{};
    u32 saved_vblank = 0;
};

// Runs a callable as a pass callback.
template <class F>
int call(CPUState *cpu, void *user, u32 alpha) {
    // The entries take a function pointer and a void pointer. This bridges them to a lambda with
    // captures: user must point to an object of exactly type F, since the cast is unchecked.
    return (*static_cast<F *>(user))(cpu, alpha);
}

template <class F>
int in_pass(CPUState *cpu, F &&f, u32 alpha = 32768) {
    // The fields are the struct size, the alpha, then x, y, w and h. The rectangle is the 320 by
    // 240 area at the VRAM origin.
    const PSXRenderPassRequest rq{16, alpha, 0, 0, 320, 240};
    using T = std::remove_reference_t<F>;
    // For an lvalue argument F is deduced as a reference, and T strips it because call casts to a
    // pointer to its type. The address of f is good only until in_pass returns, which is enough as
    // the callback runs during the call.
    return psx_mod_render_pass(cpu, &rq, call<T>, &f);
}

// Each refused row breaks one argument: a period of 9, a period of 0, a lead of 9, no capacity,
// and no output array. The counters are read around each call to show that a bad argument is not
// counted as a plan refused by the planner.
TEST_F(ModEntries, PlanArgumentChecksChangeNoStatistics) {
    g_w.plan = {20000, 40000};
    g_w.plan_wanted = 2;
    u32 alphas[16];
    const struct {
        u32 period, lead, capacity;
        bool out;
    } refused[] = {{9, 0, 16, true}, {0, 0, 16, true}, {2, 9, 16, true}, {2, 0, 0, true}, {2, 0, 16, false}};
    for (const auto &c : refused) {
        const PSXRenderPassStats before = stats();
        EXPECT_EQ(psx_mod_render_pass_plan(c.period, c.lead, c.out ? alphas : nullptr, c.capacity), 0)
            << c.period << " " << c.lead;
        const PSXRenderPassStats after = stats();
        EXPECT_EQ(after.plans, before.plans);
        EXPECT_EQ(after.wanted, before.wanted);
        EXPECT_EQ(after.refused, before.refused);
    }
    EXPECT_EQ(g_w.plan_calls, 0u) << "refused before the planner";

    EXPECT_EQ(psx_mod_render_pass_plan(2, 0, alphas, 16), 2);
    EXPECT_EQ(alphas[0], 20000u);
    // An empty plan is counted as refused only if passes were wanted. The first call wants 3 and
    // gets none, the second wants none and so adds nothing.
    g_w.plan = {};
    g_w.plan_wanted = 3;
    EXPECT_EQ(psx_mod_render_pass_plan(2, 0, alphas, 16), 0);
    g_w.plan_wanted = 0;
    EXPECT_EQ(psx_mod_render_pass_plan(2, 0, alphas, 16), 0);
    // Sums over the three accepted calls: wanted is 2 + 3 + 0 = 5, planned is 2 + 0 + 0 = 2, and
    // only the first call counts in plans.
    const PSXRenderPassStats s = stats();
    EXPECT_EQ(s.plans, 1u);
    EXPECT_EQ(s.planned, 2u);
    EXPECT_EQ(s.wanted, 5u);
    EXPECT_EQ(s.refused, 1u) << "a plan that wanted passes and got none";
}

TEST_F(ModEntries, FrameRunsEveryPlannedPassAndFollowsTheFallback) {
    g_w.plan = {16384, 32768, 49152};
    g_w.plan_wanted = 3;
    std::vector<u32> seen;
    // The callback returns 1 so that its pass is committed. The alphas it collects show both how
    // many passes ran and in which order.
    auto draw = [&](CPUState *, u32 alpha) { return seen.push_back(alpha), 1; };
    using T = decltype(draw);
    const PSXRenderPassFrame frame{20, 2, 0, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_pass_frame(&m.cpu, &frame, call<T>, &draw), 3);
    EXPECT_EQ(seen, (std::vector<u32>{16384, 32768, 49152}));
    EXPECT_EQ(stats().passes, 3u);

    // A struct size one byte short, a period of 0 and a width of 0. The size of seen stays at 3
    // below, which shows that a refused frame does not reach the callback.
    const PSXRenderPassFrame bad[] = {{19, 2, 0, 0, 0, 320, 240}, {20, 0, 0, 0, 0, 320, 240}, {20, 2, 0, 0, 0, 0, 240}};
    for (const auto &f : bad) EXPECT_EQ(psx_mod_render_pass_frame(&m.cpu, &f, call<T>, &draw), 0);
    EXPECT_EQ(psx_mod_render_pass_frame(nullptr, &frame, call<T>, &draw), 0);
    EXPECT_EQ(seen.size(), 3u);

    // Passes refused by the renderer: presentation falls back to blend 1 (motion-adaptive
    // clarity) over the real frames, and returns to blend 2 (hold: the passes supply the
    // in-between frames) when passes work again.
    const struct {
        int unavailable, committed;
        const char *line;
        int blend, blend_mode, hold;  // the setting, and the renderer's blend flags
    } steps[] = {
        {2, 0, "quillmere: frame-interpolation blend = motion-adaptive clarity\n", 1, 1, 0},
        {2, 0, "", 1, 1, 0},  // unchanged: not set again
        {0, 3, "quillmere: frame-interpolation blend = hold (render passes supply in-between frames)\n", 2, 0, 1},
    };
    // The steps build on each other, so their order matters: the second is silent only because the
    // first has already switched the blend, and the third switches back from there. The captured
    // output is compared whole, so an extra line fails the step as well.
    for (const auto &st : steps) {
        g_gl.pass_unavailable = st.unavailable;
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_mod_render_pass_frame(&m.cpu, &frame, call<T>, &draw), st.committed);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), st.line);
        EXPECT_EQ(g_frame_interpolation_blend, st.blend) << st.unavailable;
        EXPECT_EQ(s_interp_blend_mode, st.blend_mode) << st.unavailable;
        EXPECT_EQ(s_interp_hold, st.hold) << st.unavailable;
    }
}

TEST_F(ModEntries, ViewAndViewOffsetOnlyInsideAPass) {
    // The view and pose before any pass are the baseline that later comparisons check for
    // restoration.
    GteRenderView view0{};
    gte_render_view_get(&view0);
    GteRenderPose pose0{};
    gte_render_pose_get(&pose0);
    EXPECT_EQ(psx_mod_render_view_offset(10, 20, 30), 0);
    GteRenderView view{};
    gte_render_view_get(&view);
    EXPECT_EQ(std::memcmp(&view, &view0, sizeof view), 0) << "outside a pass nothing changes";

    PSXRenderPose ok{};
    ok.struct_size = 76;
    // The diagonal of the 3 by 3 matrix. The GTE's rotation entries have 12 fraction bits, so 4096
    // is 1.0 and this is the identity.
    ok.rotation[0] = ok.rotation[4] = ok.rotation[8] = 4096;
    ok.translation[2] = -500;
    ok.mode = 1;
    ok.projection_distance = 200;
    ok.scale_x = 128 << 16;
    ok.scale_y = 120 << 16;
    EXPECT_EQ(psx_mod_render_view(&ok), 0) << "outside a pass";

    // Each edit is applied to a fresh copy of the valid pose, so a refusal can be put down to that
    // edit alone.
    struct Case {
        const char *name;
        void (*edit)(PSXRenderPose &);
        int result;
    };
    // The numeric cases sit on the limits: a rotation entry of -4096 is accepted and 4097 refused,
    // a translation of -65536 is accepted and 65537 refused, and a projection distance of 65536 is
    // refused.
    const Case cases[] = {
        {"valid", [](PSXRenderPose &) {}, 1},
        {"mode 1 scale x 0", [](PSXRenderPose &p) { p.scale_x = 0; }, 0},
        {"mode 1 scale y negative", [](PSXRenderPose &p) { p.scale_y = -1; }, 0},
        {"mode 0 ignores the scales", [](PSXRenderPose &p) { p.mode = 0, p.scale_x = 0, p.scale_y = -5; }, 1},
        {"mode 2", [](PSXRenderPose &p) { p.mode = 2; }, 0},
        {"short struct", [](PSXRenderPose &p) { p.struct_size = 75; }, 0},
        {"distance 65536", [](PSXRenderPose &p) { p.projection_distance = 65536; }, 0},
        {"rotation 4097", [](PSXRenderPose &p) { p.rotation[5] = 4097; }, 0},
        {"rotation -4096", [](PSXRenderPose &p) { p.rotation[5] = -4096; }, 1},
        {"translation 65537", [](PSXRenderPose &p) { p.translation[0] = 65537; }, 0},
        {"translation -65536", [](PSXRenderPose &p) { p.translation[1] = -65536; }, 1},
    };
    for (const Case &c : cases) {
        PSXRenderPose p = ok;
        c.edit(p);
        // Starts at -1 so that a callback that did not run cannot pass for a refusal, which is 0.
        int result = -1;
        GteRenderPose inside{};
        // The callback returns 1 even when the view is refused: a bad pose fails its own call but
        // does not discard the pass. The pose is read inside the callback because it is put back
        // when the pass ends.
        EXPECT_EQ(in_pass(&m.cpu,
                          [&](CPUState *, u32) {
                              result = psx_mod_render_view(&p);
                              gte_render_pose_get(&inside);
                              return 1;
                          }),
                  1);
        EXPECT_EQ(result, c.result) << c.name;
        if (result == 1) {
            EXPECT_EQ(inside.enabled, 1) << c.name;
            EXPECT_EQ(inside.view_z, p.translation[2]) << c.name;
            // Only mode 1 overrides the projection. The divisor then comes from
            // projection_distance, 200, and the horizontal scale is taken over unchanged. In mode
            // 0 the pass keeps its projection, which is why bad scales do no harm there.
            EXPECT_EQ(inside.projection_override, p.mode == 1 ? 1 : 0) << c.name;
            if (p.mode == 1) {
                EXPECT_EQ(inside.divisor, 200u);
                EXPECT_EQ(inside.x_scale, 128 << 16);
            }
        }
        GteRenderPose after{};
        gte_render_pose_get(&after);
        EXPECT_EQ(std::memcmp(&after, &pose0, sizeof after), 0) << c.name << ": the pass restores the pose";
    }
    EXPECT_EQ(psx_mod_render_view(nullptr), 0);

    GteRenderView inside{};
    EXPECT_EQ(in_pass(&m.cpu,
                      [&](CPUState *, u32) {
                          // The offset call's result is returned as the callback's own, so the
                          // pass result of 1 also proves that the offset was accepted.
                          const int ok_offset = psx_mod_render_view_offset(10, -20, 30);
                          gte_render_view_get(&inside);
                          return ok_offset;
                      }),
              1);
    EXPECT_EQ(inside.x, 10);
    EXPECT_EQ(inside.y, -20);
    EXPECT_EQ(inside.z, 30);
    gte_render_view_get(&view);
    EXPECT_EQ(std::memcmp(&view, &view0, sizeof view), 0) << "restored with the pass";
}

TEST_F(ModEntries, GuestSpansInsideAPass) {
    EXPECT_EQ(psx_mod_run_guest_span(&m.cpu, r.writes, r.writes_end), 0) << "outside a pass";
    // The three calls share one pass, so a span that fails does not stop the next from being
    // tried, nor the pass from being committed.
    int ran = -1, spun = -1, no_cpu = -1;
    EXPECT_EQ(in_pass(&m.cpu,
                      [&](CPUState *cpu, u32) {
                          ran = psx_mod_run_guest_span(cpu, r.writes, r.writes_end);
                          spun = psx_mod_run_guest_span(cpu, r.spin, r.spin_end);
                          no_cpu = psx_mod_run_guest_span(nullptr, r.writes, r.writes_end);
                          return 1;
                      }),
              1);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(spun, 0) << "an endless loop runs out of its instruction budget";
    EXPECT_EQ(no_cpu, 0);
    // One span ran and one failed. The call with a null CPU is in neither count, and nor is the
    // call made outside a pass.
    const PSXRenderPassStats s = stats();
    EXPECT_EQ(s.spans, 1u);
    EXPECT_EQ(s.span_failures, 1u);
    SpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.code, 4u) << "budget";
    EXPECT_GE(f.insns, 1000000u) << "a budget of 1,000,000 instructions";
    EXPECT_LE(f.insns, 1000002u) << "the loop's branch and delay slot finish";
}

TEST_F(ModEntries, LocalViewArgumentsAndStatus) {
    auto draw = [](CPUState *, u32) { return 1; };
    using T = decltype(draw);
    // VRAM is 1024 by 512. The first two rectangles go one past an edge. The last ends exactly on
    // both, 1000 + 24 = 1024 and 500 + 12 = 512, so it passes the argument check and is stopped by
    // the status instead.
    const struct {
        PSXRenderPassRequest rq;
        const char *reason;
    } cases[] = {
        {{16, 0, 1000, 0, 25, 10}, "arguments"},  // x + w = 1025
        {{16, 0, 0, 500, 10, 13}, "arguments"},   // y + h = 513
        {{15, 0, 0, 0, 10, 10}, "arguments"},
        {{16, 0, 1000, 500, 24, 12}, "status"},   // no netplay session
    };
    u64 n = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(psx_mod_render_local_view(&m.cpu, &c.rq, call<T>, &draw), 0);
        const PSXRenderPassStats s = stats();
        // An attempt is counted before the request is judged, so refused calls raise the number
        // too.
        EXPECT_EQ(s.local_attempts, ++n);
        EXPECT_STREQ(s.last_failure.reason, c.reason);
        EXPECT_EQ(s.last_failure.status, 4u);
        // For the request with the short struct size the recorded x is expected to be 0.
        EXPECT_EQ(s.last_failure.x, c.rq.struct_size >= 16 ? c.rq.x : 0);
    }
    EXPECT_EQ(psx_mod_render_local_view(&m.cpu, nullptr, call<T>, &draw), 0);
    // Three bad requests from the table plus the null one. The fourth row is refused for its
    // status and does not count here.
    EXPECT_EQ(stats().argument_refused, 4u);
    EXPECT_EQ(psx_mod_render_local_view_status(), 4u);
    EXPECT_EQ(psx_mod_local_view_scope(), 0);
}

TEST_F(ModEntries, SwitchesAndRateActivation) {
    EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
    EXPECT_EQ(g_w.flip, 1);
    // An out-of-range value is refused before it reaches the renderer, so the recorded switch
    // keeps the earlier 1.
    EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
    EXPECT_EQ(g_w.flip, 1);
    EXPECT_EQ(psx_mod_set_stereo_presentation(1), 1);
    EXPECT_EQ(psx_mod_set_stereo_presentation(-1), 0);
    EXPECT_EQ(g_w.presentation, 1);
    // Any nonzero value would do to show the point: 5 is read back as 1, and a session reset turns
    // the setting off again.
    EXPECT_EQ(psx_mod_set_render_pass_netplay(5), 1);
    EXPECT_EQ(render_pass_netplay_enabled(), 1);
    render_pass_reset_session();
    EXPECT_EQ(render_pass_netplay_enabled(), 0);

    // Only text that is a plain number gives a rate. "60fps" has trailing letters and "+90" a
    // sign, so both select 0, the display refresh, as do an empty and an unset option.
    const struct {
        const char *value;  // null: the option is not set
        int rate;
    } cases[] = {{"display", 0}, {"60fps", 0}, {"120", 120}, {"", 0}, {nullptr, 0}, {"144", 144}, {"+90", 0}};
    for (const auto &c : cases) {
        g_w.options.clear();
        if (c.value) g_w.options["pkg/feat/rate"] = c.value;
        // The settings are moved off their expected values before each call. With -1 here, a rate
        // of 0 afterwards must have been written by the activation.
        g_frame_interpolation_fps = -1;
        g_frame_interpolation_source = 0;
        g_frame_interpolation_blend = 0;
        g_w.flip = -1;
        EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "feat", "rate", 1), 1) << (c.value ? c.value : "unset");
        EXPECT_EQ(g_frame_interpolation_fps, c.rate) << (c.value ? c.value : "unset");
        EXPECT_EQ(g_frame_interpolation_source, 1);
        EXPECT_EQ(g_frame_interpolation_blend, 2) << "hold: the blend of working passes";
        EXPECT_EQ(s_interp_hold, 1);
        EXPECT_EQ(g_w.flip, 1);
    }
    g_w.options["pkg/feat/rate"] = "120";
    g_frame_interpolation_fps = -1;
    EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", nullptr, "rate", 0), 1);
    EXPECT_EQ(g_frame_interpolation_fps, 0) << "a missing name selects the display refresh";
    // The option still holds a usable "120" here, so the flip value of 3 is what causes the
    // refusal.
    EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "feat", "rate", 3), 0) << "a bad flip value";
    g_w.options["pkg/feat/rate"] = "59";
    EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "feat", "rate", 0), 0) << "a rate the setter refuses";
    // A number beyond 32 bits is a number all the same: it reaches the setter, which refuses it
    // (neither the display refresh nor the rate it would wrap to, 60).
    for (const char *value : {"5000000000", "4294967356", "999999999999999"}) {
        g_w.options["pkg/feat/rate"] = value;
        g_frame_interpolation_fps = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "feat", "rate", 0), 0) << value;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("mod rejected invalid interpolated frame rate"),
                  std::string::npos)
            << value;
        // Still the -1 set above, so a refused rate leaves the setting alone.
        EXPECT_EQ(g_frame_interpolation_fps, -1) << value;
    }
}

// Stereo pairs: eyes that count their calls.
struct Eyes {
    int calls[2] = {0, 0};
};
// eye is used as an index, 0 for left and 1 for right, and user must point to an Eyes.
int eye_draw(CPUState *, void *user, int eye) {
    ++static_cast<Eyes *>(user)->calls[eye];
    return 1;
}

TEST_F(ModEntries, StereoPairIsPublished) {
    Eyes eyes;
    // For stereo the second field is the budget in guest frames, not an alpha.
    const PSXRenderPassRequest rq{16, 2, 0, 0, 320, 240};
    const u64 cycle = psx_get_cycle_count();
    EXPECT_EQ(psx_mod_render_stereo(&m.cpu, &rq, eye_draw, &eyes), 1);
    EXPECT_EQ(eyes.calls[0], 1);
    EXPECT_EQ(eyes.calls[1], 1);
    const PSXRenderStereoStats s = pair_stats();
    EXPECT_EQ(s.attempts, 1u);
    EXPECT_EQ(s.pairs, 1u);
    EXPECT_EQ(s.last_pair_id, 1u);
    EXPECT_EQ(s.last_guest_cycle, cycle);
    // Both eyes start from the same guest cycle, so the two pictures show one moment of the game.
    EXPECT_EQ(s.eye_cycles[0], s.eye_cycles[1]);
    EXPECT_EQ(s.last_eye, 1);
    EXPECT_STREQ(s.last_failure, "");
    EXPECT_EQ(g_w.publishes, 1);
    EXPECT_EQ(g_w.published_id, 1u);
    EXPECT_EQ(psx_mod_render_stereo_status(), 0u);

    // In order: a budget of 0, a budget of 9, a right edge at 1000 + 25 = 1025, a width of 0 and a
    // short struct size.
    const PSXRenderPassRequest bad[] = {{16, 0, 0, 0, 320, 240}, {16, 9, 0, 0, 320, 240}, {16, 2, 1000, 0, 25, 10},
                                        {16, 2, 0, 0, 0, 240}, {15, 2, 0, 0, 320, 240}};
    for (const auto &b : bad) EXPECT_EQ(psx_mod_render_stereo(&m.cpu, &b, eye_draw, &eyes), 0);
    EXPECT_EQ(pair_stats().refused, 5u);
    EXPECT_STREQ(pair_stats().last_failure, "arguments");
    // The published pair plus the five refused requests: a request with bad arguments counts as an
    // attempt, although no eye is drawn for it.
    EXPECT_EQ(pair_stats().attempts, 6u);
    EXPECT_EQ(eyes.calls[0], 1);
}

TEST_F(ModEntries, APairStartedInsideAPairIsRefusedUncounted) {
    struct Inner {
        int result = -1, status = -1;
    } inner;
    // Tries the inner pair from the left eye only, and returns 1 whatever came of it, so the outer
    // result does not depend on the inner one.
    auto nested = [](CPUState *cpu, void *user, int eye) {
        Inner *in = static_cast<Inner *>(user);
        if (eye == 0) {
            in->status = static_cast<int>(psx_mod_render_stereo_status());
            const PSXRenderPassRequest rq{16, 2, 0, 0, 320, 240};
            in->result = psx_mod_render_stereo(cpu, &rq, [](CPUState *, void *, int) { return 1; }, nullptr);
        }
        return 1;
    };
    const PSXRenderPassRequest rq{16, 2, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_stereo(&m.cpu, &rq, nested, &inner), 1) << "the outer pair is undisturbed";
    EXPECT_EQ(inner.status, 6) << "busy";
    EXPECT_EQ(inner.result, 0);
    const PSXRenderStereoStats s = pair_stats();
    // Only the outer pair is counted. The sum on the next line is 0 only if the inner one was
    // entered in none of the three failure counters.
    EXPECT_EQ(s.attempts, 1u);
    EXPECT_EQ(s.refused + s.failed + s.shed, 0u);
}

TEST_F(ModEntries, StereoShedsWhilePairsOutrunTheirBudget) {
    g_psx_vblank_cycles = PSX_CYCLES_PER_SECOND / 60;  // 60 guest frames per second
    // The budget is 13.3 ms for one frame at this rate, so about 26.7 ms for the two frames
    // requested. An average of 30.0 is over it and is shed at first, while 26.0 is under it and
    // runs at once.
    const struct {
        double average_ms;
        int shed;  // attempts shed before one runs
    } cases[] = {{30.0, 29}, {26.0, 0}};
    for (const auto &c : cases) {
        render_pass_reset_session();
        // Seeded after the reset, so that the case starts from this average and from zeroed
        // counters.
        render_stereo_state()->stats.avg_pair_ms = c.average_ms;
        Eyes eyes;
        const PSXRenderPassRequest rq{16, 2, 0, 0, 320, 240};
        int ran_at = 0;
        // Stops at the first attempt that runs. The limit of 40 ends the loop if none does, and
        // ran_at then stays 0 and fails the check below. For 30.0 ms, attempts 1 to 29 are shed
        // and attempt 30 runs.
        for (int i = 1; i <= 40 && !ran_at; ++i)
            if (psx_mod_render_stereo(&m.cpu, &rq, eye_draw, &eyes)) ran_at = i;
        EXPECT_EQ(ran_at, c.shed + 1) << c.average_ms;
        const PSXRenderStereoStats s = pair_stats();
        EXPECT_EQ(s.shed, static_cast<u64>(c.shed)) << c.average_ms;
        EXPECT_EQ(s.attempts, static_cast<u64>(c.shed + 1));
        EXPECT_EQ(s.failed, 0u);
        EXPECT_EQ(eyes.calls[0], 1) << "shed attempts draw nothing";
        // The pair id follows the attempt number, shed attempts included: the first pair to run
        // after 29 shed ones has id 30.
        EXPECT_EQ(s.last_pair_id, s.attempts);
    }
}

// A pair that fails after drawing its eyes took their time all the same: its time enters the
// average the budget reads, so pairs that keep failing slowly are shed like slow pairs that pass.
TEST_F(ModEntries, AFailedPairsTimeCountsForTheBudget) {
    g_psx_vblank_cycles = PSX_CYCLES_PER_SECOND / 60;  // a budget of 1 frame: 13.3 ms
    render_pass_reset_session();
    // Each eye sleeps for at least 8 ms, so a pair takes 16 ms or more, over the budget of 13.3
    // ms. The right eye refuses last, so the pair fails only after both have spent their time.
    auto slow_then_refuse = [](CPUState *, void *user, int eye) {
        ++static_cast<Eyes *>(user)->calls[eye];
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        return eye == 0 ? 1 : 0;
    };
    Eyes eyes;
    const PSXRenderPassRequest rq{16, 1, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_stereo(&m.cpu, &rq, slow_then_refuse, &eyes), 0);
    PSXRenderStereoStats s = pair_stats();
    EXPECT_STREQ(s.last_failure, "eye_refused_or_discarded");
    EXPECT_GE(s.last_pair_ms, 16.0);
    // The first timed pair after a reset becomes the average as it is, so a single slow failure is
    // enough to shed the next attempt.
    EXPECT_EQ(s.avg_pair_ms, s.last_pair_ms);
    EXPECT_EQ(psx_mod_render_stereo(&m.cpu, &rq, slow_then_refuse, &eyes), 0);
    s = pair_stats();
    EXPECT_EQ(s.shed, 1u);
    EXPECT_EQ(eyes.calls[0], 1) << "the second attempt was shed, not drawn";
}

TEST_F(ModEntries, RightEyeFromAChangedCheckpointFails) {
    // Native code with cycles or stores still pending: each flush before a pass moves them on.
    void (*const hooks[])(void) = {[] { psx_cycle_count += 100; }, [] { ++g_guest_store_count; }};
    for (auto hook : hooks) {
        render_pass_reset_session();
        // Zeroed after the session reset, so that only resets made by the pair itself are counted.
        g_w.stage_resets = 0;
        // The hook runs again before the right eye, so that eye would start from a later cycle
        // count or store count than the left one did. Either difference alone has to fail the
        // pair.
        g_overlay_flush_pending_cycles = hook;
        Eyes eyes;
        const PSXRenderPassRequest rq{16, 2, 0, 0, 320, 240};
        EXPECT_EQ(psx_mod_render_stereo(&m.cpu, &rq, eye_draw, &eyes), 0);
        g_overlay_flush_pending_cycles = nullptr;
        EXPECT_EQ(eyes.calls[0], 1);
        EXPECT_EQ(eyes.calls[1], 0) << "the right eye does not run";
        const PSXRenderStereoStats s = pair_stats();
        EXPECT_EQ(s.failed, 1u);
        EXPECT_EQ(s.pairs, 0u);
        EXPECT_STREQ(s.last_failure, "checkpoint_changed");
        EXPECT_STREQ(s.last_failed_reason, "checkpoint_changed");
        EXPECT_EQ(s.last_failed_eye, 1);
        EXPECT_EQ(s.last_failed_attempt, 1u);
        EXPECT_EQ(g_w.stage_resets, 2) << "staged eyes dropped";
        EXPECT_EQ(psx_mod_render_stereo_status(), 0u) << "not busy any more";
    }
}

TEST_F(ModEntries, StereoEyeFailureReasons) {
    const PSXRenderPassRequest rq{16, 2, 0, 0, 320, 240};
    // The left eye succeeds, so the failure falls on a pair that is already half drawn. The user
    // pointer may be null because this callback does not use it.
    auto refuse_right = [](CPUState *, void *, int eye) { return eye == 0 ? 1 : 0; };
    EXPECT_EQ(psx_mod_render_stereo(&m.cpu, &rq, refuse_right, nullptr), 0);
    EXPECT_STREQ(pair_stats().last_failure, "eye_refused_or_discarded");

    struct Spin {
        u32 start, end;
    } spin{r.spin, r.spin_end};
    // The instruction budget of 2 to the power 40 is far too large to run out first, so the
    // endless loop is ended by the watchdog, and the reason is an abort and not a refusal.
    auto spin_left = [](CPUState *cpu, void *user, int) {
        const Spin *s = static_cast<const Spin *>(user);
        return dirty_ram_run_span(cpu, s->start, s->end, 1ull << 40);
    };
    // Failed pairs are timed too: on a loaded machine the pair above may have cost more than the
    // budget allows, and the next would be shed. This test reads the reasons, not the shedding.
    render_stereo_state()->stats.avg_pair_ms = 0.0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_render_stereo(&m.cpu, &rq, spin_left, &spin), 0);
    testing::internal::GetCapturedStderr();
    PSXRenderStereoStats s = pair_stats();
    EXPECT_STREQ(s.last_failure, "eye_abort") << "the watchdog ended the eye";
    EXPECT_EQ(s.last_failed_eye, 0);
    // The pair refused by its right eye and the pair aborted in its left eye.
    EXPECT_EQ(s.failed, 2u);

    // An eye the GL side fails to capture.
    RenderPassGlOps ops = kGlDouble;
    // Only the end of an eye is replaced. Begins still succeed and the eye callbacks still return
    // 1, so the capture is the one step that can fail the pair.
    ops.stereo_end = [](int, int) { return 0; };
    render_pass_set_gl_ops(&ops);
    Eyes eyes;
    render_stereo_state()->stats.avg_pair_ms = 0.0;  // the spun pair above cost its watchdog's time
    EXPECT_EQ(psx_mod_render_stereo(&m.cpu, &rq, eye_draw, &eyes), 0);
    s = pair_stats();
    EXPECT_STREQ(s.last_failure, "eye_capture");
    // No pair in this test was completed, so there is none to keep.
    EXPECT_EQ(s.retained_pair_id, 0u);
}

}  // namespace
