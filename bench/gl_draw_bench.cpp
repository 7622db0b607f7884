// Drawing through GL_BACKEND on an EGL context (Mesa's llvmpipe where no GPU is present):
// (a) primitives a second for flat, Gouraud and 4-bit textured 16-pixel triangles and 8 x 8
// sprites, each beside a raw baseline that streams the same vertices with one glDrawArrays a
// batch through the same programs and state; (b) a typical 3D frame through the GPU core with
// the software table and with GL_BACKEND. GL runs are timed to glFinish.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_surface.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl_bench_context.h"
#include "gl_frame_stream.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"

namespace {

constexpr int kPrims = 8190;  // a full batch of triangles' worth of work per iteration

enum Kind { FLAT, GOURAUD, TEXTURED, SPRITE };

void draw_one(Kind k, int i) {
    const int x = (i * 7) % 300, y = (i * 13) % 220;
    switch (k) {
    case FLAT: glb_draw_flat_triangle(x, y, x + 5, y, x, y + 6, 0x1234); break;
    case GOURAUD: glb_draw_gouraud_triangle(x, y, 0x001F, x + 5, y, 0x03E0, x, y + 6, 0x7C00); break;
    case TEXTURED: glb_draw_textured_triangle(x, y, 0, 0, x + 5, y, 5, 0, x, y + 6, 0, 6, 0, 480, 8); break;
    case SPRITE: glb_draw_textured_rect(x, y, 8, 8, 0, 0, 0, 480, 8); break;
    }
}

void BM_GlBackendPrims(benchmark::State &state) {
    const Kind k = static_cast<Kind>(state.range(0));
    if (!benchgl::renderer_at(static_cast<int>(state.range(1)))) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const int n = k == SPRITE ? kPrims / 2 : kPrims;
    const auto pass = [&] {
        for (int i = 0; i < n; ++i) draw_one(k, i);
        flush_flat_batch_impl();
        flush_tex_batch_impl();
        glFinish();
    };
    pass();  // llvmpipe compiles its shader variants at the first draws
    for (auto _ : state) pass();
    state.SetItemsProcessed(state.iterations() * n);
}

// The same vertices streamed with one draw call a batch through the same program and state.
void raw_pass(bool textured, const std::vector<GeoVertex> &geo, const std::vector<TexturedVertex> &tex) {
    hr_begin(1);
    gl_mask_stencil(0, 0);
    glDisable(GL_BLEND);
    if (textured) {
        // The program and stencil state GL_BACKEND picks for these batches: opaque ones without
        // the mask check leave the stencil to be rebuilt from the mask bits.
        glDisable(GL_STENCIL_TEST);
        p_glUseProgram(s_tex_simple_prog);
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glActiveTexture(GL_TEXTURE0);
        p_glUniform1i(s_tex_simple_u.vram, 0);
        p_glUniform1i(s_tex_simple_u.palette, 1);
        p_glUniform1i(s_tex_simple_u.semimode, 0);
        p_glUniform1i(s_tex_simple_u.semipass, 0);
        p_glBindVertexArray(s_tex_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        for (size_t at = 0; at < tex.size(); at += GL_BATCH_MAX) {
            const size_t m = std::min<size_t>(GL_BATCH_MAX, tex.size() - at);
            p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m * sizeof(TexturedVertex)), &tex[at],
                           GL_STREAM_DRAW);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(m));
        }
    } else {
        p_glUseProgram(s_geo_prog);
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        for (size_t at = 0; at < geo.size(); at += GL_BATCH_MAX) {
            const size_t m = std::min<size_t>(GL_BATCH_MAX, geo.size() - at);
            p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m * sizeof(GeoVertex)), &geo[at], GL_STREAM_DRAW);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(m));
        }
    }
    gl_draw_state_neutral();
    glFinish();
}

// The vertices are captured from the batches once, then streamed raw.
void BM_RawBaselinePrims(benchmark::State &state) {
    const Kind k = static_cast<Kind>(state.range(0));
    if (!benchgl::renderer_at(static_cast<int>(state.range(1)))) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const int n = k == SPRITE ? kPrims / 2 : kPrims;
    const bool textured = k == TEXTURED || k == SPRITE;
    std::vector<GeoVertex> geo;
    std::vector<TexturedVertex> tex;
    for (int i = 0; i < n; ++i) {
        draw_one(k, i);
        if (s_fb_n >= GL_BATCH_MAX - 6 || s_tb_n >= GL_BATCH_MAX - 6 || i == n - 1) {
            geo.insert(geo.end(), s_fb, s_fb + s_fb_n);
            tex.insert(tex.end(), s_tb, s_tb + s_tb_n);
            s_fb_n = 0;
            s_tb_n = 0;
        }
    }
    raw_pass(textured, geo, tex);  // llvmpipe compiles its shader variants at the first draws
    for (auto _ : state) raw_pass(textured, geo, tex);
    state.SetItemsProcessed(state.iterations() * n);
}

void prim_args(benchmark::internal::Benchmark *b) {
    for (int scale : {1, 4})
        for (int k : {FLAT, GOURAUD, TEXTURED, SPRITE}) b->Args({k, scale});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_GlBackendPrims)->Apply(prim_args);
BENCHMARK(BM_RawBaselinePrims)->Apply(prim_args);

void BM_TypicalFrame(benchmark::State &state) {
    const bool gl = state.range(0) != 0;
    const int scale = static_cast<int>(state.range(1));
    if (gl && !benchgl::renderer_at(scale)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    gr_set_backend(0);
    if (!gl) gr_set_scale(scale);
    gpu_reset_state(1);
    if (gl) {
        gr_set_backend(1);
        gpu_reset_state(0);
    }
    for (u32 word : benchframe::setup_stream()) gpu_write_gp0(word);
    const std::vector<u32> frame = benchframe::frame_stream(42);
    const auto draw = [&] {
        for (u32 word : frame) gpu_write_gp0(word);
        if (gl) {
            flush_flat_batch_impl();
            flush_tex_batch_impl();
            glFinish();
        }
    };
    draw();  // llvmpipe compiles its shader variants at the first draws
    for (auto _ : state) draw();
    gr_set_backend(0);
    gr_set_scale(1);
    state.SetLabel(gl ? "GL_BACKEND" : "SW_BACKEND");
}
BENCHMARK(BM_TypicalFrame)->Args({0, 1})->Args({1, 1})->Args({0, 4})->Args({1, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
