// The render thread with the real renderer on an EGL context: a GP0 stream drawn with and
// without it ends in the same pixels; the context moves to the emulation thread for public
// entries, 24-bit displays and ineligibility, and back at frame boundaries; the status JSON.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gl_fixture.h"
#include "content/gpu_hd_textures.h"
#include "content/gpu_hd_textures_internal.h"
#include "content/hash_pack/hd_texture_pack.h"
#include "diag/debug_server.h"
#include "framegen/fg_capture.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gpu/gpu.h"
#include "gpu/gpu_test_seams.h"
#include "gpu/renderer.h"
#include "platform/platform_test_seams.h"
#include "present/interp.h"
#include "present/presentation.h"
#include "platform/env.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"
#include "support.h"

namespace {

using gltest::GlTest;

u32 yx(int x, int y) { return static_cast<u32>((y & 0xFFFF) << 16 | (x & 0xFFFF)); }

// Pages, CLUTs and the drawing environment.
std::vector<u32> setup_stream() {
    std::vector<u32> w = {0xE1000208u, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u, 0xE6000000u};
    // A 4-bit page at (512, 0) (64 x 256 words) and a CLUT row at (0, 480).
    std::mt19937 gen(5);
    w.push_back(0xA0000000u);
    w.push_back(yx(512, 0));
    w.push_back(yx(64, 256));
    for (int i = 0; i < 64 * 256 / 2; ++i) w.push_back(gen());
    w.push_back(0xA0000000u);
    w.push_back(yx(0, 480));
    w.push_back(yx(16, 1));
    for (int i = 0; i < 8; ++i) w.push_back(gen() & 0x7FFF7FFFu);
    return w;
}

// One frame: fill, flat, Gouraud and textured triangles, sprites, a semi-transparent quad, an
// upload, a copy across the right VRAM edge, and mask-bit changes.
std::vector<u32> frame_stream(u32 seed) {
    std::mt19937 gen(seed);  // 32-bit results
    const auto rnd = [&] { return static_cast<u32>(gen()); };
    const auto px = [&](int range) { return static_cast<int>(rnd() % static_cast<u32>(range)); };
    const auto vert = [&] { return yx(px(320), px(240)); };
    std::vector<u32> w = {0x02000000u | (seed * 0x10101u & 0xFFFFFFu), yx(0, 0), yx(320, 240)};
    for (int i = 0; i < 40; ++i) {
        switch (i % 4) {
        case 0: w.insert(w.end(), {0x20000000u | (rnd() & 0xFFFFFFu), vert(), vert(), vert()}); break;
        case 1:
            w.insert(w.end(), {0x30000000u | (rnd() & 0xFFFFFFu), vert(), rnd() & 0xFFFFFFu, vert(),
                               rnd() & 0xFFFFFFu, vert()});
            break;
        case 2: {
            const int x = px(280), y = px(200);
            w.insert(w.end(), {0x24808080u, yx(x, y), (static_cast<u32>(480 << 6) << 16) | 0x0000u, yx(x + 30, y),
                               (0x0008u << 16) | 0x001Eu, yx(x, y + 30), 0x1E00u});
            break;
        }
        default: w.insert(w.end(), {0x64808080u, yx(px(300), px(220)), (static_cast<u32>(480 << 6) << 16), yx(16, 16)});
        }
    }
    // Mask bits: set every frame, checked every tenth (checking rebuilds the stencil).
    w.insert(w.end(), {0xE6000001u, 0x2A404040u, yx(10, 10), yx(60, 10), yx(10, 60), yx(60, 60),
                       seed % 10 == 0 ? 0xE6000002u : 0xE6000000u, 0x28FFFFFFu, yx(20, 20), yx(50, 20), yx(20, 50),
                       yx(50, 50), 0xE6000000u});
    // An upload of 16 x 8 and a copy whose source crosses the right edge of VRAM.
    w.insert(w.end(), {0xA0000000u, yx(px(300), 300), yx(16, 8)});
    for (int i = 0; i < 16 * 8 / 2; ++i) w.push_back(rnd());
    w.insert(w.end(), {0x80000000u, yx(1000, 0), yx(100 + px(100), 250), yx(48, 32)});
    return w;
}

void send(const std::vector<u32> &words) {
    for (u32 word : words) gpu_write_gp0(word);
}

struct RunResult {
    std::vector<u16> vram;
    std::vector<u32> hr;
    std::vector<u16> readback;
    RtStats stats{};
};

class RenderThread : public GlTest {
protected:
    void TearDown() override {
        s_interp_enabled = 0;
        display_depth = 0;
        GlTest::TearDown();
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        EXPECT_EQ(s_rth_on.load(), 0);
    }
    // A fresh renderer at scale 2 drawing through the GPU core; the render thread started when
    // asked (frames ahead 2).
    void begin(bool threaded) {
        gl_renderer_shutdown();
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        gpu_reset_state(1);
        ASSERT_EQ(init(2), 1);
        gr_set_backend(GPU_RENDERER_OPENGL);
        gpu_reset_state(0);
        send(setup_stream());
        if (threaded) {
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
            ASSERT_EQ(gr_backend_table(), &GL_RT_BACKEND);
        }
    }
    RunResult run(bool threaded) {
        RunResult r;
        begin(threaded);
        for (u32 f = 0; f < 300; ++f) {
            send(frame_stream(f + 1));
            if (f % 7 == 3) gr_set_depth_triangle(1, 0.25f, 0.5f, 0.75f);
            if (f == 150) {
                r.readback.resize(32 * 16);
                gr_vram_transfer_out(100, 250, 32, 16, r.readback.data());
            }
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
            gl_renderer_render_thread_frame_boundary();
        }
        rt_get_stats(&r.stats);
        gl_renderer_sync_cpu();
        r.vram.assign(vram, vram + 1024 * 512);
        r.hr = gltest::read_hr_colour();
        return r;
    }
};

TEST_F(RenderThread, StreamDrawsTheSameWithAndWithoutTheThread) {
    const RunResult direct = run(false);
    const RunResult threaded = run(true);
    EXPECT_GT(threaded.stats.records, 300u * 40u);
    EXPECT_EQ(threaded.stats.frames_produced, 300u);
    EXPECT_EQ(threaded.stats.acquires, 1u);  // the VRAM read of frame 150
    EXPECT_EQ(threaded.readback, direct.readback);
    int vram_diff = 0, hr_diff = 0;
    for (size_t i = 0; i < direct.vram.size(); ++i) vram_diff += direct.vram[i] != threaded.vram[i];
    ASSERT_EQ(direct.hr.size(), threaded.hr.size());
    for (size_t i = 0; i < direct.hr.size(); ++i) hr_diff += direct.hr[i] != threaded.hr[i];
    EXPECT_EQ(vram_diff, 0);
    EXPECT_EQ(hr_diff, 0);
    RtAcquireEvent ev[4];
    ASSERT_GE(rt_acquire_events(ev, 4), 2);
    EXPECT_STREQ(ev[0].reason, "sync_cpu");
    EXPECT_STREQ(ev[1].reason, "vram_transfer_out");
}

TEST_F(RenderThread, EligibilityAndStartRefusals) {
    ASSERT_EQ(init(1), 1);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0);  // the software renderer is selected
    gr_set_backend(GPU_RENDERER_OPENGL);
    s_interp_enabled = 1;
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
    s_interp_enabled = 0;
    for (const auto &[asked, max] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{5, 5}, std::pair{20, 8}}) {
        ASSERT_EQ(gl_renderer_render_thread_start(asked), 1);
        EXPECT_EQ(gl_renderer_render_thread_start(asked), 1);  // already running
        RtStats st;
        rt_get_stats(&st);
        EXPECT_EQ(st.max_frames, max) << asked;
        gl_renderer_render_thread_stop();
        EXPECT_EQ(gr_backend_table(), &GL_BACKEND);
    }
}

