// GPU diagnostics: the counters, the transfer histories, the shaded-quad capture and the
// texture-correction counters, as the debug server and the mod interface read them.
#include "gpu/gpu_diag.h"

#include "gpu/gpu.h"
#include "gpu/gpu_gl_hooks.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"

namespace {

// A null output pointer skips that field, so a caller may ask for one value only. Both arguments
// must deduce the same T, which is why callers cast u32 and u16 fields to s32 first.
template <class T>
void store(T *p, T v) {
    if (p) *p = v;
}

// The index is the slot itself, with no wrapping as in c0_record. It must lie below both the
// recorded count and the array size, and null stands for an index outside either.
const GpuA0HistoryRecord *a0_record(int i) {
    if (i < 0 || i >= a0_history_count || i >= static_cast<int>(GPU_A0_HISTORY_SIZE)) return nullptr;
    return &a0_history[i];
}

const GpuC0HistoryRecord *c0_record(int i) {
    const u64 total = c0_history_count_fwd;
    if (i < 0 || static_cast<u64>(i) >= gpu_get_c0_count()) return nullptr;
    // Until the ring has filled, the index is the slot; after that the oldest record sits where
    // the next one will go. With 300 reads, i = 0 gives 300 % 256 = slot 44, the oldest kept, and
    // i = 255 gives 555 % 256 = slot 43, the newest.
    const u64 slot = total <= GPU_C0_HISTORY_SIZE ? static_cast<u64>(i) : (total + static_cast<u64>(i)) % GPU_C0_HISTORY_SIZE;
    return &c0_history_fwd[slot];
}

}  // namespace

extern "C" {

u64 gpu_get_gp0_count(void) { return gp0_write_count; }

void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy) {
    store(nop, gp0_nop_count);
    store(fill, gp0_fill_count);
    store(draw, gp0_draw_count);
    store(env, gp0_env_count);
    store(copy, gp0_copy_count);
}

// The u8 argument cannot index outside the 256 counters, so no range check is needed.
u32 gpu_get_opcode_count(u8 opcode) { return gp0_opcode_count[opcode]; }

void gpu_get_draw_area(s32 out[6]) {
    if (!out) return;
    out[0] = static_cast<s32>(draw_area_left);
    out[1] = static_cast<s32>(draw_area_top);
    out[2] = static_cast<s32>(draw_area_right);
    out[3] = static_cast<s32>(draw_area_bottom);
    out[4] = draw_offset_x;
    out[5] = draw_offset_y;
}

s32 gpu_get_a0_count(void) { return a0_history_count; }

// On a bad index this returns 0 and leaves the outputs untouched, so test the result before
// reading them.
int gpu_get_a0_history(int i, s32 *x, s32 *y, s32 *w, s32 *h, s32 *fw0, s32 *fw1, s32 *words) {
    const GpuA0HistoryRecord *r = a0_record(i);
    if (!r) return 0;
    store(x, static_cast<s32>(r->x));
    store(y, static_cast<s32>(r->y));
    store(w, static_cast<s32>(r->w));
    store(h, static_cast<s32>(r->h));
    store(fw0, static_cast<s32>(r->first_words[0]));
    store(fw1, static_cast<s32>(r->first_words[1]));
    store(words, r->words);
    return 1;
}

int gpu_get_a0_extra(int i, s32 *func, s32 *sp, s32 *ra, s32 *s1, u32 stk[10]) {
    const GpuA0HistoryRecord *r = a0_record(i);
    if (!r) return 0;
    store(func, static_cast<s32>(r->func));
    store(sp, static_cast<s32>(r->sp));
    store(ra, static_cast<s32>(r->ra));
    store(s1, static_cast<s32>(r->s1));
    // All ten words are copied at once; a caller passing stk must provide room for ten.
    if (stk)
        for (int k = 0; k < 10; ++k) stk[k] = r->stack[k];
    return 1;
}

int gpu_get_a0_src(int i, s32 *s2, s32 *a0, s32 *a1, s32 *frame) {
    const GpuA0HistoryRecord *r = a0_record(i);
    if (!r) return 0;
    store(s2, static_cast<s32>(r->s2));
    store(a0, static_cast<s32>(r->a0));
    store(a1, static_cast<s32>(r->a1));
    store(frame, static_cast<s32>(r->frame));
    return 1;
}

