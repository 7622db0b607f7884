// A render-pass transaction with the real GL side: a guest routine that draws a triangle
// through GP0 inside the pass rectangle commits its picture as image 1 of the open
// generation, and RAM, the CPU registers, the hi-res surface (inside and outside the
// rectangle) and the CPU VRAM are as they were before the pass.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/ram_dispatch.h"
#include "diag/debug_commands.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/render_pass_tx.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_api.h"
#include "gl/renderer/gl_state.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "guest_harness/guest_harness.h"
#include "json_reader.h"
#include "pass_gl_fixture.h"
#include "present/present_state.h"

namespace {

struct Span {
    u32 start, end;
};

int run_span(CPUState *cpu, void *user, u32) {
    const Span *s = static_cast<const Span *>(user);
    return dirty_ram_run_span(cpu, s->start, s->end, 1ull << 40);
}

class GuestPass : public passgltest::PassGlTest {
protected:
    void SetUp() override {
        m.boot();
        m.load(guest_harness::read_exe(guest_harness::exe_path("render_pass")));
        m.run();
        triangle = {m.mailbox(7), m.mailbox(8)};
        ASSERT_NE(triangle.start, 0u);
        PassGlTest::SetUp();
        if (IsSkipped()) return;
        presenttest::capture_stdout([] { gr_set_backend(1); });
        render_pass_reset_session();
        render_pass_forget_env();
    }
    void TearDown() override {
        presenttest::capture_stdout([] { gr_set_backend(0); });
        render_pass_reset_session();
        PassGlTest::TearDown();
        render_pass_set_gl_ops(nullptr);
    }
    guest_harness::Machine m;
    Span triangle{};
};

TEST_F(GuestPass, ATriangleDrawnByTheGuestBecomesImageOneAndLeavesNoTrace) {
    presenttest::set_env("PSX_RENDER_PASS_VERIFY", "1");
    render_pass_forget_env();
    pass_gl_forget_env();
    presenttest::fill_vram(0, 0, 320, 240, 0x7C00);   // the real frame: blue
    presenttest::fill_vram(500, 50, 100, 100, 0x001F); // something else in VRAM
    gl_renderer_sync_cpu();
    const std::vector<u8> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    const CPUState cpu0 = m.cpu;
    const auto hr = gltest::read_hr_colour();
    const std::vector<u16> cpu_vram(vram, vram + 1024 * 512);

    render_pass_note_plan(1);
    const PSXRenderPassRequest rq{16, 32768, 0, 0, 320, 240};
    Span s = triangle;
    EXPECT_EQ(render_transaction(&m.cpu, &rq, run_span, &s, -1), 1);
    PSXRenderPassStats st;
    render_pass_get_stats(&st);
    EXPECT_EQ(st.passes, 1u) << (st.last_failure.reason ? st.last_failure.reason : "");
    EXPECT_EQ(st.verify_mismatch, 0u);

    const int slot = gl_renderer_pass_write_slot();
    ASSERT_GE(slot, 0);
    const PassGeneration &g = s_pgen[slot];
    ASSERT_EQ(g.count, 2u);
    EXPECT_EQ(g.alpha[1], 32768u);
    const int S = s_hr_scale;
    EXPECT_EQ(passgltest::generation_pixel(slot, 1, 160 * S, 120 * S), 0x00F800u) << "the triangle";
    EXPECT_EQ(passgltest::generation_pixel(slot, 1, 5 * S, 200 * S), 0xF80000u) << "beside it, the frame";
    EXPECT_EQ(passgltest::generation_pixel(slot, 0, 160 * S, 120 * S), 0xF80000u) << "image 0: the real frame";

    EXPECT_TRUE(std::memcmp(ram.data(), memory_get_ram_ptr(), ram.size()) == 0) << "RAM";
    EXPECT_EQ(std::memcmp(&m.cpu, &cpu0, sizeof(CPUState)), 0) << "registers";
    EXPECT_TRUE(gltest::read_hr_colour() == hr) << "hi-res surface";
    EXPECT_TRUE(std::vector<u16>(vram, vram + 1024 * 512) == cpu_vram) << "CPU VRAM";
}

// A pass the GL side refuses leaves its begin record in the transaction's last failure, and the
// debug server's render_pass_stats prints it as "gl": a request narrower than the interpolation
// capture opens no generation ("capture_size"), with the scale, the capture and the request.
TEST_F(GuestPass, AGlRefusalReportsTheGlRecord) {
    s_present_crop_w = s_present_crop_h = 0;
    render_pass_note_plan(1);
    const PSXRenderPassRequest rq{16, 32768, 0, 0, 256, 240};
    Span s = triangle;
    EXPECT_EQ(render_transaction(&m.cpu, &rq, run_span, &s, -1), 0);
    debug_reply_begin();
    debug_run_line("{\"id\":2,\"cmd\":\"render_pass_stats\"}");
    debug_reply_end();
    qmtest::Json rp;
    ASSERT_TRUE(qmtest::json_parse(debug_reply_text(), &rp)) << debug_reply_text();
    const qmtest::Json &f = rp["last_failure"];
    ASSERT_EQ(f.kind, qmtest::Json::Object) << debug_reply_text();
    EXPECT_EQ(f["reason"].text, "capture_size");
    const qmtest::Json &g = f["gl"];
    const int S = s_hr_scale;
    EXPECT_EQ(g["reason"].text, "capture_size");
    EXPECT_EQ(g["resource"].text, "");
    EXPECT_EQ(g["open_gen"].u64(), 1u);
    EXPECT_EQ(g["hr_scale"].u64(), static_cast<u64>(S));
    EXPECT_EQ(g["requested_w"].u64(), static_cast<u64>(256 * S));
    EXPECT_EQ(g["requested_h"].u64(), static_cast<u64>(240 * S));
    EXPECT_EQ(g["capture_w"].u64(), static_cast<u64>(320 * S));
    EXPECT_EQ(g["capture_h"].u64(), static_cast<u64>(240 * S));
    EXPECT_GE(std::stol(g["generation"].text), 0);
    EXPECT_EQ(g["generation_rect"].keys(), (std::vector<std::string>{"x", "y", "w", "h"}));
}

}  // namespace
