/*
 * Drives the renderer front through its gr_ calls and through GP0 words, and checks which backend
 * is chosen and what reaches it. Recording backends log each call as text, and the tests compare
 * that log exactly, so the order of HD steps, VRAM reads and draws counts as much as their
 * arguments. The chosen table, the offered backends, the HD flags and the log are global: a test
 * sets them up first, clears the log just before the calls it examines and goes back to software
 * at the end. The last test checks the texture-coordinate limits directly, without a backend.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "gl/gl_backend.h"
#include "gpu/gpu_test_seams.h"
#include "gpu/sw_uv_limits.h"
#include "gpu_test_util.h"

namespace {

using namespace gputest;
using Texts = std::vector<std::string>;

// Separates what was asked for from what is in force. A missing Vulkan is reported and replaced by
// software, an unknown kind such as 5 becomes software without a message, and OpenGL that is not
// ready yet also stays silent.
TEST(RendererSelection, MessagesAndFallbacks) {
    struct {
        int kind;
        bool offer_gl;
        const char *output;
        int effective;
    } const cases[] = {
        {2, false, "quillmere: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n", 0},
        {1, false, "", 0},  // no context yet: its set-up says which renderer draws
        {1, true, "quillmere: renderer = opengl (recording)\n", 1},
        {5, true, "", 0},
        {0, true, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        qmgpu::reset();
        if (c.offer_gl) qmgpu::offer_opengl(qmgpu::recording_backend(false, false));
        select_backend(1);  // start from another table than the one expected
        // Only one stdout capture can be active at a time and select_backend makes its own, so
        // this one starts after that call has returned.
        testing::internal::CaptureStdout();
        gr_set_backend(c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(gr_backend(), c.effective);
        if (c.effective == 0) {
            EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
        }
    }
    // A program without the OpenGL renderer cannot have it at all: that is said as a fall-back.
    gr_set_backend_getter(GPU_RENDERER_OPENGL, nullptr);
    // The getter is now null, which differs from a getter that has no table to give yet: the same
    // request that was silent in the second row must print the fall-back message here.
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillmere: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n");
    EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
    // The getter registration outlives this test, so it is put back before the later tests ask for
    // OpenGL.
    gr_set_backend_getter(GPU_RENDERER_OPENGL, gl_backend_get);
    qmgpu::reset();
    select_backend(0);
}

// A new table from the getter is picked up by a refresh without selecting again, but only while
// OpenGL is the renderer in use.
TEST(RendererSelection, RefreshFollowsTheOpenGlGetter) {
    qmgpu::reset();
    qmgpu::offer_opengl(qmgpu::recording_backend(false, false));
    select_backend(1);
    qmgpu::offer_opengl(qmgpu::recording_backend(true, true));  // the render thread started
    gr_refresh_backend();
    // Compares addresses, which relies on recording_backend returning the same table whenever the
    // flags are the same.
    EXPECT_EQ(gr_backend_table(), qmgpu::recording_backend(true, true));
    select_backend(0);
    gr_refresh_backend();  // not OpenGL: stays software
    EXPECT_EQ(gr_backend_table(), &SW_BACKEND);
    qmgpu::reset();
}

// The front over a recording table, with HD answers chosen per test.
class Front : public ::testing::Test {
protected:
    // Puts a fresh recording table of the given kind in force. hd_note and upload_open decide
    // whether the table has those optional slots. The order matters: the table is offered before
    // it is selected, the HD flags are set after the GPU reset so that the reset runs without
    // them, and the log is cleared last to drop the calls made by the set-up.
    void use(int kind, bool hd_note, bool upload_open, bool hd_active, bool dumping) {
        qmgpu::reset();
        const GpuRendererBackend *t = qmgpu::recording_backend(hd_note, upload_open);
        if (kind == 1) qmgpu::offer_opengl(t);
        if (kind == 2) qmgpu::offer_vulkan(t);
        select_backend(kind);
        gpu_reset_state(1);
        qmgpu::g_hd.active = hd_active;
        qmgpu::g_hd.dump = dumping;
        qmgpu::g_log.clear();
    }
    void TearDown() override {
        qmgpu::reset();
        select_backend(0);
        gpu_reset_state(1);
    }
};

// HD tracking wraps a copy in a step before and a step after. A backend with the note slot gets
// codes 3 and 4, with the destination (30,40) ahead of the source (10,20); otherwise the HD layer
// is called with the source first. Under Vulkan a VRAM read comes before each HD step, and with HD
// inactive only the copy is left.
TEST_F(Front, CopyTracking) {
    struct {
        const char *name;
        int kind;
        bool hd_note;
        bool active;
        Texts expected;
    } const cases[] = {
        {"note slot brackets the copy", 1, true, true,
         {"hd_texture_note(3,30,40,8,4,10,20)", "copy_rect(10,20,30,40,8,4)", "hd_texture_note(4,0,0,0,0,0,0)"}},
        {"HD layer brackets the copy", 1, false, true,
         {"hd_begin_copy(10,20,30,40,8,4)", "copy_rect(10,20,30,40,8,4)", "hd_end_copy()"}},
        {"a remote VRAM is read before each HD step", 2, false, true,
         {"vram_read(0,0)", "hd_begin_copy(10,20,30,40,8,4)", "copy_rect(10,20,30,40,8,4)", "vram_read(0,0)",
          "hd_end_copy()"}},
        {"inactive HD: the copy alone", 1, true, false, {"copy_rect(10,20,30,40,8,4)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        use(c.kind, c.hd_note, false, c.active, false);
        gr_copy_rect(10, 20, 30, 40, 8, 4);
        // Lookups of the drawing area are filtered out, so the expected lists hold only the calls
        // whose order matters.
        EXPECT_EQ(qmgpu::texts({"get_draw_area"}), c.expected);
    }
}

// The draw reaches the backend unclipped, and only the invalidated rectangle is cut to the area,
// whose corners are both inclusive. For the rectangle, x 50..149 becomes 100..149, 50 columns, and
// y 150..249 becomes 150..200, 51 rows. An empty result makes no invalidation call. Fills and
// single pixel writes skip the clipping.
TEST_F(Front, InvalidationIsClippedToTheDrawingArea) {
    struct {
        const char *name;
        std::function<void()> draw;
        Texts expected;
    } const cases[] = {
        {"width 0 reaches the backend without invalidation", [] { gr_draw_flat_rect(150, 150, 0, 10, 1); },
         {"draw_flat_rect(150,150,0,10,1)"}},
        {"rectangle straddling the area", [] { gr_draw_flat_rect(50, 150, 100, 100, 1); },
         {"draw_flat_rect(50,150,100,100,1)", "hd_invalidate(100,150,50,51)"}},
        {"triangle wholly outside", [] { gr_draw_flat_triangle(0, 0, 10, 0, 0, 10, 1); },
         {"draw_flat_triangle(0,0,10,0,0,10,1)"}},
        {"line straddling the area", [] { gr_draw_line(150, 150, 250, 120, 2); },
         {"draw_line(150,150,250,120,2)", "hd_invalidate(150,120,51,31)"}},
        {"fill ignores the area", [] { gr_fill_rect(0, 0, 16, 16, 3); },
         {"fill_rect(0,0,16,16,3)", "hd_invalidate(0,0,16,16)"}},
        {"single pixel write", [] { gr_vram_write(5, 6, 7); }, {"vram_write(5,6,7)", "hd_invalidate(5,6,1,1)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        use(1, false, false, true, false);
        gr_set_draw_area(100, 100, 200, 200);
        // Setting the area is logged as well, so the log is cleared again before the draw.
        qmgpu::g_log.clear();
        c.draw();
        EXPECT_EQ(qmgpu::texts({"get_draw_area"}), c.expected);
    }
}

// Each textured draw gives four calls in a fixed order: VRAM read, observation, draw,
// invalidation. Observing first means the texels are examined before the draw can overwrite them.
TEST_F(Front, ObservationBeforeTheDrawInvalidationAfter) {
    use(2, false, false, true, true);
    gr_set_texture_window(0x12345);
    gr_set_semi_transparency(1, 2);
    // Applies to the next triangle only. The same triangle is drawn twice below to show this: its
    // observed range ends at 16 with perspective and at 15 without.
    gr_set_perspective_triangle(1, 1.0f, 2.0f, 3.0f);
    qmgpu::g_log.clear();
    gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 64, 480, 0x85);
    gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 64, 480, 0x85);
    // A rectangle covers whole texels from its origin: u is 32 to 32 + 16 - 1 = 47 and v is 64 to
    // 64 + 8 - 1 = 71.
    gr_draw_textured_rect(300, 40, 16, 8, 32, 64, 0, 0, 7);
    const Texts expected = {
        // Perspective in force: the plain extent.
        "vram_read(0,0)", "hd_observe(133,64,480,0,0,16,16,74565,1)",
        "draw_textured_triangle(0,0,0,0,16,0,16,0,0,16,0,16,64,480,133)", "hd_invalidate(0,0,17,17)",
        // The setting was one-shot: the texel growing along one axis loses its last texel.
        "vram_read(0,0)", "hd_observe(133,64,480,0,0,15,15,74565,1)",
        "draw_textured_triangle(0,0,0,0,16,0,16,0,0,16,0,16,64,480,133)", "hd_invalidate(0,0,17,17)",
        "vram_read(0,0)", "hd_observe(7,0,0,32,64,47,71,74565,1)", "draw_textured_rect(300,40,16,8,32,64,0,0,7)",
        "hd_invalidate(300,40,16,8)"};
    EXPECT_EQ(qmgpu::texts({"get_draw_area", "set_perspective_triangle"}), expected);
}

// Each pair meets one condition and fails the other, so the test shows that neither Vulkan alone
// nor dumping alone is enough for an observation.
TEST_F(Front, NoObservationUnderOpenGlOrWithoutDumping) {
    for (const auto &[kind, dumping] : {std::pair{1, true}, std::pair{2, false}}) {
        use(kind, false, false, true, dumping);
        gr_draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, 0);
        EXPECT_TRUE(qmgpu::calls_named("hd_observe").empty()) << "kind " << kind;
    }
}

// An upload is announced before its pixels arrive and again once they are in VRAM. With the slots
// present the backend gets notes 2 and 1 inside an open and close pair; without them the HD layer
// gets a begin and a track call.
TEST_F(Front, UploadNotesAroundTheGp0Transfer) {
    struct {
        const char *name;
        bool slots;  // hd_texture_note and vram_upload_open present
        Texts expected;
    } const cases[] = {
        {"backend slots", true,
         {"vram_upload_open(1)", "hd_texture_note(2,8,9,2,1,0,0)", "vram_transfer_in(8,9,2,1)",
          "hd_texture_note(1,8,9,2,1,0,0)", "vram_upload_open(0)"}},
        {"HD layer", false, {"hd_begin_upload(8,9,2,1)", "vram_transfer_in(8,9,2,1)", "hd_track_upload(8,9,2,1)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        use(1, c.slots, c.slots, true, false);
        // A 2x1 upload needs a single data word, so this one list runs the transfer from start to
        // finish and logs the whole sequence.
        gp0({0xA0000000u, 8 | 9u << 16, 2 | 1u << 16, 0x00220011u});
        // The HD layer reads the upload from VRAM, so its track note follows the transfer.
        EXPECT_EQ(qmgpu::texts(), c.expected);
    }
}

// The results are in the order lowest u, lowest v, highest u, highest v, all inclusive. A
// coordinate that changes along one axis never reaches its value at the far edge, as that edge is
// not drawn: u from 0 to 16 over 16 pixels uses 0..15, and from 16 down to 0 it uses 1..16.
TEST(UvLimits, TriangleAndPairRules) {
    struct {
        const char *name;
        int xs[3], ys[3], us[3], vs[3];
        int perspective;
        int expected[4];
    } const tris[] = {
        {"u grows along x, v along y", {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, 0, {0, 0, 15, 15}},
        {"same with the other winding", {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, 0, {0, 0, 15, 15}},
        {"u shrinking along x loses its first texel", {0, 16, 0}, {0, 0, 16}, {16, 0, 16}, {0, 0, 16}, 0,
         {1, 0, 16, 15}},
        {"perspective keeps the extent", {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, 1, {0, 0, 16, 16}},
        {"u along both axes is left alone", {0, 16, 0}, {0, 0, 16}, {0, 16, 16}, {0, 0, 0}, 0, {0, 0, 16, 0}},
        {"degenerate triangle is left alone", {0, 8, 16}, {0, 0, 0}, {0, 8, 16}, {0, 0, 0}, 0, {0, 0, 16, 0}},
        {"a range across pages covers everything", {0, 16, 0}, {0, 0, 16}, {250, 270, 250}, {0, 0, 16}, 1,
         {0, 0, 255, 16}},
    };
    for (const auto &c : tris) {
        SCOPED_TRACE(c.name);
        int out[4];
        sw_uv_limits_triangle(c.xs, c.ys, c.us, c.vs, c.perspective, out);
        // Copied into vectors because comparing two arrays with EXPECT_EQ would compare their
        // addresses.
        EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(c.expected, c.expected + 4));
    }
    // The u and v pairs are handled separately. Equal ends such as 5,5 keep their single texel,
    // while 0,1 shrinks to 0..0. A range past 255, like 250 to 260, becomes the full 0..255.
    struct {
        int ua, ub, va, vb;
        int expected[4];
    } const pairs[] = {
        {0, 16, 64, 72, {0, 64, 15, 71}},
        {16, 0, 72, 64, {1, 65, 16, 72}},
        {5, 5, 0, 1, {5, 0, 5, 0}},
        {250, 260, 0, 256, {0, 0, 255, 255}},
    };
    for (const auto &c : pairs) {
        int out[4];
        sw_uv_limits_pairs(c.ua, c.ub, c.va, c.vb, out);
        EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(c.expected, c.expected + 4))
            << c.ua << "," << c.ub << " " << c.va << "," << c.vb;
    }
}

}  // namespace