// A 24-bit display: the first call that would record takes the context ("depth24") and draws
// directly, and the frame boundary keeps it while the display stays 24-bit. Temporal blending
// switched on takes it at the next frame boundary ("ineligible").
TEST_F(RenderThread, TwentyFourBitAndBlendingTakeTheContext) {
    begin(true);
    gr_draw_flat_rect(0, 0, 8, 8, 0x1F);
    RtStats st, after;
    rt_get_stats(&st);
    display_depth = 1;
    gr_draw_flat_rect(8, 0, 8, 8, 0x3E0);
    gr_draw_flat_rect(16, 0, 8, 8, 0x7C00);
    rt_get_stats(&after);
    EXPECT_EQ(after.records, st.records);
    EXPECT_EQ(after.acquires, st.acquires + 1);
    EXPECT_EQ(rt_held(), 1);
    RtAcquireEvent ev[2];
    ASSERT_EQ(rt_acquire_events(ev, 1), 1);
    EXPECT_STREQ(ev[0].reason, "depth24");
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1);
    display_depth = 0;
    gr_draw_flat_rect(24, 0, 8, 8, 0x7FFF);  // direct: the 24-bit upload skip ends here
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);

    s_interp_enabled = 1;
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1);
    ASSERT_EQ(rt_acquire_events(ev, 1), 1);
    EXPECT_STREQ(ev[0].reason, "ineligible");
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1);  // still ineligible: direct rendering goes on
    s_interp_enabled = 0;
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);
    gl_renderer_sync_cpu();
    EXPECT_EQ(vram[0], 0x1F);
    EXPECT_EQ(vram[8], 0x3E0);
    EXPECT_EQ(vram[16], 0x7C00);
}

