// The core programs drawn on a real context: building, packing, the blit's mask passes, the
// stencil copy, the present orientation and the two drawing programs with their layouts.
#include <algorithm>
#include <vector>

#include "gl_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/batch/gl_batch.h"
#include "gl/textured/gl_textured.h"
#include "framegen/fg_gl_objects.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/programs/gl_programs.h"
#include "gl/programs/gl_shaders.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"

namespace {

using gltest::count_of;
using gltest::GlTest;

// A 64 x 64 RGBA8 target, with a depth-stencil buffer when asked.
struct Target {
    // rb stays 0 without a stencil buffer, and make_fbo is then given 0 for it.
    GLuint tex = 0, rb = 0, fbo = 0;
    // Leaves the new framebuffer bound and the viewport at 64 x 64, so a test that needs another
    // viewport sets it after constructing the target.
    explicit Target(bool stencil) {
        tex = make_tex(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        if (stencil) {
            p_glGenRenderbuffers(1, &rb);
            p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
            p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 64, 64);
        }
        EXPECT_EQ(make_fbo(&fbo, tex, rb), 1);
        p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, 64, 64);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);  // magenta: not written
        glClearStencil(0);
        // glClear obeys the stencil write mask; a mask of 1 left by an earlier draw would keep the
        // upper bits from being cleared.
        glStencilMask(0xFF);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    // The result is indexed y * 64 + x with row 0 at the bottom in GL's terms. An untouched pixel
    // reads 0xFFFF00FF, since red is the lowest byte.
    std::vector<u32> colour() const {
        std::vector<u32> out(64 * 64);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        gl_read_pixels_finished(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
    std::vector<u8> stencil() const {
        std::vector<u8> out(64 * 64);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        gl_read_pixels_finished(0, 0, 64, 64, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data());
        // 4 is GL's default, which the other readers rely on.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return out;
    }
};

// A 64 x 64 RGBA8 source whose alpha bytes run through 0..255 (so both sides of 0.5).
std::vector<u32> alpha_ramp() {
    std::vector<u32> px(64 * 64);
    // Alpha repeats every 256 pixels, that is every four rows, while red and green step
    // differently so neighbouring texels are distinct. Pixel 128 is 0x80408080: alpha 128, just
    // above one half, where pixel 127 is just below.
    for (int i = 0; i < 64 * 64; ++i)
        px[i] = static_cast<u32>((i * 37) & 0xFF) | static_cast<u32>((i * 11) & 0xFF) << 8 | 0x40u << 16 |
                static_cast<u32>(i & 0xFF) << 24;
    return px;
}

// glTexSubImage2D names no texture, so this depends on make_tex leaving the new one bound.
GLuint texture_of(const std::vector<u32> &px, int w, int h) {
    const GLuint t = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return t;
}

// Only the vertex source is broken. The single newline and the missing "link" show that building
// stops at the compile error instead of going on to report a failed link as well.
TEST_F(GlTest, VertexSourceThatDoesNotCompileGivesZeroAndOneLine) {
    ASSERT_EQ(init(1), 1);
    testing::internal::CaptureStdout();
    const GLuint p = build_program_ex("#version 330\nvoid main() { gl_Position = nonsense; }\n", k_glsl_stencil_fs, 0);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p, 0u);
    EXPECT_EQ(count_of(out, "quillmere: GL shader compile failed: "), 1) << out;
    EXPECT_EQ(count_of(out, "\n"), 1) << out;
    EXPECT_EQ(count_of(out, "link"), 0) << out;
}

TEST_F(GlTest, PackTakesTheTopLeftTexelOfEachBlock) {
    ASSERT_EQ(init(3), 1);
    // Pending uploads go first, so that they cannot overwrite the texels written straight into the
    // surface below.
    gl_renderer_flush_cpu_uploads();
    // Each 3 x 3 block: a random top-left texel, the rest a different colour and mask.
    std::vector<u32> hr(3072 * 1536);
    std::vector<u16> want(1024 * 512);
    u32 seed = 99;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const u32 texel = seed;
            // Inverting flips every bit, so sampling a wrong texel of the block, or averaging the
            // block, changes the packed word.
            const u32 other = ~texel;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) hr[static_cast<size_t>(y * 3 + j) * 3072 + x * 3 + i] = (i || j) ? other : texel;
            const u32 r = texel & 0xFF, g = (texel >> 8) & 0xFF, b = (texel >> 16) & 0xFF, a = texel >> 24;
            // Each channel keeps its top five bits and alpha from 128 up becomes bit 15. For
            // example 0x80FF0810 has red 0x10, green 0x08 and blue 0xFF, which pack to 2 | 1 << 5
            // | 31 << 10 | 0x8000 = 0xFC22.
            want[y * 1024 + x] = static_cast<u16>((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (a >= 128 ? 0x8000 : 0));
        }
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 3072, 1536, GL_RGBA, GL_UNSIGNED_BYTE, hr.data());
    // pack_flush works from this rectangle, whose far corner is inclusive. It is set by hand
    // because the upload above went straight to the texture and not through the renderer's
    // drawing.
    s_pack_dirty = GlRect{0, 0, 1023, 511, 1};
    pack_flush();
    const std::vector<u16> raw = gltest::read_raw_texture();
    int mismatches = 0;
    for (int i = 0; i < 1024 * 512; ++i) mismatches += raw[i] != want[i];
    EXPECT_EQ(mismatches, 0);
}

