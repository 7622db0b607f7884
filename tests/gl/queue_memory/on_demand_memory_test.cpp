// What the renderer makes on demand while the heap refuses: a mod texture bank selected for the
// first time, and a textured program variant built at its first use. Each once took a heap block
// (the bank table, the variant's assembled source) whose refusal threw out of the C entry that
// the GPU core had called; the heap here refuses exactly a block of that size.
#include <gtest/gtest.h>

#include <cstring>

#include "alloc_failure.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/programs/gl_shaders.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/textured/tex_bank_hooks.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"

namespace {

using gltest::GlTest;

const u16 *red_bank(u32, int *width, int *height) {
    static const u16 pixels[16] = {0x001F, 0x001F, 0x001F, 0x001F, 0x001F, 0x001F, 0x001F, 0x001F,
                                   0x001F, 0x001F, 0x001F, 0x001F, 0x001F, 0x001F, 0x001F, 0x001F};
    *width = *height = 4;
    return pixels;
}

TEST_F(GlTest, ABankFirstSelectedWhileTheHeapRefusesIsSelected) {
    ASSERT_EQ(init(1), 1);
    GlTextureBankHooks hooks{};
    hooks.pixels = red_bank;
    gl_set_texture_bank_hooks(&hooks);
    qmtest::alloc_fail_size(65536 * sizeof(u32));  // a table of every bank's texture name
    int answer = -1;
    EXPECT_NO_THROW(answer = gl_renderer_select_texture_bank(3));
    qmtest::alloc_fail_size(0);
    EXPECT_EQ(answer, 1);
    EXPECT_NE(s_selected_bank_tex, 0u);
    gl_renderer_select_texture_bank(0);
    gl_set_texture_bank_hooks(nullptr);
}

TEST_F(GlTest, ATexturedVariantFirstUsedWhileTheHeapRefusesStillDraws) {
    ASSERT_EQ(init(1), 1);
    glb_init(vram);
    glb_set_draw_area(0, 0, 1023, 511);
    glb_fill_rect(512, 0, 64, 64, 0x03E0);  // 15-bit page 8: green
    glb_set_color_modulation(128, 128, 128, 1);
    glb_set_texture_filter(1);  // bilinear: a variant that start-up does not build
    // The variant's fragment source: the shared one with its defines after the version line.
    qmtest::alloc_fail_size(std::strlen(k_glsl_textured_fs) + std::strlen("#define TEX_PLAIN 1\n") + 1);
    EXPECT_NO_THROW({
        glb_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, 8 | 0x100);
        gl_renderer_flush_cpu_uploads();
    });
    qmtest::alloc_fail_size(0);
    EXPECT_EQ(gltest::read_hr_colour()[108 * 1024 + 108] & 0xF8F8F8u, 0x00F800u);
    glb_set_texture_filter(0);
}

}  // namespace
