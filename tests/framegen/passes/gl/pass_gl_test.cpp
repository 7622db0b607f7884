// The GL side of render passes on an EGL pbuffer, with frame interpolation following guest
// flips at a fixed source rate: begin, drawing inside the rectangle and (journaled) outside
// it, end with restore and verification; generation images kept in blend order; begin
// refusals with their reasons; forced refusal; backup reuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framegen/framegen_test_seams.h"
#include "framegen/pass_diag.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/render_pass_tx.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_api.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_surfaces.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "pass_gl_fixture.h"
#include "platform/env.h"
#include "present/interp.h"
#include "present/interp_state.h"
#include "present/interp_schedule.h"
#include "present/present_state.h"
#include "present/presentation.h"
#include "present_fixture.h"

namespace {

using passgltest::PassGlTest;
using presenttest::capture_stdout;
using presenttest::fill_vram;

std::vector<u16> cpu_vram() { return {vram, vram + 1024 * 512}; }

// The hi-res colour of a 1x rectangle at the current scale, row by row.
std::vector<u32> hr_region(int x, int y, int w, int h) {
    const int S = s_hr_scale;
    std::vector<u32> out(static_cast<size_t>(w * S) * h * S);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    gl_read_pixels_finished(x * S, y * S, w * S, h * S, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
}

// The centre pixel of a generation image.
u32 image_pixel(int slot, u32 index) {
    return passgltest::generation_pixel(slot, index, s_pgen[slot].pix_w / 2, s_pgen[slot].pix_h / 2);
}

class PassGl : public PassGlTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        scale_ = GetParam();
        PassGlTest::SetUp();
    }
};

TEST_P(PassGl, DrawsInsideAndJournaledOutsideAreUndoneAndVerified) {
    presenttest::set_env("PSX_RENDER_PASS_VERIFY", "1");
    pass_gl_forget_env();
    fill_vram(0, 0, 320, 240, 0x7C00);    // blue picture
    fill_vram(400, 100, 64, 64, 0x03E0);  // green block beside it
    const std::vector<u16> upload(32 * 16, 0x001F);
    const auto outside = hr_region(400, 100, 64, 64);
    const auto inside = hr_region(0, 0, 320, 240);
    const auto raw = gltest::read_raw_texture();
    const auto stencil = gltest::read_hr_stencil();
    const auto cpu = cpu_vram();
    const u64 journaled = gl_renderer_pass_journaled(), leaks = gl_renderer_pass_leaks();

    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    glb_set_mask_bits(1, 0);  // a rectangle that sets the mask bit (stencil)
    glb_draw_flat_rect(30, 30, 40, 40, 0x03E0);
    glb_set_mask_bits(0, 0);
    pass_flush_pending(GL_SITE_PASS_JOURNAL);
    EXPECT_NE(gltest::read_hr_stencil(), stencil);
    fill_vram(100, 80, 120, 80, 0x001F);                    // inside: allowed as it is
    glb_vram_transfer_in(20, 200, 32, 16, upload.data());   // inside, through the CPU image
    fill_vram(410, 110, 20, 20, 0x7FFF);                    // outside: journaled first
    glb_vram_transfer_in(600, 300, 32, 16, upload.data());  // outside, CPU image and upload
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 2);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
    EXPECT_NE(hr_region(400, 100, 64, 64), outside) << "the pass did draw outside";
    EXPECT_EQ(gl_renderer_pass_end(32768, 1), 1);

    EXPECT_EQ(hr_region(400, 100, 64, 64), outside);
    EXPECT_EQ(hr_region(0, 0, 320, 240), inside);
    EXPECT_EQ(gltest::read_raw_texture(), raw);
    EXPECT_TRUE(gltest::read_hr_stencil() == stencil) << "stencil (mask bits)";
    EXPECT_TRUE(cpu_vram() == cpu) << "CPU VRAM";
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    const int slot = gl_renderer_pass_write_slot();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(s_pgen[slot].count, 2u);
    EXPECT_EQ(image_pixel(slot, 1), 0x0000F8u) << "the committed picture holds the red square";
    EXPECT_EQ(image_pixel(slot, 0), 0xF80000u) << "image 0 is the real frame (blue)";

    // A pixel changed behind the journal's back shows at the next restore.
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    vram[300 * 1024 + 700] ^= 0x1234;
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 0);
}