// Suspending temporal blending while the render thread runs travels as a record (op 30) and
// takes effect on the render side; with the context held it applies directly.
TEST_F(RenderThread, BlendingSuspensionIsRecorded) {
    begin(true);
    RtStats st, after;
    rt_get_stats(&st);
    gl_renderer_set_interpolation_suspended(1);
    rt_get_stats(&after);
    EXPECT_EQ(after.records, st.records + 1);
    EXPECT_EQ(after.acquires, st.acquires);
    EXPECT_EQ(rt_held(), 0);
    gl_renderer_sync_cpu();  // drains the ring
    int suspended = -1;
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1);
    gl_renderer_set_interpolation_suspended(0);
    rt_get_stats(&st);
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 0);
    EXPECT_EQ(st.records, after.records);
}

// The debug server's per-frame display recording copies what the renderer drew, not the 1x
// VRAM image that lags behind it while OpenGL draws: a read-back, deferred to the render thread
// while that one runs.
TEST_F(RenderThread, DisplayRecordingCopiesTheRenderersPicture) {
    CPUState cpu{};
    debug_server_set_cpu(&cpu);
    ASSERT_EQ(debug_server_frame_history_create(), 1);
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        begin(threaded);
        // A 320 x 240 15-bit display at VRAM 0,0.
        for (u32 w : {0x05000000u, 0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12, 0x07000000u | 16u | (16u + 240u) << 10,
                      0x08000001u, 0x03000000u})
            gpu_write_gp1(w);
        gr_fill_rect(0, 0, 16, 16, 0x1234);
        ASSERT_NE(vram[1024 + 1], 0x1234) << "the 1x image already holds the picture";
        const u64 frame = s_frame_count;
        debug_server_record_frame();
        gl_renderer_render_thread_frame_boundary();
        gl_renderer_render_thread_sync("display_ring");
        const DebugDispSlot &slot = s_disp_ring[frame % DEBUG_DISP_RING];
        ASSERT_EQ(slot.valid, 1);
        EXPECT_EQ(slot.frame, static_cast<u32>(frame));
        EXPECT_EQ(slot.pixels[1024 + 1], 0x1234);  // x 1, y 1
        EXPECT_EQ(slot.pixels[16 * 1024], vram[16 * 1024]);
    }
    debug_server_set_cpu(nullptr);
}