// This keeps growing after the ring is full. Use gpu_get_c0_count as the bound for record indices.
u64 gpu_get_c0_total(void) { return c0_history_count_fwd; }

u64 gpu_get_c0_count(void) {
    const u64 capacity = GPU_C0_HISTORY_SIZE;
    return c0_history_count_fwd < capacity ? c0_history_count_fwd : capacity;
}

int gpu_get_c0_history(int i, s32 *x, s32 *y, s32 *w, s32 *h, s32 *func, s32 *sp, s32 *s1, s32 *fw0, s32 *fw1,
                       s32 *reads) {
    const GpuC0HistoryRecord *r = c0_record(i);
    if (!r) return 0;
    store(x, static_cast<s32>(r->x));
    store(y, static_cast<s32>(r->y));
    store(w, static_cast<s32>(r->w));
    store(h, static_cast<s32>(r->h));
    store(func, static_cast<s32>(r->func));
    store(sp, static_cast<s32>(r->sp));
    store(s1, static_cast<s32>(r->s1));
    store(fw0, static_cast<s32>(r->first_results[0]));
    store(fw1, static_cast<s32>(r->first_results[1]));
    store(reads, r->results);
    return 1;
}

s32 gpu_get_c0_frame(int i) {
    const GpuC0HistoryRecord *r = c0_record(i);
    // An index out of range also gives 0, so check it against gpu_get_c0_count where frame 0 has
    // to be told apart.
    return r ? static_cast<s32>(r->frame) : 0;
}

void gpu_arm_shaded_quad_capture(void) {
    // The count is emptied before the switch goes on, so a new capture starts at record 0.
    sq_cap_count = 0;
    sq_cap_armed = 1;
}

u32 gpu_get_shaded_quad_capture(const GpuShadedQuadRecord **out) {
    // Disarming comes first, so that the records stay put while the caller reads them. The caller
    // gets a pointer into the shared buffer, not a copy, and the next arming starts the buffer
    // over.
    sq_cap_armed = 0;
    if (out) *out = sq_cap_buf;
    const u32 capacity = GPU_SQ_CAP_RECORDS;
    // The count is capped at the buffer's capacity, so a caller can loop up to it without a bound
    // of its own.
    return sq_cap_count < capacity ? sq_cap_count : capacity;
}

u32 gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }

// The hits come from the software renderer's triangle counter, not from the s_texcorr table that
// gpu_texture_correction_stats reads.
s32 gpu_texture_correction_hits(void) { return sw_perspective_triangle_count(); }

void gpu_texture_correction_stats(u64 *attempts, u64 *armed, u64 *off, u64 *no_source, u64 *no_depth) {
    store(attempts, s_texcorr[GPU_TEXCORR_ATTEMPTS]);
    store(armed, s_texcorr[GPU_TEXCORR_ARMED]);
    store(off, s_texcorr[GPU_TEXCORR_OFF]);
    store(no_source, s_texcorr[GPU_TEXCORR_NO_SOURCE]);
    store(no_depth, s_texcorr[GPU_TEXCORR_NO_DEPTH]);
}

int psx_mod_texture_banks_supported(void) {
    // The backend is tested first, so the OpenGL table is asked only while that renderer is in
    // use.
    return gr_backend() == GPU_RENDERER_OPENGL && g_gpu_gl.texture_banks_supported() ? 1 : 0;
}

void gpu_gp0_ring_set_frozen(int) {}
u64 gpu_gp0_ring_total(void) { return 0; }
u32 gpu_gp0_ring_capacity(void) { return 0; }
// Matches the words array of GpuGp0RingRecord, which holds 12.
u32 gpu_gp0_ring_max_words(void) { return 12; }
// Writes nothing to the caller's buffer; the 0 says that no records were stored.
u32 gpu_gp0_ring_dump_frame(s32, void *, u32) { return 0; }
void gpu_gp0_ring_frame_span(s32 *first, s32 *last) {
    store(first, 0);
    store(last, 0);
}
}