TEST_P(PassGl, CommittedImagesStayInBlendOrder) {
    struct Commit {
        u32 alpha;
        u16 colour;
        u32 rgb;
    };
    const Commit commits[] = {{40000, 0x001F, 0x0000F8}, {20000, 0x03E0, 0x00F800}, {30000, 0x7C00, 0xF80000}};
    bool first = true;
    for (const Commit &c : commits) {
        ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, first ? 1 : 0, 1, 0), 1) << c.alpha;
        fill_vram(0, 0, 320, 240, c.colour);
        EXPECT_EQ(gl_renderer_pass_end(c.alpha, 1), 1);
        first = false;
    }
    const int slot = gl_renderer_pass_write_slot();
    ASSERT_GE(slot, 0);
    const PassGeneration &g = s_pgen[slot];
    ASSERT_EQ(g.count, 4u);
    const u32 want[] = {0, 20000, 30000, 40000};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(g.alpha[i], want[i]) << i;
    // 15-bit colours widen to 8 bits as 0xF8.
    for (u32 i = 1; i < 4; ++i)
        for (const Commit &c : commits)
            if (c.alpha == want[i]) {
                EXPECT_EQ(image_pixel(slot, i), c.rgb) << i;
            }
    u64 bytes = 0;
    EXPECT_EQ(gl_renderer_pass_image_textures(&bytes), 4u);
    EXPECT_EQ(bytes, 4ull * g.pix_w * g.pix_h * 4);
}

TEST_P(PassGl, RefusalsNameTheirReasonAndLeaveTheSurfaces) {
    fill_vram(0, 0, 1024, 512, 0x1234);
    const auto before = gltest::read_hr_colour();
    struct Case {
        u16 x, y, w, h;
        int open;
        const char *reason;
    };
    const Case cases[] = {
        {705, 0, 320, 240, 1, "rect_range"},   // x + w = 1025
        {0, 300, 320, 240, 1, "rect_range"},   // y + h = 540
        {0, 0, 0, 240, 1, "rect_range"},
        {0, 0, 256, 240, 1, "present_crop"},  // the shown 320 x 240 does not fit
        {0, 0, 320, 240, 0, "generation_state"},  // nothing to continue yet
        {0, 0, 256, 240, 1, "capture_size"},  // without a crop: the blending captures 320 x 240
    };
    for (const Case &c : cases) {
        if (!std::strcmp(c.reason, "capture_size")) s_present_crop_w = s_present_crop_h = 0;
        EXPECT_EQ(gl_renderer_pass_begin(c.x, c.y, c.w, c.h, c.open, 1, 0), 0) << c.reason;
        PSXRenderPassBeginDiag d{};
        gl_renderer_pass_begin_diag(&d);
        EXPECT_STREQ(d.reason, c.reason);
    }
    PassGlBeginDiag r{};
    gl_renderer_pass_begin_record(&r);
    EXPECT_EQ(r.capture_w, 320 * GetParam());
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 0);
    PSXRenderPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_active");
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gltest::read_hr_colour(), before);
}

TEST_P(PassGl, ForcedRefusalAnswersTwoWithItsLine) {
    EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
    EXPECT_EQ(gl_renderer_pass_ready(), 1);
    presenttest::set_env("PSX_RENDER_PASS_REFUSE", "1");
    pass_gl_forget_env();
    int status = -1;
    const std::string out = capture_stdout([&] { status = gl_renderer_pass_unavailable(); });
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("quillmere: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 0);
    PSXRenderPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_status");
    EXPECT_EQ(d.status, 2u);
    EXPECT_EQ(gl_renderer_pass_force_refuse(0), 0);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
    presenttest::set_env("PSX_RENDER_PASS_REFUSE", "0");
    pass_gl_forget_env();
    EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
    EXPECT_EQ(gl_renderer_pass_force_refuse(1), 1);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
    gl_renderer_pass_force_refuse(0);

    // Dual CPU authority is netplay's mode: 2, unless passes are allowed during netplay.
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
    psx_mod_set_render_pass_netplay(1);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
    psx_mod_set_render_pass_netplay(0);
    gl_renderer_set_cpu_auth_dual(0);

    // Interpolation off or not following flips: 1.
    capture_stdout([] { gl_renderer_set_interpolation_source(0); });
    EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
}

TEST_P(PassGl, ASecondPassOfThePlanReusesTheBackup) {
    fill_vram(0, 0, 320, 240, 0x7C00);
    const auto inside = hr_region(0, 0, 320, 240);
    const u64 reused = gl_renderer_pass_backups_reused();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 1), 1);
    fill_vram(0, 0, 320, 240, 0x001F);
    gl_renderer_pass_end(20000, 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused) << "nothing to reuse at the first pass";
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 1), 1);
    fill_vram(0, 0, 320, 240, 0x03E0);
    gl_renderer_pass_end(40000, 1);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
    EXPECT_EQ(hr_region(0, 0, 320, 240), inside);
    // Without reuse (the guest ran) the backup is taken afresh.
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
}