std::string json() {
    char buf[4096];
    const int n = gl_renderer_render_thread_json(buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    return std::string(buf, static_cast<size_t>(n));
}

int count(const std::string &s, const char *what) { return gltest::count_of(s, what); }

// Public entries take the context under their own names; later calls of the frame run directly;
// the frame boundary returns it. The JSON lists the newest 16 acquires.
TEST_F(RenderThread, PublicEntriesAndStatusJson) {
    begin(true);
    std::string j = json();
    EXPECT_NE(j.find("\"active\":1,\"held\":0,\"max_frames\":2,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"recent_acquires\":[],\"present_thread\":{"), std::string::npos) << j;

    gr_fill_rect(0, 0, 16, 16, 0x1234);
    u16 peek[16 * 16] = {};
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 16, 16, peek), 1);
    EXPECT_EQ(peek[17], 0x1234);
    EXPECT_EQ(rt_held(), 1);
    RtStats st, after;
    rt_get_stats(&st);
    gr_fill_rect(0, 0, 4, 4, 0x7FFF);
    rt_get_stats(&after);
    EXPECT_EQ(after.records, st.records);
    j = json();
    EXPECT_NE(j.find("\"recent_acquires\":[{\"frame\":0,\"wait_us\":"), std::string::npos) << j;
    EXPECT_NE(j.find("\"reason\":\"fbo_peek\"}]"), std::string::npos) << j;
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);

    // A recorded peek: answered 1 at once, filled when the render thread runs it.
    gr_fill_rect(0, 0, 16, 16, 0x4321);
    u16 later[4] = {};
    ASSERT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 4, 1, later), 1);
    EXPECT_EQ(rt_held(), 0);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
    EXPECT_EQ(later[0], 0x4321);
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 2000, 1, later), 0);

    for (int i = 0; i < 20; ++i) {
        gl_renderer_render_thread_sync(i % 2 ? "capture_mark" : "display_ring");
        gl_renderer_render_thread_frame_boundary();
    }
    j = json();
    EXPECT_EQ(count(j, "\"reason\":"), 16);
    EXPECT_EQ(j.find("fbo_peek"), std::string::npos);
    EXPECT_NE(j.find("\"acquires\":21,\"releases\":21,"), std::string::npos) << j;

    // A small buffer: the text is cut at a member boundary and the count is what was written.
    char small[64];
    const int n = gl_renderer_render_thread_json(small, sizeof small);
    EXPECT_LE(n, 63);
    EXPECT_EQ(n, static_cast<int>(std::strlen(small)));
    EXPECT_EQ(std::string(small, static_cast<size_t>(n)), j.substr(0, static_cast<size_t>(n)));
    EXPECT_NE(small[n - 1], ',');
}

}  // namespace

namespace {

// Frame costs (CPU only: the GPU timer is switched off before the first measured frame): each
// closed frame is counted; a frame during which the context went to the emulation thread is
// dropped; with measurement off nothing is opened.
TEST_F(RenderThread, FrameCostsCountFramesAndDropHandedOverOnes) {
    platform_env_set("PSX_DYNRES_GPU_TIMER", "0", 1);
    begin(true);
    u64 costs[6];
    gl_renderer_render_thread_costs(costs);
    const u64 frames0 = costs[0], dropped0 = costs[5];
    EXPECT_EQ(gl_renderer_render_thread_measure(1), 0);
    for (int f = 0; f < 3; ++f) {
        gr_draw_flat_rect(f * 8, 0, 8, 8, 0x1F);
        gl_renderer_render_thread_frame_boundary();
    }
    gr_draw_flat_rect(0, 8, 8, 8, 0x1F);
    u16 peek[1];
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, peek), 1);  // hands the context over mid-frame
    gl_renderer_render_thread_frame_boundary();
    gr_draw_flat_rect(8, 8, 8, 8, 0x1F);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
    gl_renderer_render_thread_costs(costs);
    EXPECT_EQ(costs[0] - frames0, 4u);
    EXPECT_EQ(costs[5] - dropped0, 1u);
    EXPECT_EQ(costs[1], costs[2]);  // without the GPU timer the cost is the CPU cost
    EXPECT_EQ(costs[3], 0u);
    EXPECT_EQ(gl_renderer_render_thread_measure(0), 1);
    gr_draw_flat_rect(16, 8, 8, 8, 0x1F);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
    u64 after[6];
    gl_renderer_render_thread_costs(after);
    EXPECT_EQ(after[0], costs[0]);
    gl_renderer_render_thread_costs(nullptr);
    platform_env_unset("PSX_DYNRES_GPU_TIMER");
}

}  // namespace

