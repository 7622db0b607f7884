// Flush-site statistics, the textured batching policy and the GL state the flushes share.
#include <algorithm>
#include <iterator>

#include "gl/batch/gl_batch.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/textured/gl_textured.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"

namespace {

// Key 0 marks a free slot, so the zero-initialised tables start empty. No code frees a slot, which
// lets a probe stop at the first free one.
struct SiteSlot {
    s32 key;
    u64 count;
};
// The textured table first, the flat table second.
SiteSlot s_batch_sites[2][GL_BATCH_SITE_SLOTS];

}  // namespace

extern "C" {
u64 s_batch_total = 0;
u64 s_batch_reason[8] = {};
s32 s_bcls_on = 0;

void batch_site_note(int table, s32 key) {
    const bool textured = table == 0;
    // The flush zeroes the vertex count, so a note made after it would be dropped here.
    if ((textured ? s_tb_n : s_fb_n) == 0 || key == 0) return;
    SiteSlot *slots = s_batch_sites[textured ? 0 : 1];
    for (int i = 0; i < GL_BATCH_SITE_SLOTS; ++i) {
        // Linear probing; the mask wraps the index because the slot count is a power of two. Keys
        // 0x0205 and 0x0305 both start at slot 5, so the later one moves on to the next free slot.
        // Once all 128 slots are taken, a new key goes uncounted.
        SiteSlot &s = slots[(static_cast<u32>(key) + static_cast<u32>(i)) & (GL_BATCH_SITE_SLOTS - 1)];
        if (s.key == key) {
            ++s.count;
            return;
        }
        if (s.key == 0) {
            s = SiteSlot{key, 1};
            return;
        }
    }
}

int gl_renderer_batch_sites(int table, s32 *keys, u64 *counts, int max) {
    gl_rth_acquire("batch_sites");
    if (!keys || !counts || max <= 0) return 0;
    const SiteSlot *slots = s_batch_sites[table == 0 ? 0 : 1];
    int n = 0;
    // Entries come out in slot order, not sorted by key or count.
    for (int i = 0; i < GL_BATCH_SITE_SLOTS && n < max; ++i) {
        if (!slots[i].key) continue;
        keys[n] = slots[i].key;
        counts[n] = slots[i].count;
        ++n;
    }
    return n;
}

void gl_renderer_batch_diag(u64 *record) {
    gl_rth_acquire("batch_diag");
    if (!record) return;
    record[0] = s_batch_total;
    // Reason r lands in record[r + 1], so TB_REASON_FULL (6) is record[7].
    std::copy(std::begin(s_batch_reason), std::end(s_batch_reason), record + 1);
}

void gl_batch_policy_lle(int semi, int mask_check, int bank_batchable, s32 out[2]) {
    // Without check-mask, modes 0, 1 and 3 share key 4 and can merge; mode 2 keeps its own because
    // it needs the subtract equation. Mode 1 gives 4 without check-mask and 1 with it.
    out[0] = semi < 0 ? -1 : (mask_check || semi == 2) ? semi : 4;
    out[1] = semi >= 0 && !bank_batchable ? 1 : 0;
}

void gl_batch_policy_hle(int semi, int mask_check, int bank_batchable, s32 out[2]) {
    // Unlike the LLE rule, opaque primitives (-1) also get key 4 here, and an unbatchable bank
    // does not force a break.
    if (semi != 2 && !mask_check) {
        out[0] = 4;
        out[1] = 0;
        return;
    }
    gl_batch_policy_lle(semi, mask_check, bank_batchable, out);
}

void gl_batch_classify(int semi, int mask_check, int bank_batchable, s32 out[2]) {
    gl_batch_policy_lle(semi, mask_check, bank_batchable, out);
}

const char *gl_batch_policy_name(void) { return "LLE"; }

float gl_blend_constant(int mode) {
    const bool accurate = gl_renderer_accurate_blending() != 0;
    if (mode == 3) return accurate ? 64.0f / 255.0f : 0.25f;
    return accurate ? 128.0f / 255.0f : 0.5f;
}

// The fragment alpha (the mask bit) always replaces the destination alpha.
void gl_blend_for_semi(int semi) {
    if (semi < 0) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    // Reverse subtract gives destination minus source for colour; alpha keeps plain add.
    p_glBlendEquationSeparate(semi == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    switch (semi) {
    case 0:
        p_glBlendColor(0.0f, 0.0f, 0.0f, gl_blend_constant(0));
        p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    case 3:
        p_glBlendColor(0.0f, 0.0f, 0.0f, gl_blend_constant(3));
        p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:
        // Modes 1 and 2 share these factors and differ only in the equation set above.
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

// Stencil bit 0 mirrors the mask bit: with check-mask only pixels whose bit is clear pass
// (set-mask inverts it to 1 on pass); without, bit 0 takes the set-mask value.
void gl_mask_stencil(int mask_set, int mask_check) {
    glEnable(GL_STENCIL_TEST);
    // Only bit 0 is writable, so the bloom class in bit 1 survives.
    glStencilMask(1);
    if (mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        // A passing pixel holds 0, so inverting writes 1; GL_REPLACE would write the reference,
        // which is 0 here.
        glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

namespace {
s32 s_submit_vertices = 0;
}

void gl_submit_note(int vertices) {
    s_submit_vertices += vertices;
    if (s_submit_vertices < GL_SUBMIT_VERTICES) return;
    // The excess is not carried over: flushes of 5000 and 4000 vertices reach 9000, submit, and
    // restart at 0.
    s_submit_vertices = 0;
    glFlush();
}

void gl_submit_reset(void) { s_submit_vertices = 0; }

void gl_renderer_submit_frame(void) {
    if (!s_ctx || !s_raster_ok) return;
    // With the render thread on, a caller that neither is that thread nor holds it must not issue
    // GL calls.
    if (s_rth_on.load(std::memory_order_relaxed) && !rt_on_render_thread() && !rt_held()) return;
    glFlush();
    gl_submit_reset();
}

void gl_draw_state_neutral(void) {
    glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    // Colour mask and scissor also limit glClear, so leftovers would cut later clears short. The
    // stencil write mask is not reset here; fill_segment sets its own.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
}