TEST_P(PassGl, SixtyFourJournaledRegionsCoverEverythingAndAreUndone) {
    fill_vram(0, 0, 1024, 512, 0x0421);
    const auto before = gltest::read_hr_colour();
    const auto cpu = cpu_vram();
    const u64 journaled = gl_renderer_pass_journaled(), leaks = gl_renderer_pass_leaks();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    const std::vector<u16> upload(8 * 8, 0x7FFF);
    for (int i = 0; i < 70; ++i) {
        const int x = 400 + (i % 20) * 30, y = 16 + (i / 20) * 40;
        if (i % 2)
            fill_vram(x, y, 8, 8, 0x7FFF);
        else
            glb_vram_transfer_in(x, y, 8, 8, upload.data());
    }
    fill_vram(0, 300, 1024, 100, 0x3000);  // after the 64th entry: covered by it
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 64);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gltest::read_hr_colour(), before);
    EXPECT_TRUE(cpu_vram() == cpu);
}

// A fill, copy or upload that crosses a VRAM edge writes its wrapped part at the other edge: the
// guard must see that part where it lands, outside a pass that holds the rest, and journal it.
TEST_P(PassGl, TheWrappedPartOfAWriteIsJournaledWhereItLands) {
    enum Kind { FILL, COPY, UPLOAD };
    struct Case {
        const char *what;
        int pass_x, pass_y;
        Kind kind;
        int x, y, w, h;  // the destination
    };
    const Case cases[] = {
        {"fill past the bottom edge", 0, 272, FILL, 0, 500, 64, 20},     // rows 0-7 wrap
        {"copy past the right edge", 704, 0, COPY, 1000, 20, 64, 16},    // columns 0-39 wrap
        {"upload past the bottom edge", 0, 272, UPLOAD, 0, 500, 32, 16},  // rows 0-3 wrap
    };
    const std::vector<u16> upload(32 * 16, 0x7FFF);
    for (const Case &c : cases) {
        fill_vram(0, 0, 1024, 512, 0x0421);
        fill_vram(100, 100, 64, 20, 0x7C00);  // the copy's source
        const auto before = gltest::read_hr_colour();
        const auto cpu = cpu_vram();
        const u64 journaled = gl_renderer_pass_journaled(), leaks = gl_renderer_pass_leaks();
        ASSERT_EQ(gl_renderer_pass_begin(c.pass_x, c.pass_y, 320, 240, 1, 1, 0), 1) << c.what;
        if (c.kind == COPY)
            glb_copy_rect(100, 100, c.x, c.y, c.w, c.h);
        else if (c.kind == UPLOAD)
            glb_vram_transfer_in(c.x, c.y, c.w, c.h, upload.data());
        else
            fill_vram(c.x, c.y, c.w, c.h, 0x001F);
        EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 1) << c.what;
        EXPECT_EQ(gl_renderer_pass_leaks(), leaks) << c.what;
        gl_renderer_pass_end(0, 0);
        EXPECT_EQ(gltest::read_hr_colour(), before) << c.what << ": the pass left its wrapped part behind";
        EXPECT_TRUE(cpu_vram() == cpu) << c.what;
    }
}