namespace {

// Frame generation on: a public entry in the middle of a frame takes the context from the
// render thread, which marks the capture broken; the next recorded present leaves only the
// entry being written valid and flags it partial, and the frame's cost is dropped.
TEST_F(RenderThread, AHandOverMidFrameBreaksTheFrameLog) {
    platform_env_set("PSX_DYNRES_GPU_TIMER", "0", 1);
    begin(true);
    s_fg_on = 1;
    u64 costs[6];
    gl_renderer_render_thread_costs(costs);
    const u64 dropped0 = costs[5];
    gr_draw_flat_rect(0, 0, 8, 8, 0x1F);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
    EXPECT_GT(s_fg_l[s_fg_cur].count, 0);  // the rectangle was captured
    for (FgLogEntry &e : s_fg_l) e.valid = 1;
    gr_draw_flat_rect(0, 8, 8, 8, 0x1F);
    u16 peek[1];
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, peek), 1);  // hands the context over mid-frame
    EXPECT_EQ(s_fg_broken, 1);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
    EXPECT_EQ(s_fg_broken, 0);
    EXPECT_EQ(s_fg_partial, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s_fg_l[i].valid, i == s_fg_cur ? 1 : 0) << i;
    gl_renderer_render_thread_costs(costs);
    EXPECT_EQ(costs[5] - dropped0, 1u);
    s_fg_on = 0;
    platform_env_unset("PSX_DYNRES_GPU_TIMER");
}

}  // namespace