// Pass 1 must keep the texels whose mask is clear and pass 2 those whose mask is set, each leaving
// the other class at the target's magenta. Together they cover each texel once.
TEST_F(GlTest, BlitPassesKeepOnlyOneMaskClass) {
    ASSERT_EQ(init(1), 1);
    const std::vector<u32> src = alpha_ramp();
    const GLuint tex = texture_of(src, 64, 64);
    for (int pass : {1, 2}) {
        SCOPED_TRACE(pass);
        Target t(false);
        // The quad is given in VRAM pixels, so the viewport has VRAM's size and one unit is one
        // pixel; the target holds only the 64 x 64 corner that the quad fills. This has to follow
        // the Target constructor, which sets its own viewport.
        glViewport(0, 0, 1024, 512);
        p_glUseProgram(s_blit_prog);
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        p_glUniform1i(s_blit_u.src, 0);
        p_glUniform1i(s_blit_u.stp_pass, pass);
        p_glUniform1i(s_blit_u.maskset, 0);
        p_glUniform1i(s_blit_u.src_div, 1);
        p_glUniform2i(s_blit_u.src_off, 0, 0);
        p_glBindVertexArray(s_blit_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
        const float quad[12] = {0, 0, 64, 0, 0, 64, 64, 0, 64, 64, 0, 64};
        p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        p_glBindVertexArray(0);
        p_glUseProgram(0);
        const std::vector<u32> out = t.colour();
        int wrong = 0;
        for (int i = 0; i < 64 * 64; ++i) {
            const bool stp = (src[i] >> 24) >= 128;
            // For pass 1 this is true when stp is false, for pass 2 when stp is true.
            const bool kept = (pass == 1) != stp;
            // The written alpha is the mask as 0 or 255, not the source's alpha. Pixel 128,
            // 0x80408080, becomes 0xFF408080 in pass 2 and stays magenta in pass 1.
            const u32 expect = kept ? ((src[i] & 0xFFFFFFu) | (stp ? 0xFF000000u : 0u)) : 0xFFFF00FFu;
            wrong += out[i] != expect;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(GlTest, StencilCopyMarksExactlyTheMaskPixels) {
    ASSERT_EQ(init(1), 1);
    const std::vector<u32> src = alpha_ramp();
    const GLuint tex = texture_of(src, 64, 64);
    Target t(true);
    // The test always passes and GL_REPLACE writes the reference 1, so a pixel can stay 0 only
    // where the program drops its fragment. The write mask limits the change to bit 0.
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glUseProgram(s_stencil_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    p_glUniform1i(s_stencil_u.src, 0);
    p_glUniform2i(s_stencil_u.off, 0, 0);
    // A core profile context refuses to draw without a vertex array bound, even when no attributes
    // are read. The single triangle has to cover the whole viewport, as all 4096 pixels are
    // checked.
    p_glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_STENCIL_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    const std::vector<u8> st = t.stencil();
    int wrong = 0;
    // Alpha 127 must give 0 and alpha 128 must give 1.
    for (int i = 0; i < 64 * 64; ++i) wrong += st[i] != ((src[i] >> 24) >= 128 ? 1 : 0);
    EXPECT_EQ(wrong, 0);
}

TEST_F(GlTest, PresentPutsTheFirstUvCornerTopLeft) {
    ASSERT_EQ(init(1), 1);
    // Texels (0,0) red, (1,0) green, (0,1) blue, (1,1) white.
    const std::vector<u32> px = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    const GLuint tex = texture_of(px, 2, 2);
    // A rect holds the first corner's u and v, then the opposite corner's. Swapping the two v
    // values turns the picture upside down: blue moves to the top left, white to the top right and
    // red to the bottom left.
    const struct {
        float rect[4];
        u32 top_left, top_right, bottom_left;
    } cases[] = {{{0, 0, 1, 1}, px[0], px[1], px[2]}, {{0, 1, 1, 0}, px[2], px[3], px[0]}};
    for (const auto &c : cases) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, 64, 64);
        // The second argument asks for the full program, whose uniforms are s_present_u. The call
        // also has to leave that program in use, since the uniform calls below act on the current
        // program.
        ASSERT_EQ(gl_present_program_use(0, 1), &s_present_u);
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        p_glUniform1i(s_present_u.tex, 0);
        p_glUniform4f(s_present_u.uv_rect, c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
        p_glUniform2f(s_present_u.tex_size, 2.0f, 2.0f);
        p_glUniform1f(s_present_u.gamma, 1.0f);
        p_glBindVertexArray(s_present_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        p_glBindVertexArray(0);
        p_glUseProgram(0);
        std::vector<u32> out(64 * 64);
        // Binding GL_FRAMEBUFFER to 0 above set the read side too, so this reads the pbuffer just
        // drawn.
        gl_read_pixels_finished(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        // Rows come bottom-up: row 63 is the top of the viewport.
        EXPECT_EQ(out[63 * 64 + 0], c.top_left);
        EXPECT_EQ(out[63 * 64 + 63], c.top_right);
        EXPECT_EQ(out[0], c.bottom_left);
    }
}

// The lean present variants are what the full program draws for the same uniforms: plain,
// sharp bilinear, bicubic and area resolve, over a noise texture shrunk into the target (the
// area mode's case) and enlarged (the sharp modes').
TEST_F(GlTest, LeanPresentVariantsDrawTheFullProgramsPixels) {
    ASSERT_EQ(init(1), 1);
    std::vector<u32> noise(64 * 64);
    u32 seed = 12345;
    // The generator's whole 32-bit state serves as the texel, so all four channels vary.
    for (u32 &p : noise) p = seed = seed * 1664525u + 1013904223u;
    const GLuint tex = texture_of(noise, 64, 64);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Draws with whatever program is current, which the caller selects beforehand, and leaves none
    // in use. Each call makes a fresh target, so nothing carries over between the two pictures
    // compared.
    const auto draw = [&](const GlPresentUniforms &u, int sharp, int view) {
        const Target t(false);
        // The offset and the unequal sides make a mix-up of the axes, or a position counted from
        // the framebuffer's corner, visible. The larger view still fits: 3 + 60 = 63 and 5 + 53 =
        // 58.
        glViewport(3, 5, view, view - 7);
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        p_glUniform1i(u.tex, 0);
        p_glUniform1i(u.sharp, sharp);
        p_glUniform1i(u.chroma, 0);
        p_glUniform1i(u.scanline, 0);
        p_glUniform1f(u.gamma, 1.0f);
        // Columns run from 0.1 to 0.85, which is 48 of the 64 texels, and rows run backwards from
        // 0.9 to 0.05, about 54 texels.
        p_glUniform4f(u.uv_rect, 0.1f, 0.9f, 0.85f, 0.05f);
        p_glUniform2f(u.tex_size, 64.0f, 64.0f);
        // Target pixels per source texel: 20 / 48 and 13 / 54 for the small view, 60 / 48 and 53 /
        // 54 for the large one.
        p_glUniform2f(u.sharp_scale, view / 48.0f, (view - 7) / 54.0f);
        p_glBindVertexArray(s_present_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        p_glBindVertexArray(0);
        p_glUseProgram(0);
        return t.colour();
    };
    for (int sharp = 0; sharp < 4; ++sharp) {
        // Lean programs are built one per sharp mode, so using mode 0 must not have built mode 1.
        // The check therefore comes before the mode's first lean request.
        EXPECT_EQ(s_present_lean_prog[sharp], 0u) << "built at the first use, not before";
        EXPECT_EQ(gl_present_program_use(sharp, 1), &s_present_u);
        for (int view : {20, 60}) {
            // Needed for each view, because draw ends with no program in use.
            p_glUseProgram(s_present_prog);
            const std::vector<u32> full = draw(s_present_u, sharp, view);
            // Selects the lean program as well as returning its uniforms. The first view builds
            // it, the second finds it ready.
            const GlPresentUniforms &lean = *gl_present_program_use(sharp, 0);
            ASSERT_NE(s_present_lean_prog[sharp], 0u) << "sharp " << sharp;
            EXPECT_NE(&lean, &s_present_u);
            EXPECT_EQ(draw(lean, sharp, view), full) << "sharp " << sharp << ", view " << view;
        }
    }
    glDeleteTextures(1, &tex);
}

// Reads what a draw left on the high-resolution surface as VRAM words.
u16 packed_at(int x, int y) {
    // Packs the whole surface again, since tests draw to it without recording a changed area. x
    // and y are VRAM pixels at any scale.
    s_pack_dirty = GlRect{0, 0, 1023, 511, 1};
    pack_flush();
    return gltest::read_raw_texture()[y * 1024 + x];
}

// Blending and the stencil test are turned off so that a program's output lands unchanged,
// whatever the renderer or an earlier test step had enabled.
void bind_hr_for_drawing() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
}

TEST_F(GlTest, TexturedProgramReadsFourBitTexelsThroughThePalette) {
    ASSERT_EQ(init(1), 1);
    // Palette at (0, 480): entry i = red i + 1, green 30 - i, mask bit on odd entries.
    for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = static_cast<u16>((i + 1) | (30 - i) << 5 | (i & 1) << 15);
    // 4-bit page at (64, 0): texel (u, v) holds index (u + v) & 15.
    for (int v = 0; v < 16; ++v)
        for (int w = 0; w < 4; ++w) {
            // Four texels share a word, the leftmost in the lowest four bits: the first word is
            // 0x3210 in row 0 and 0x4321 in row 1.
            u16 word = 0;
            for (int k = 0; k < 4; ++k) word |= static_cast<u16>(((w * 4 + k + v) & 15) << (k * 4));
            vram[v * 1024 + 64 + w] = word;
        }
    // The program samples the raw texture, so the palette and page written to vram have to reach
    // it first.
    gl_renderer_flush_cpu_uploads();

    // Fields not set here stay zero, among them the page's y, the palette's x and the lower texel
    // limits. With raw set, the half-grey colour must not affect the texels, and the check against
    // unmodified palette entries would show it if it did.
    TexturedVertex corner{};
    corner.col[0] = corner.col[1] = corner.col[2] = 0.5f;
    corner.col[3] = 1.0f;
    corner.tpage[0] = 64.0f;
    corner.clut[1] = 480.0f;
    corner.raw = 1.0f;
    corner.limits[2] = corner.limits[3] = 15.0f;
    TexturedVertex quad[6];
    const float pos[6][2] = {{200, 100}, {216, 100}, {200, 116}, {216, 100}, {216, 116}, {200, 116}};
    for (int i = 0; i < 6; ++i) {
        quad[i] = corner;
        quad[i].pos[0] = pos[i][0];
        quad[i].pos[1] = pos[i][1];
        // Texel coordinates advance by one per pixel: the centre of pixel 200 is at 200.5, giving
        // u = 0.5, inside texel 0.
        quad[i].uv[0] = pos[i][0] - 200;
        quad[i].uv[1] = pos[i][1] - 100;
    }
    bind_hr_for_drawing();
    p_glUseProgram(gl_textured_program_build(TEX_VARIANT_FULL));
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    p_glUniform1i(s_tex_u.vram, 0);
    // Page and palette both live in VRAM, so the two samplers share unit 0.
    p_glUniform1i(s_tex_u.palette, 0);
    p_glUniform1i(s_tex_u.semipass, 0);
    p_glUniform1i(s_tex_u.semimode, 0);
    p_glUniform1i(s_tex_u.maskset, 0);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);

    s_pack_dirty = GlRect{0, 0, 1023, 511, 1};
    pack_flush();
    const std::vector<u16> raw = gltest::read_raw_texture();
    int wrong = 0;
    // At u = 3, v = 14 the index is 17 & 15 = 1, so the pixel must equal palette entry 1: red 2,
    // green 29 and the mask bit, 0x83A2.
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u)  // a texel's bit 15 selects semi-transparency and is written with it
            wrong += raw[(100 + v) * 1024 + 200 + u] != vram[480 * 1024 + ((u + v) & 15)];
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(raw[100 * 1024 + 216], vram[480 * 1024 + 0]);  // just outside the quad
}

// The textured program's lighter variants draw what the full program draws for the batches
// they are picked for: 4-, 8- and 15-bit pages, modulated and raw triangles, windowed and
// dithered ones at nearest (full, plain, nearest) and at bilinear texels (full, plain), and
// without windows and dithering at nearest (full, plain, nearest, simple).
TEST_F(GlTest, TexturedVariantsDrawTheFullProgramsPixels) {
    ASSERT_EQ(init(1), 1);
    // Random words serve as page data and as palettes alike, whichever depth a triangle uses.
    const std::vector<u16> noise = gltest::random_vram(77);
    std::copy(noise.begin(), noise.end(), vram);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_set_dithering(1);
    const struct {
        int filter;
        bool windows_and_dither;
        std::vector<int> variants;
    } cases[] = {
        {0, true, {TEX_VARIANT_FULL, TEX_VARIANT_PLAIN, TEX_VARIANT_NEAREST}},
        {1, true, {TEX_VARIANT_FULL, TEX_VARIANT_PLAIN}},
        {0, false, {TEX_VARIANT_FULL, TEX_VARIANT_PLAIN, TEX_VARIANT_NEAREST, TEX_VARIANT_SIMPLE}},
    };
    for (const auto &c : cases) {
        const int filter = c.filter;
        glb_set_texture_filter(filter);
        std::vector<TexturedVertex> batch;
        // Six columns of four rows, 50 and 60 pixels apart. Each triangle spans 44 x 52 pixels, so
        // none overlap. Triangle 7, for example, starts at (66, 76) with depth 1 and texpage 3 | 1
        // << 7 = 131.
        for (int i = 0; i < 24; ++i) {
            const int x = 16 + (i % 6) * 50, y = 16 + (i / 6) * 60, depth = i % 3;
            const int texpage = (i % 4) | depth << 7;
            // Windows go to every fifth triangle and dithering to the odd ones, so one batch mixes
            // all four combinations.
            glb_set_texture_window(c.windows_and_dither && i % 5 == 0 ? (3u | 2u << 5 | 1u << 10) : 0u);
            glb_set_dither(c.windows_and_dither && (i & 1));
            const u32 c0 = 0x808080u + static_cast<u32>(i) * 0x030507u, c1 = 0x40C020u, c2 = 0xF01060u;
            glb_draw_shaded_textured_triangle(x, y, i * 7, i * 3, c0, x + 44, y + 9, i * 7 + 60, i * 3 + 11, c1,
                                              x + 5, y + 52, i * 7 + 9, i * 3 + 70, c2, (i % 4) * 16, 480 + i % 8,
                                              texpage, i % 3 == 0);
            ASSERT_GE(s_tb_n, 3);  // the triangle's vertices, taken before anything draws them
            batch.insert(batch.end(), s_tb + s_tb_n - 3, s_tb + s_tb_n);
        }
        // Empties the renderer's own batch: its vertices were copied, and only the draws below
        // should put them on the surface.
        s_tb_n = 0;
        std::vector<u32> full;
        for (int variant : c.variants) {
            bind_hr_for_drawing();
            // glClear obeys the scissor, so one left enabled would keep parts of the previous
            // variant's picture.
            glDisable(GL_SCISSOR_TEST);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            // Each variant has its own uniform locations, so the samplers and modes are set again
            // after every switch.
            const GlTexturedUniforms &u = *tex_use_program(variant);
            tex_bind_sources(s_raw_tex, s_raw_tex, 0);
            p_glUniform1i(u.vram, 0);
            p_glUniform1i(u.palette, 1);
            p_glUniform1i(u.hd_texture, 2);
            p_glUniform1i(u.semipass, 0);
            p_glUniform1i(u.semimode, 0);
            p_glUniform1i(u.maskset, 0);
            p_glBindVertexArray(s_tex_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
            p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(batch.size() * sizeof(TexturedVertex)),
                           batch.data(), GL_STREAM_DRAW);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batch.size()));
            p_glBindVertexArray(0);
            p_glUseProgram(0);
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            const std::vector<u32> drawn = gltest::read_hr_colour();
            // The full variant must come first in each list, because the others are compared with
            // its picture.
            if (variant == TEX_VARIANT_FULL) {
                full = drawn;
                // Guards against variants agreeing only because nothing was drawn. The 24
                // triangles cover about 24 * 1121 = 26900 pixels, some of which may be transparent
                // texels.
                EXPECT_GT(std::count_if(full.begin(), full.end(), [](u32 p) { return p != 0; }), 20000);
            } else {
                EXPECT_EQ(drawn, full) << "filter " << filter << ", variant " << variant;
            }
        }
    }
    // The fixture's reset does not cover these two settings, so the test puts them back itself.
    gl_renderer_set_dithering(0);
    glb_set_texture_filter(0);
}

TEST_F(GlTest, GeometryProgramCarriesColourAndMaskCode) {
    ASSERT_EQ(init(2), 1);
    gl_renderer_flush_cpu_uploads();
    // With depth and perspective 0 the code is just the mask, 1 or 0. The words expected are
    // 0xC03F and 0x403F.
    const struct {
        float alpha;  // packed code: mask + 2 * (depth + 65536 * perspective)
        u16 want;
    } cases[] = {{1.0f, 0x8000 | 31 | 1 << 5 | 16 << 10}, {0.0f, 31 | 1 << 5 | 16 << 10}};
    for (const auto &c : cases) {
        // The colour bytes 248, 8 and 128 lose their low three bits and become 31, 1 and 16.
        // Positions are VRAM pixels although the surface is at 2x.
        const GeoVertex v[3] = {{{300, 200}, {248 / 255.f, 8 / 255.f, 128 / 255.f, c.alpha}},
                                {{340, 200}, {248 / 255.f, 8 / 255.f, 128 / 255.f, c.alpha}},
                                {{300, 240}, {248 / 255.f, 8 / 255.f, 128 / 255.f, c.alpha}}};
        bind_hr_for_drawing();
        p_glUseProgram(s_geo_prog);
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        p_glBindVertexArray(0);
        p_glUseProgram(0);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The point lies 5 right of and 5 below the right-angled corner of a triangle with legs of
        // 40, well inside it.
        EXPECT_EQ(packed_at(305, 205), c.want);
    }
}

}  // namespace