// The renderbuffer of a target cannot be had: the write is refused, logged and counted (the
// transaction will not commit), and a begin names the backup it could not make.
TEST_P(PassGl, TargetsThatCannotBeMadeRefuseWithTheirNames) {
    const int S = GetParam();
    fill_vram(600, 300, 37, 20, 0x03E0);
    const auto beside = hr_region(600, 300, 37, 20);
    const u64 leaks = gl_renderer_pass_leaks();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    gltest::fail_renderbuffer_width(37 * S);
    const std::string log = capture_stdout([] { fill_vram(600, 300, 37, 20, 0x7FFF); });
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks + 1);
    EXPECT_NE(log.find("quillmere: render pass refused fill 600,300 37x20 outside 0,0 320x240\n"), std::string::npos)
        << log;
    EXPECT_EQ(hr_region(600, 300, 37, 20), beside) << "the refused write was not made";
    gltest::fail_renderbuffer_width(0);
    gl_renderer_pass_end(0, 0);

    gltest::fail_renderbuffer_width(100 * S);
    s_present_crop_w = s_present_crop_h = 0;
    s_interp_w = s_interp_h = 100 * S;
    capture_stdout([] { EXPECT_EQ(gl_renderer_pass_begin(0, 0, 100, 100, 0, 1, 0), 0); });
    PassGlBeginDiag r{};
    gl_renderer_pass_begin_record(&r);
    EXPECT_STREQ(r.reason, "generation_state") << "continuing needs the same rectangle";
    capture_stdout([] { EXPECT_EQ(gl_renderer_pass_begin(0, 0, 100, 100, 1, 1, 0), 0); });
    gl_renderer_pass_begin_record(&r);
    EXPECT_STREQ(r.reason, "backup_hr");
    EXPECT_STREQ(r.resource, "backup_hr");
    EXPECT_NE(r.fbo_status, static_cast<u32>(GL_FRAMEBUFFER_COMPLETE));
    gltest::fail_renderbuffer_width(0);
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 100, 100, 1, 1, 0), 1);
    gl_renderer_pass_end(0, 0);
}

// The restore that a committed local view uses keeps the hi-res colour it drew and shows it;
// the raw surface and the CPU VRAM come back; the backup is no longer reusable.
TEST_P(PassGl, AKeptRestoreLeavesTheColourAndRestoresRawAndCpu) {
    presenttest::set_env("PSX_RENDER_PASS_VERIFY", "1");
    pass_gl_forget_env();
    fill_vram(0, 0, 320, 240, 0x7C00);
    const auto raw = gltest::read_raw_texture();
    const auto cpu = cpu_vram();
    const std::vector<u16> upload(64 * 64, 0x001F);
    std::memset(s_present_dirty, 0, sizeof s_present_dirty);
    ASSERT_EQ(transaction_begin(0, 0, 320, 240, 1, 1, 0, 0), 1);
    glb_vram_transfer_in(32, 32, 64, 64, upload.data());
    gl_renderer_flush_cpu_uploads();
    const auto drawn = hr_region(0, 0, 320, 240);
    transaction_restore_ex(1);
    EXPECT_EQ(hr_region(0, 0, 320, 240), drawn) << "the picture stays";
    EXPECT_EQ(gltest::read_raw_texture(), raw);
    EXPECT_TRUE(cpu_vram() == cpu);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    for (int band = 0; band < 15; ++band) EXPECT_EQ(s_present_dirty[band], (1ull << 20) - 1) << band;
    EXPECT_EQ(s_present_dirty[15], 0u);
    const u64 reused = gl_renderer_pass_backups_reused();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 1), 1);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused) << "a kept view invalidates the backup";
}