namespace {

// Frame generation pauses the open frame's measurement while it draws and swaps generated
// frames. The pause's wall time is excluded as a whole, so a swap made during it (here one
// that took longer than the whole test) must not be subtracted again: the frame keeps the cost
// of its own work, which is more than nothing and no more than the time its calls spanned on
// the same clock (however slowly a busy machine ran them). A frame closed while still paused is
// resumed first.
TEST_F(RenderThread, APausedFrameDoesNotLoseItsGeneratedSwapsTwice) {
    platform_env_set("PSX_DYNRES_GPU_TIMER", "0", 1);
    begin(false);
    gl_renderer_render_thread_measure(1);
    const s32 fill[5] = {0, 0, 64, 64, 0x1F}, zero = 0;
    const RtCmdHeader fill_h{16 + 20, RT_OP_FILL, 0, 20, 1}, frame_h{16 + 4, RT_OP_FRAME, 0, 4, 2};
    for (const bool resumed : {true, false}) {
        SCOPED_TRACE(resumed ? "resumed before the close" : "closed while paused");
        u64 before[6], after[6];
        gl_renderer_render_thread_costs(before);
        const u64 t0 = rt_now_ns();
        gl_rth_exec(nullptr, &fill_h, reinterpret_cast<const u8 *>(fill));
        ASSERT_EQ(s_rthf_open.load(), 1);
        rth_frame_timing_pause(1);
        const u64 swaps_at_pause = s_rthf_swap_ns;
        s_rthf_swap_ns += 3600000000000ull;  // the generated frame's swap: an hour
        if (resumed) {
            rth_frame_timing_pause(0);
            gl_rth_exec(nullptr, &fill_h, reinterpret_cast<const u8 *>(fill));
        }
        gl_rth_exec(nullptr, &frame_h, reinterpret_cast<const u8 *>(&zero));
        const u64 spanned = rt_now_ns() - t0;
        EXPECT_EQ(s_rthf_open.load(), 0);
        EXPECT_EQ(s_rthf_swap_ns, swaps_at_pause);
        gl_renderer_render_thread_costs(after);
        EXPECT_EQ(after[0] - before[0], 1u);
        EXPECT_EQ(after[5], before[5]);
        const u64 cpu = after[2] - before[2];
        EXPECT_GT(cpu, 0u);
        EXPECT_LE(cpu, spanned);
    }
    gl_renderer_render_thread_measure(0);
    platform_env_unset("PSX_DYNRES_GPU_TIMER");
}

u64 s_fake_ns = 0;
u64 fake_clock(void) { return s_fake_ns; }

// Whether the guest is being re-simulated, as the self-check answers it (--wrap).
bool s_resim = false;

// A number after "key": in a status text; -1 when missing.
long long status_number(const std::string &text, const std::string &key) {
    const size_t p = text.find("\"" + key + "\":");
    return p == std::string::npos ? -1 : std::atoll(text.c_str() + p + key.size() + 3);
}

// Guest-late pacing on frame generation's clock, 50 Hz guest frames: boundaries 20 ms apart
// keep the cadence; one more than two frames late is noted, and the next flip trips
// generation ("guest late") while generated frames are being shown, or counts the signal as
// ignored when none was shown lately. A re-simulated frame (the self-check's recording and
// replays come unpaced, however long its reload took) is no late frame, and a late one within
// half a second after it is ignored, as is any trip while the replayed frames drain. With
// frame generation off nothing is noted.
TEST_F(RenderThread, ALateGuestFrameTripsGeneration) {
    platform_env_set("PSX_DYNRES_GPU_TIMER", "0", 1);
    begin(true);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(60.0, 50.0);
    u64 (*const clock)(void) = fg_clock;
    fg_clock = fake_clock;
    s_fake_ns = 1000000000ull;
    int flip = 0;
    // One host frame: ms later, a present of the other buffer, then the guest frame's end; a
    // generated frame was shown just before when recent. The render thread runs the present
    // once the frame has ended, so a late end is seen by the present of its own frame.
    auto frame = [&](u64 ms, bool recent, bool resim = false) {
        s_fake_ns += ms * 1000000ull;
        rt_drain();
        s_fg_last_gen_ns = recent ? s_fake_ns - 1000000ull : 0;
        s_resim = resim;
        gl_renderer_present_vram(0, flip++ % 2 ? 240 : 0, 320, 240, 0, 0);
        gl_renderer_render_thread_frame_boundary();
        rt_drain();
        s_resim = false;
    };
    auto counts = [] {
        char json[4096];
        gl_renderer_frame_gen_json(json, sizeof json);
        return std::pair{status_number(json, "trips_late"), status_number(json, "ignored_late")};
    };
    for (int i = 0; i < 3; ++i) frame(20, true);  // the pacer starts on the first boundary
    const auto [late0, ignored0] = counts();
    ASSERT_GE(late0, 0);
    struct Case {
        const char *what;
        u64 late_ms;  // the frame's end after the previous one
        bool recent;  // a generated frame was shown before its present
        long long trips, ignored;
        bool resim = false;         // the frame was re-simulated
        bool after_resim = false;   // a re-simulated frame and one on cadence came before it
    };
    const Case cases[] = {
        {"on cadence", 20, true, 0, 0},
        {"late while generating", 70, true, 1, 0},
        {"late without generated frames", 70, false, 0, 1},
        {"re-simulated after a long reload", 300, true, 0, 0, true},
        {"late just after a re-simulation", 70, true, 0, 1, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.after_resim) {
            frame(20, true, true);
            frame(20, true);
        }
        const auto [late_before, ignored_before] = counts();
        frame(c.late_ms, c.recent, c.resim);
        frame(20, true);
        const auto [late_after, ignored_after] = counts();
        EXPECT_EQ(late_after - late_before, c.trips);
        EXPECT_EQ(ignored_after - ignored_before, c.ignored);
    }
    char json[4096];
    gl_renderer_frame_gen_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"last_trip\":\"guest late\""), std::string::npos) << json;
    gl_renderer_set_frame_generation(0);
    s_fake_ns += 500000000ull;
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(s_fg_late.load(), 0);
    fg_clock = clock;
    platform_env_unset("PSX_DYNRES_GPU_TIMER");
}

}  // namespace

extern "C" int __real_psx_selfcheck_resim_active(void);
extern "C" int __wrap_psx_selfcheck_resim_active(void) { return s_resim || __real_psx_selfcheck_resim_active(); }

