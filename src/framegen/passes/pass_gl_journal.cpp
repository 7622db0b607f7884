// The VRAM write guard of an open render pass on the GL side: writes inside the pass rectangle
// go ahead, writes elsewhere are journaled first (the region of the hi-res and raw surfaces
// and of the CPU image saved, at most 64 regions, the last covering all of VRAM) and a write
// whose entry cannot be made is refused and counted as a leak.
#include <cstdio>

#include "framegen/fg_state.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_gl_internal.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"

namespace {

struct JournalTarget {
    GLuint hr_tex = 0, hr_rb = 0, hr_fbo = 0, raw_tex = 0, raw_fbo = 0;
    s32 hr_w = 0, hr_h = 0, raw_w = 0, raw_h = 0;
    s32 scale = 0;
};

RenderPassJournal s_pj_cpu{};
JournalTarget s_pj[64];

}  // namespace

extern "C" {

u64 s_pj_total = 0;

int pass_refuse_write(const char *kind, int x, int y, int w, int h) {
    if (!(s_pass_active & 1)) return 0;
    s32 cx = x, cy = y, cw = w, ch = h;
    const int answer =
        render_pass_vram_policy(&s_pj_cpu, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512, 1, &cx, &cy, &cw, &ch);
    if (answer == 0) return 0;
    if (answer == 1 && s_pj_cpu.count < 64 && s_vram) {
        const int index = s_pj_cpu.count;
        JournalTarget &t = s_pj[index];
        const int S = s_hr_scale > 0 ? s_hr_scale : 1;
        if (pass_make_color_fbo(&t.hr_tex, &t.hr_rb, &t.hr_fbo, &t.hr_w, &t.hr_h, cw * S, ch * S, GL_RGBA8, GL_RGBA,
                                GL_UNSIGNED_BYTE) &&
            pass_make_color_fbo(&t.raw_tex, nullptr, &t.raw_fbo, &t.raw_w, &t.raw_h, cw, ch, GL_R16UI, GL_RED_INTEGER,
                                GL_UNSIGNED_SHORT)) {
            pass_flush_pending(GL_SITE_PASS_JOURNAL);
            if (render_pass_journal_add(&s_pj_cpu, s_vram, 1024, cx, cy, cw, ch) == index) {
                t.scale = S;
                pass_blit(s_hr_fbo, t.hr_fbo, cx * S, cy * S, 0, 0, cw * S, ch * S,
                          GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                pass_blit(s_raw_fbo, t.raw_fbo, cx, cy, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT);
                ++s_pj_total;
                return 0;
            }
        }
    }
    if (s_pass_leaks <= 7)
        std::printf("quillmere: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", kind ? kind : "write", cx, cy,
                    cw, ch, s_pass_x, s_pass_y, s_pass_w, s_pass_h);
    ++s_pass_leaks;
    return 1;
}

void pass_journal_reset(void) { s_pj_cpu.count = 0; }

void pass_journal_restore(void) {
    for (s32 i = s_pj_cpu.count - 1; i >= 0; --i) {
        const RenderPassJournalEntry &e = s_pj_cpu.entries[i];
        const JournalTarget &t = s_pj[i];
        if (e.w <= 0 || e.h <= 0) continue;
        const int S = t.scale > 0 ? t.scale : 1;
        pass_blit(t.hr_fbo, s_hr_fbo, 0, 0, e.x * S, e.y * S, e.w * S, e.h * S,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(t.raw_fbo, s_raw_fbo, 0, 0, e.x, e.y, e.w, e.h, GL_COLOR_BUFFER_BIT);
    }
    render_pass_journal_rollback(&s_pj_cpu, s_vram, 1024);
}

void pass_journal_release(void) {
    for (JournalTarget &t : s_pj) {
        if (s_ctx) {
            if (t.hr_fbo) p_glDeleteFramebuffers(1, &t.hr_fbo);
            if (t.hr_tex) glDeleteTextures(1, &t.hr_tex);
            if (t.hr_rb) p_glDeleteRenderbuffers(1, &t.hr_rb);
            if (t.raw_fbo) p_glDeleteFramebuffers(1, &t.raw_fbo);
            if (t.raw_tex) glDeleteTextures(1, &t.raw_tex);
        }
        t = JournalTarget{};
    }
    render_pass_journal_free(&s_pj_cpu);
}
}