// The flush statistics tell the pass steps apart: each step that draws what is still batched
// counts that flush under its own site.
TEST_P(PassGl, EachStepCountsItsFlushUnderItsOwnSite) {
    const auto site_count = [](s32 key) {
        s32 keys[GL_BATCH_SITE_SLOTS];
        u64 counts[GL_BATCH_SITE_SLOTS];
        const int n = gl_renderer_batch_sites(1, keys, counts, GL_BATCH_SITE_SLOTS);
        for (int i = 0; i < n; ++i)
            if (keys[i] == key) return counts[i];
        return u64{0};
    };
    const auto batch = [] { glb_draw_flat_triangle(10, 10, 40, 10, 10, 40, 0x7C00); };
    const struct {
        const char *step;
        s32 site;
        void (*run)(void (*batch)());
    } cases[] = {
        {"pass begin", GL_SITE_PASS_BEGIN,
         [](void (*b)()) {
             b();
             ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
             gl_renderer_pass_end(0, 0);
         }},
        {"pass end", GL_SITE_PASS_END,
         [](void (*b)()) {
             ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
             b();
             gl_renderer_pass_end(0, 0);
         }},
        {"stereo end", GL_SITE_STEREO_END,
         [](void (*b)()) {
             ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
             b();
             gl_renderer_stereo_end(0, 0);
         }},
        {"local view end", GL_SITE_LOCAL_VIEW_END,
         [](void (*b)()) {
             s_cpu_auth_dual = 1;  // local views belong to netplay sessions, drawn with CPU authority
             const int opened = gl_renderer_local_view_begin(0, 0, 320, 240);
             b();
             gl_renderer_local_view_end(0);
             s_cpu_auth_dual = 0;
             ASSERT_EQ(opened, 1);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        const u64 before = site_count(c.site);
        c.run(batch);
        EXPECT_EQ(site_count(c.site), before + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, PassGl, ::testing::Values(1, 2));

// Blending that captures the native-wide surface (16:9 around the 320-wide frame, scale 2):
// a pass captures the whole wide band, backs it up and puts it back.
class PassGlWide : public PassGlTest {
protected:
    static constexpr int kWideW = 426, kWideOff = 53;
    void SetUp() override {
        scale_ = 2;
        PassGlTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        glb_set_draw_area(0, 0, 1023, 511);
        glb_wide_configure(kWideW, kWideOff);
        glb_wide_set_target(0);
        glb_draw_flat_triangle(-53, 0, 400, 0, -53, 240, 0x7C00);
        glb_draw_flat_triangle(400, 0, -53, 240, 400, 240, 0x7C00);
        pass_flush_pending(GL_SITE_PASS_BEGIN);
        frame_interpolation_schedule_reset(&s_interp_schedule);
        capture_stdout([] { gl_renderer_present_wide_fbo(0, 0, 240, 0); });
    }
    std::vector<u32> wide_colour() {
        const int W = kWideW * s_out_scale, H = 512 * s_out_scale;
        std::vector<u32> px(static_cast<size_t>(W) * H);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, pass_wide_fbo_for(0));
        gl_read_pixels_finished(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }
};

TEST_F(PassGlWide, APassCapturesTheWideBandAndRestoresIt) {
    ASSERT_EQ(s_interp_source_path, 1);
    ASSERT_EQ(s_interp_w, kWideW * 2);
    ASSERT_NE(pass_wide_fbo_for(0), 0u);
    const auto wide = wide_colour();
    const auto hr = gltest::read_hr_colour();
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    PassGlBeginDiag r{};
    gl_renderer_pass_begin_record(&r);
    EXPECT_EQ(r.wide, 1);
    EXPECT_EQ(r.requested_w, kWideW * 2);
    // Green over the left margin and the frame's top-left corner.
    glb_draw_flat_triangle(-53, 0, 100, 0, -53, 100, 0x03E0);
    EXPECT_EQ(gl_renderer_pass_end(30000, 1), 1);
    const int slot = gl_renderer_pass_write_slot();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(s_pgen[slot].source_path, 1);
    // Wide pixel 10,10 lies in the margin (VRAM x -43).
    PassGeneration &g = s_pgen[slot];
    const auto pixel_at = [&](u32 index, int x, int y) { return passgltest::generation_pixel(slot, index, x, y); };
    ASSERT_EQ(g.count, 2u);
    EXPECT_EQ(pixel_at(1, 20, 20), 0x00F800u) << "the pass's picture, margin included";
    EXPECT_EQ(pixel_at(0, 20, 20), 0xF80000u) << "the real frame";
    EXPECT_TRUE(wide_colour() == wide) << "the wide band is put back";
    EXPECT_TRUE(gltest::read_hr_colour() == hr);
}

}  // namespace