namespace {

// What the GPU core reads after a hand-over: a CPU upload and a fill recorded for the render
// thread, read back through a public entry, and a fill recorded before the thread stops. The
// GL side leads, so reads take its pixels back; under HD native authority the CPU image leads
// and the render side's software copy of the drawing is what the emulation side must get.
TEST_F(RenderThread, HandOversGiveTheEmulationSideWhatWasDrawn) {
    for (const bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "HD native authority" : "GL leads");
        begin(true);
        if (hd) {
            gl_renderer_set_hd_texture_mode(1);
            gl_renderer_render_thread_frame_boundary();
            ASSERT_EQ(s_hd_native_authority, 1);
        }
        ASSERT_EQ(rt_held(), 0);
        // A red fill, then an upload (which under HD native authority takes the context).
        send({0x020000F8u, yx(608, 300), yx(16, 1), 0xA0000000u, yx(604, 300), yx(4, 1), 0x12341111u, 0x56782222u});
        u16 out[8] = {};
        gr_vram_transfer_out(604, 300, 8, 1, out);
        EXPECT_EQ(rt_held(), 1);
        const u16 want[8] = {0x1111, 0x1234, 0x2222, 0x5678, 0x001F, 0x001F, 0x001F, 0x001F};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
        gl_renderer_render_thread_frame_boundary();
        ASSERT_EQ(rt_held(), 0);
        send({0x02F80000u, yx(624, 300), yx(16, 1)});  // a blue fill, drawn by the render thread
        gl_renderer_render_thread_stop();
        gl_renderer_sync_cpu();
        EXPECT_EQ(vram[300 * 1024 + 605], 0x1234);
        EXPECT_EQ(vram[300 * 1024 + 623], 0x001F);
        EXPECT_EQ(vram[300 * 1024 + 624], 0x7C00);
        gl_renderer_set_hd_texture_mode(0);
    }
}

// The HD texture session hears of VRAM changes the render thread draws: a fill over a texture
// the pack knows, and a copy onto it, recorded while the render thread records, reach the
// session as the render thread replays them (the texture's upload is no longer tracked), with
// no hand-over of the context on the way.
TEST_F(RenderThread, HdTextureNotesRecordedForTheRenderThreadReachTheSession) {
    // A hash-named pack that knows an 8 x 2 texture.
    std::vector<u16> texture(16);
    for (size_t i = 0; i < texture.size(); ++i) texture[i] = static_cast<u16>(0x1234 + i * 77);
    qmtest::TempDir dir;
    const std::filesystem::path root = dir.path() / "t-texture-replacements";
    std::filesystem::create_directories(root);
    char name[32];
    std::snprintf(name, sizeof name, "%08X-%08X.png", hd_texture_crc32_words_le(texture.data(), texture.size()), 0u);
    std::ofstream(root / name).put('\0');
    std::vector<u32> upload = {0xA0000000u, yx(64, 0), yx(8, 2)};
    for (size_t i = 0; i < texture.size(); i += 2) upload.push_back(texture[i] | u32{texture[i + 1]} << 16);
    const auto tracked = [] { return hd_texture_pack_tracking_upload_count(hd_front::g_front.session->hd.get()); };

    struct {
        const char *what;
        std::vector<u32> words;
    } const cases[] = {
        {"fill over the texture", {0x02000000u, yx(64, 0), yx(16, 2)}},
        {"copy onto the texture", {0x80000000u, yx(256, 0), yx(64, 0), yx(8, 2)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        begin(true);
        char error[256] = "";
        testing::internal::CaptureStdout();
        const int opened = gpu_hd_textures_configure(root.c_str(), 1, 0, error, sizeof error);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(opened, 1) << error;
        send(upload);  // under HD native authority an upload takes the context
        gl_renderer_render_thread_frame_boundary();
        ASSERT_EQ(rt_held(), 0);
        gl_renderer_render_thread_sync("test");
        ASSERT_EQ(tracked(), 1u);
        gl_renderer_render_thread_frame_boundary();
        ASSERT_EQ(rt_held(), 0);
        RtStats before{}, after{};
        rt_get_stats(&before);
        send(c.words);
        rt_get_stats(&after);
        EXPECT_EQ(after.acquires, before.acquires);  // recorded, not drawn directly
        gl_renderer_render_thread_sync("test");
        EXPECT_EQ(tracked(), 0u);
        gl_renderer_render_thread_stop();
        gpu_hd_textures_shutdown();
    }
}

}  // namespace
