// Frame generation's capture and present planning, the render-thread executor's side. Every
// captured record is copied once into the frame log entry being written; buffers grow by
// doubling and are kept across frames. Refusals are not errors: each leaves a reason text and
// a counter for the status output.
#include "framegen/fg_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <vector>

#include "framegen/fg_gl_objects.h"
#include "framegen/fg_place.h"
#include "framegen/fg_replay.h"
#include "framegen/fg_settings.h"
#include "gl/backend/glb_state.h"
#include "framegen/fg_state.h"
#include "gpu/sw_renderer.h"
#include "gl/context/gl_api.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/wide/wide_surfaces.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"

extern "C" {
// Log slots in three roles, named by index below: s_fg_cur is being written, s_fg_older and
// s_fg_newer are the last two closed. Four slots let a running sequence keep its own pair, s_fg_pa
// and s_fg_pb, while one more entry is closed and the next is recorded.
FgLogEntry s_fg_l[4] = {};
s32 s_fg_cur = 2, s_fg_older = 0, s_fg_newer = 1;
// Known display rectangles, oldest first. s_fg_cur_buf indexes the one being drawn into and is -1
// before the first draw after a flip or reset, so removing a rectangle must also reset it.
FgBufRect s_fg_buf[4] = {};
s32 s_fg_nbuf = 0, s_fg_cur_buf = -1;
FgRawTri *s_fg_raw = nullptr;
s32 s_fg_nraw = 0, s_fg_rawcap = 0;
// Precise positions for the next triangle, as x, y pairs in 16.16 fixed point. They are used by
// one triangle and then dropped.
s32 s_fg_pc_valid = 0, s_fg_pc[6] = {};
u8 s_fg_src_valid = 0;
// Words 0 to 2 are the identifiers, 3 to 8 the screen x, y pairs, 9 to 20 the x, y, z, distance of
// each vertex.
s32 s_fg_src[21] = {};
u64 s_fg_src_seen = 0;
u8 s_fg_partial = 0;

u8 s_fg_have_last = 0;
s32 s_fg_last_dx = 0, s_fg_last_dy = 0, s_fg_vblanks = 0, s_fg_flip_vb = 1;
u64 s_fg_dups = 0, s_fg_flushed = 0;

s32 s_fg_reproject = 0, s_fg_force = 0;
double s_fg_guest_hz = 59.94, s_fg_refresh_hz = 0.0;  // no display rate until the host gives one
double s_fg_swap_ema = 0.0;
std::atomic<s32> s_fg_late{0};
FgPacer s_fg_pace = {};
std::atomic<const char *> s_fg_hold_reason{nullptr};
u64 s_fg_hold_until = 0, s_fg_last_gen_ns = 0;
u64 s_fg_resim_until = 0;

// State of one generated sequence: s_fg_n is how many frames were planned and s_fg_k the next one,
// starting at 1, so s_fg_k above s_fg_n means that none is left. While pending is set, log entries
// s_fg_pa and s_fg_pb must not be overwritten.
u8 s_fg_pending = 0;
s32 s_fg_n = 0, s_fg_k = 0, s_fg_pa = -1, s_fg_pb = -1;
u64 s_fg_t0 = 0, s_fg_flip_ns = 0, s_fg_step_ns = 0, s_fg_due = 0;
s32 s_fg_last_n = 0, s_fg_last_slots = 0;
double s_fg_fit_s = 0.0;
const char *s_fg_noplan_why = nullptr, *s_fg_reject_why = nullptr, *s_fg_hold_why = nullptr;
u64 s_fg_skipped_plan = 0, s_fg_np_brk = 0, s_fg_np_stale = 0, s_fg_np_held = 0, s_fg_np_room = 0,
    s_fg_rejected = 0, s_fg_ignored_late = 0, s_fg_ignored_bp = 0;
s32 s_fg_trip_behind = 0;

// Ring of four timer queries. s_fg_qh and s_fg_qt count up freely and are masked with 3 to give a
// slot; equal values mean an empty ring.
s32 s_fg_qok = -1;
u32 s_fg_q[4] = {};
u64 s_fg_q_cpu[4] = {};
u32 s_fg_qh = 0, s_fg_qt = 0;
FgCostModel s_fg_cost = {};
FgBreaker s_fg_brk = {};
FgCeiling s_fg_ceil = {};
double s_fg_cost_ema_pub = 0.0, s_fg_gen_gpu_ms = 0.0, s_fg_gen_cpu_ms = 0.0;
u64 s_fg_gen_cost_ns = 0, s_fg_gen_measured = 0;
std::atomic<s32> s_fg_gen_cost_seq{0};

FgCamFit s_fg_fit = {};
s32 s_fg_src_older = 0;
double s_fg_last_match_ms = 0.0;

// Two kept scenes used in turn. s_rp_ls_li names the log entry a scene belongs to, with -1 for an
// unusable one, and s_rp_ls_new is the latest complete one.
u32 s_rp_ls_fbo[2] = {}, s_rp_ls_tex[2] = {};
s32 s_rp_ls_w[2] = {}, s_rp_ls_h[2] = {}, s_rp_ls_S[2] = {}, s_rp_ls_li[2] = {-1, -1}, s_rp_ls_new = 0;
}

namespace {

// The 96-byte reason buffer of the present step.
char s_why[96];

// Seeds and widths of the appearance hash.
constexpr u32 kHashSeed = 2166136261u;

// Reads word i by memcpy, since a byte payload promises no alignment for a direct s32 read.
s32 arg(const u8 *p, int i) {
    s32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
// Here i counts doubles, not words: the words that follow 24 doubles start at byte 192, which is
// arg index 48.
double argd(const u8 *p, int i) {
    double v;
    std::memcpy(&v, p + 8 * i, 8);
    return v;
}

// Which records enter the frame log: drawing state, fills and draws, the draw area and offset,
// the native-wide targets, views and clears, the widescreen switches, depth records and the
// dither bit. Every op is named, so a new one must be placed on one side.
bool captured(u16 op) {
    // The switch has no default label on purpose of the naming rule above: a compiler can then
    // warn about an enumerator that is not handled.
    switch (static_cast<RtOp>(op)) {
    case RT_OP_SEMI:
    case RT_OP_MASK:
    case RT_OP_TEXWIN:
    case RT_OP_MODULATION:
    case RT_OP_PRECISE:
    case RT_OP_PERSPECTIVE:
    case RT_OP_FILL:
    case RT_OP_FLAT_TRI:
    case RT_OP_GOURAUD_TRI:
    case RT_OP_TEX_TRI:
    case RT_OP_SHADED_TEX_TRI:
    case RT_OP_FLAT_RECT:
    case RT_OP_TEX_RECT:
    case RT_OP_TEX_RECT_SCALED:
    case RT_OP_LINE:
    case RT_OP_SHADED_LINE:
    case RT_OP_DRAW_AREA:
    case RT_OP_DRAW_OFFSET:
    case RT_OP_WIDE_VIEW:
    case RT_OP_WIDE_TARGET:
    case RT_OP_WIDE_DISABLE:
    case RT_OP_WIDE_CLEAR:
    case RT_OP_WIDE_CLEAR_MARGINS:
    case RT_OP_PROJECTED:
    case RT_OP_WS_SWITCHES:
    case RT_OP_DEPTH:
    case RT_OP_DITHER: return true;
    // Copies, VRAM writes and uploads, presents, the frame boundary, the dynamic-resolution
    // step and the render side's own bookkeeping; the projection source is kept apart.
    case RT_OP_COPY:
    case RT_OP_VRAM_WRITE:
    case RT_OP_TRANSFER_IN:
    case RT_OP_WIDE_CONFIGURE:
    case RT_OP_WIDE_RECOVERY:
    case RT_OP_INTERP_SUSPEND:
    case RT_OP_PRESENT_VRAM:
    case RT_OP_PRESENT_WIDE:
    case RT_OP_FBO_PEEK:
    case RT_OP_NONE:
    case RT_OP_DYNRES:
    case RT_OP_FRAME:
    case RT_OP_FG_SOURCE:
    case RT_OP_HD_NOTE: return false;
    }
    return false;  // outside the numbering
}

// Empties the entry at s_fg_cur but keeps its buffers for reuse. The state is read here because
// the records that follow only hold changes made after this point. The raw triangles go too, as
// their indices refer to the records just dropped.
void restart_entry() {
    FgLogEntry &e = s_fg_l[s_fg_cur];
    e.used = 0;
    e.count = 0;
    e.valid = 0;
    fg_prims_reset(&e.prims);
    fg_state_read(&e.state);
    s_fg_nraw = 0;
    s_fg_pc_valid = 0;
    s_fg_src_valid = 0;
}

int find_buffer(s32 px, s32 py) {
    for (int b = 0; b < s_fg_nbuf; ++b) {
        const FgBufRect &r = s_fg_buf[b];
        if (r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h) return b;
    }
    return -1;
}

// Room for need elements, doubling from first and never past limit; false (nothing changed)
// when need lies past the limit or memory runs out. The doubling stops at the limit, so it
// cannot wrap.
template <typename T, typename N>
bool grow(T *&ptr, N need, N &cap, N first, N limit = static_cast<N>(std::numeric_limits<N>::max() / sizeof(T))) {
    if (need <= cap) return true;
    if (need > limit) return false;
    N c = cap ? cap : first;
    while (c < need) c = c > limit / 2 ? limit : c * 2;
    // The result goes to a separate pointer first, because a failed realloc leaves the old block
    // allocated and still owned by ptr.
    void *n = std::realloc(ptr, static_cast<size_t>(c) * sizeof(T));
    if (!n) return false;
    ptr = static_cast<T *>(n);
    cap = c;
    return true;
}

// Adds one record: op, flags and byte count in an 8-byte header, then the payload, zero padded to
// a multiple of 4. A 13-byte payload takes 16 + 8 = 24 bytes. Both buffers grow before anything is
// written, so a failure leaves used and count as they were.
bool append(u16 op, u16 flags, const u8 *payload, u32 bytes) {
    FgLogEntry &e = s_fg_l[s_fg_cur];
    const u64 padded = (u64{bytes} + 3u) & ~u64{3};
    if (!grow(e.bytes, e.used + padded + 8, e.cap, u64{1} << 20, u64{FG_LOG_BYTES_MAX})) return false;
    if (!grow(e.index, e.count + 1, e.index_cap, u32{8192})) return false;
    u8 *dst = e.bytes + e.used;
    std::memcpy(dst, &op, 2);
    std::memcpy(dst + 2, &flags, 2);
    std::memcpy(dst + 4, &bytes, 4);
    if (bytes) std::memcpy(dst + 8, payload, bytes);
    if (padded > bytes) std::memset(dst + 8 + bytes, 0, padded - bytes);
    e.index[e.count++] = static_cast<u32>(e.used);  // below the bound, which fits 32 bits
    e.used += padded + 8;
    return true;
}

// A triangle record (rt_op_is_triangle): its appearance hash and projection source.
void add_triangle(u16 op, const u8 *p) {
    FgRawTri t{};
    // The record was appended just before this call, so it is the last one. fg_rotate uses this
    // index to link the record to its primitive.
    t.index = static_cast<s32>(s_fg_l[s_fg_cur].count - 1);
    u32 key[8] = {};
    u32 n = 0;
    float vx[3], vy[3];
    // Both halves are cut to 16 bits, v in the upper one. The cast before the shift keeps a
    // negative v well defined.
    auto uv = [](s32 u, s32 v) { return static_cast<u32>(u & 0xFFFF) | static_cast<u32>(v) << 16; };
    switch (static_cast<RtOp>(op)) {
    case RT_OP_FLAT_TRI:
        for (int i = 0; i < 3; ++i) vx[i] = static_cast<float>(arg(p, 2 * i)), vy[i] = static_cast<float>(arg(p, 2 * i + 1));
        key[0] = RT_OP_FLAT_TRI;
        key[1] = static_cast<u32>(arg(p, 6));
        n = 2;
        break;
    case RT_OP_GOURAUD_TRI:
        for (int i = 0; i < 3; ++i) vx[i] = static_cast<float>(arg(p, 3 * i)), vy[i] = static_cast<float>(arg(p, 3 * i + 1));
        // Only the op enters the hash; the third word of each vertex is left out, so a change
        // there does not change the triangle's identity.
        key[0] = RT_OP_GOURAUD_TRI;
        n = 1;
        break;
    case RT_OP_TEX_TRI:
        for (int i = 0; i < 3; ++i) {
            vx[i] = static_cast<float>(arg(p, 4 * i));
            vy[i] = static_cast<float>(arg(p, 4 * i + 1));
            key[i] = uv(arg(p, 4 * i + 2), arg(p, 4 * i + 3));
        }
        key[3] = RT_OP_TEX_TRI;
        key[4] = static_cast<u32>(arg(p, 12));
        key[5] = static_cast<u32>(arg(p, 13));
        key[6] = static_cast<u32>(arg(p, 14));
        n = 7;
        break;
    case RT_OP_SHADED_TEX_TRI:
        for (int i = 0; i < 3; ++i) {
            vx[i] = static_cast<float>(arg(p, 5 * i));
            vy[i] = static_cast<float>(arg(p, 5 * i + 1));
            key[i] = uv(arg(p, 5 * i + 2), arg(p, 5 * i + 3));
        }
        key[3] = RT_OP_SHADED_TEX_TRI;
        // Words 15 to 18 follow three vertices of five words each. The fifth word of each vertex
        // stays out of the hash.
        for (int i = 0; i < 4; ++i) key[4 + i] = static_cast<u32>(arg(p, 15 + i));
        n = 8;
        break;
    case RT_OP_PROJECTED:  // three vertex records of eight doubles (x, y, w, u, v, r, g, b), then the words
        for (int i = 0; i < 3; ++i) {
            // Texture coordinates are doubles here and are hashed in sixteenths, rounded down:
            // 2.53 * 16 = 40.48 gives 40. Differences within one sixteenth step therefore leave
            // the hash unchanged.
            vx[i] = static_cast<float>(argd(p, 8 * i));
            vy[i] = static_cast<float>(argd(p, 8 * i + 1));
            key[i] = uv(static_cast<s32>(std::floor(argd(p, 8 * i + 3) * 16.0)),
                        static_cast<s32>(std::floor(argd(p, 8 * i + 4) * 16.0)));
        }
        key[3] = RT_OP_PROJECTED;
        for (int i = 0; i < 4; ++i) key[4 + i] = static_cast<u32>(arg(p, 48 + i));
        n = 8;
        break;
    // Not triangle records (the caller asks rt_op_is_triangle first); every op is named, so a new
    // triangle op cannot be dropped here unnoticed.
    case RT_OP_SEMI:
    case RT_OP_MASK:
    case RT_OP_TEXWIN:
    case RT_OP_MODULATION:
    case RT_OP_PRECISE:
    case RT_OP_PERSPECTIVE:
    case RT_OP_FILL:
    case RT_OP_COPY:
    case RT_OP_FLAT_RECT:
    case RT_OP_TEX_RECT:
    case RT_OP_TEX_RECT_SCALED:
    case RT_OP_LINE:
    case RT_OP_SHADED_LINE:
    case RT_OP_VRAM_WRITE:
    case RT_OP_TRANSFER_IN:
    case RT_OP_DRAW_AREA:
    case RT_OP_DRAW_OFFSET:
    case RT_OP_WIDE_CONFIGURE:
    case RT_OP_WIDE_VIEW:
    case RT_OP_WIDE_TARGET:
    case RT_OP_WIDE_DISABLE:
    case RT_OP_WIDE_CLEAR:
    case RT_OP_WIDE_CLEAR_MARGINS:
    case RT_OP_WIDE_RECOVERY:
    case RT_OP_INTERP_SUSPEND:
    case RT_OP_PRESENT_VRAM:
    case RT_OP_PRESENT_WIDE:
    case RT_OP_WS_SWITCHES:
    case RT_OP_FBO_PEEK:
    case RT_OP_NONE:
    case RT_OP_DYNRES:
    case RT_OP_FRAME:
    case RT_OP_FG_SOURCE:
    case RT_OP_DEPTH:
    case RT_OP_HD_NOTE:
    case RT_OP_DITHER:
        return;
    }
    // Precise positions replace the payload's before the source is matched: 98304 / 65536 gives
    // 1.5. They do not touch the hash, whose key holds no screen position, so a triangle that
    // moves between frames keeps its hash.
    if (s_fg_pc_valid) {
        for (int i = 0; i < 3; ++i) {
            vx[i] = static_cast<float>(s_fg_pc[2 * i]) / 65536.0f;
            vy[i] = static_cast<float>(s_fg_pc[2 * i + 1]) / 65536.0f;
        }
    }
    t.hash = fg_hash(kHashSeed, key, n);
    for (int i = 0; i < 3; ++i) {
        t.sx[i] = vx[i];
        t.sy[i] = vy[i];
    }
    // The stored source belongs to this triangle only if all three vertices lie within 1.5 pixels
    // of it in x and in y. Otherwise src and vert keep the zeros they were initialised with. A
    // vertex at 100.0 matches a source at 101 but not one at 102.
    bool matched = s_fg_src_valid != 0;
    for (int i = 0; i < 3 && matched; ++i)
        matched = std::fabs(vx[i] - static_cast<float>(s_fg_src[3 + 2 * i])) <= 1.5f &&
                  std::fabs(vy[i] - static_cast<float>(s_fg_src[3 + 2 * i + 1])) <= 1.5f;
    if (matched) {
        for (int i = 0; i < 3; ++i) {
            t.src[i] = static_cast<u32>(s_fg_src[i]);
            for (int k = 0; k < 4; ++k) t.vert[i][k] = static_cast<float>(s_fg_src[9 + 4 * i + k]);
        }
    }
    // The draw area is copied now because later records may change it before fg_rotate compares it
    // with the display rectangle.
    t.area[0] = s_area_x1;
    t.area[1] = s_area_y1;
    t.area[2] = s_area_x2;
    t.area[3] = s_area_y2;
    u32 cap = static_cast<u32>(s_fg_rawcap);
    // Without room the triangle takes no part in pairing, but its record stays in the log and its
    // map entry stays -1. The limit keeps the capacity within s32, the type it is stored in.
    if (!grow(s_fg_raw, static_cast<u32>(s_fg_nraw) + 1, cap, u32{4096}, u32{0x7FFFFFFF / sizeof(FgRawTri)})) return;
    s_fg_rawcap = static_cast<s32>(cap);
    s_fg_raw[s_fg_nraw++] = t;
}

// The op-38 payload as recorded: three identifiers, six screen coordinates, the view-space
// x, y, z of the three vertices and their three projection distances. Kept as identifiers,
// screen coordinates and one four-value record (x, y, z, distance) per vertex.
void store_source(const u8 *p, u32 bytes) {
    // 21 words are needed; a shorter payload changes nothing.
    if (bytes < 84) return;
    for (int i = 0; i < 9; ++i) s_fg_src[i] = arg(p, i);
    for (int v = 0; v < 3; ++v) {
        // Moves each distance from the end of the payload to its vertex: for v = 1, words 12, 13,
        // 14 and 19 land in 13, 14, 15 and 16.
        for (int k = 0; k < 3; ++k) s_fg_src[9 + 4 * v + k] = arg(p, 9 + 3 * v + k);
        s_fg_src[9 + 4 * v + 3] = arg(p, 18 + v);
    }
    s_fg_src_valid = 1;
    ++s_fg_src_seen;
}


// Camera fit scratch and the real present's payload copy: grown, never shrunk.
std::vector<FgVertexPlace> s_fg_verts;
std::vector<u8> s_fg_real_p;

// Uses the vector's size as its capacity, so size() may exceed what the last caller asked for.
// When memory runs out the vector keeps its old contents. A successful growth can move the data
// and invalidate pointers to it.
template <typename V>
bool grow_vec(V &v, size_t n) {
    if (v.size() >= n) return true;
    try {
        v.resize(std::max(n, v.size() * 2));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Harvests frame generation's timer queries that have finished, in order, never waiting.
void harvest_costs() {
    // The tail stops at the first unfinished query, so costs reach the model in the order the
    // queries were issued. s_fg_fit_s must already be set for the current flip, because it is
    // handed on with each sample.
    if (s_fg_qok <= 0 || !p_glGetQueryObjectui64v) return;
    while (s_fg_qt != s_fg_qh) {
        const u32 slot = s_fg_qt & 3;
        GLuint64 ready = 0;
        p_glGetQueryObjectui64v(s_fg_q[slot], GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) return;
        GLuint64 gpu = 0;
        p_glGetQueryObjectui64v(s_fg_q[slot], GL_QUERY_RESULT, &gpu);
        const u64 cpu = s_fg_q_cpu[slot];
        // The larger of the two times counts, not their sum: 3 ms on the GPU and 1 ms on the CPU
        // give a cost of 3 ms.
        const u64 cost = std::max<u64>(gpu, cpu);
        FgCostModel *m = fg_cost_model();
        fg_cost_add(m, static_cast<double>(cost) * 1e-9, s_fg_fit_s);
        s_fg_cost_ema_pub = m->cost;
        fg_cost_publish(cost);
        s_fg_gen_gpu_ms = static_cast<double>(gpu) * 1e-6;
        s_fg_gen_cpu_ms = static_cast<double>(cpu) * 1e-6;
        ++s_fg_qt;
    }
}

// The fitted view with the most distinct sources.
const FgCamView *widest_view(const FgCamFit &f) {
    // Ties keep the earlier view, and a fit without views gives null.
    const FgCamView *best = nullptr;
    for (u32 i = 0; i < f.views && i < FG_CAM_MAX_VIEWS; ++i)
        if (!best || f.view[i].sources > best->sources) best = &f.view[i];
    return best;
}

// Fits the camera between the pair and places it for the first generated frame. False when no
// plan can follow (scratch that cannot grow, or a refused fit without force; counted).
bool fit_camera(int n) {
    const FgLogEntry &od = s_fg_l[s_fg_older];
    const FgLogEntry &nw = s_fg_l[s_fg_newer];
    // Sized for the longer list, since the fit may run in either direction and writes three states
    // per primitive of its second list.
    if (!grow_vec(s_fg_verts, 3 * static_cast<size_t>(std::max(od.prims.count, nw.prims.count)))) return false;
    FgCamParams par;
    fg_cam_defaults(&par);
    if (s_fg_reproject) {
        par.min_inlier_share = 0.3f;
        par.accept_partial = 1;
        par.hold_small_views = 1;
    }
    const u64 t0 = rt_now_ns();
    const FgLogEntry *src = &nw;
    s_fg_src_older = 0;
    if (s_fg_reproject) {
        fg_cam_fit(&od.prims, &nw.prims, &par, &s_fg_fit, s_fg_verts.data());
    } else {
        // The fit is first tried backwards, from newer to older, so the states describe the older
        // list's vertices. A positive z translation means that points lie deeper in the older
        // frame, and that list then becomes the source. Otherwise the forward fit overwrites both
        // the fit and the states, so src and s_fg_src_older must always agree with the last fit
        // made.
        const FgCamView *v = nullptr;
        if (fg_cam_fit(&nw.prims, &od.prims, &par, &s_fg_fit, s_fg_verts.data()))
            v = widest_view(s_fg_fit);
        if (v && v->translation[2] > 0.0) {
            src = &od;
            s_fg_src_older = 1;
        } else {
            fg_cam_fit(&od.prims, &nw.prims, &par, &s_fg_fit, s_fg_verts.data());
        }
    }
    if (nw.wide) {
        for (u32 i = 0; i < s_fg_fit.views && i < FG_CAM_MAX_VIEWS; ++i) {
            // A view spanning the full display width also covers the side margins of a wide frame.
            // With width 320 and margin 53, an area from 0 to 319 becomes -53 to 372; narrower
            // views keep their area. This must precede placement, which receives the fit.
            float *a = s_fg_fit.view[i].area;
            if (a[0] <= 0.0f && a[2] >= static_cast<float>(nw.w - 1)) {
                a[0] -= static_cast<float>(nw.wide_margin);
                a[2] += static_cast<float>(nw.wide_margin);
            }
        }
    }
    s_fg_last_match_ms = static_cast<double>(rt_now_ns() - t0) * 1e-6;
    if (s_fg_fit.ok) {
        float *px = fg_positions_x(src->prims.count), *py = fg_positions_y(src->prims.count);
        // The first of n generated frames lies at 1 / (n + 1) of the way between the real ones: a
        // half for n = 1, a third for n = 2.
        if (px && py) fg_cam_place(&src->prims, &s_fg_fit, s_fg_verts.data(), 1.0 / (n + 1), px, py, nullptr);
        if (s_fg_fit.clamped) {
            s_fg_fit.ok = 0;
            s_fg_fit.reason = "camera passes through geometry";
        }
    }
    // With force set a failed fit still goes on, so later steps cannot take s_fg_fit.ok for
    // granted.
    if (s_fg_fit.ok || s_fg_force) return true;
    ++s_fg_rejected;
    s_fg_reject_why = s_fg_fit.reason ? s_fg_fit.reason : "";
    return false;
}

// Keeps a copy for the real present that ends the sequence, after the caller's payload may be
// gone. Asking for at least one byte gives a valid pointer even for an empty payload. The pointer
// holds until the next call.
bool keep_payload(const u8 *payload, u32 bytes) {
    if (!grow_vec(s_fg_real_p, std::max<u32>(bytes, 1))) return false;
    if (bytes) std::memcpy(s_fg_real_p.data(), payload, bytes);
    s_fg_real_payload = s_fg_real_p.data();
    s_fg_real_payload_bytes = bytes;
    return true;
}

// Copies the newest real scene into the slot that is not the latest. The slot is marked -1 first
// and published last, so each early return leaves the previous scene as the latest and this slot
// unusable.
void keep_last_scene() {
    if (!s_fg_reproject || !s_fg_on || !s_raster_ok || !s_hr_fbo) return;
    const FgLogEntry &nw = s_fg_l[s_fg_newer];
    const int slot = s_rp_ls_new ^ 1;
    s_rp_ls_li[slot] = -1;
    const int S = s_hr_scale;
    // A native-wide frame is kept over the whole wide width of its surface.
    int wide_slot = -1;
    for (int i = 0; i < glw::kSlots && glw::g_wide_w > 0 && wide_slot < 0; ++i)
        if (glw::s_wide_fbo[i] && glw::s_wide_base[i] == nw.x) wide_slot = i;
    const GLuint from = wide_slot >= 0 ? glw::s_wide_fbo[wide_slot] : s_hr_fbo;
    const int sx = wide_slot >= 0 ? 0 : nw.x * S;
    const int y0 = std::max(nw.y, 0), y1 = std::min(nw.y + nw.h, 512);
    const int w = (wide_slot >= 0 ? glw::g_wide_w : nw.w) * S, h = (y1 - y0) * S;
    if (w <= 0 || h <= 0) return;
    if (!s_rp_ls_fbo[slot] || s_rp_ls_w[slot] != w || s_rp_ls_h[slot] != h) {
        if (s_rp_ls_fbo[slot]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[slot]);
        if (s_rp_ls_tex[slot]) glDeleteTextures(1, &s_rp_ls_tex[slot]);
        s_rp_ls_fbo[slot] = s_rp_ls_tex[slot] = 0;
        s_rp_ls_w[slot] = s_rp_ls_h[slot] = 0;
        fg_cost_cold(fg_cost_model(), 3);
        s_rp_ls_tex[slot] = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        GLuint fbo = 0;
        if (!make_fbo(&fbo, s_rp_ls_tex[slot], 0)) {  // reported by make_fbo
            p_glDeleteFramebuffers(1, &fbo);
            glDeleteTextures(1, &s_rp_ls_tex[slot]);
            s_rp_ls_tex[slot] = 0;
            return;
        }
        s_rp_ls_fbo[slot] = fbo;
        s_rp_ls_w[slot] = w;
        s_rp_ls_h[slot] = h;
    }
    // Batched draws have to reach the framebuffer before the blit reads it, or the copy would miss
    // them.
    coherence_flush_batches(GL_SITE_FG_CAPTURE);
    fg_blit2(from, s_rp_ls_fbo[slot], sx, y0 * S, 0, 0, w, h);
    // Width without both margins: 426 - 2 * 53 = 320. Under the conditions below, this middle part
    // is taken from s_hr_fbo and laid over the wide copy.
    const int centre = glw::g_wide_w - 2 * glw::g_wide_off;
    if (wide_slot >= 0 && glw::s_wide_fast && glw::s_rths_vp_w <= 0 && !glw::s_rths_bg_full && !glw::view_enabled &&
        centre > 0) {
        if (s_hiw) return;  // the centre lives in window tiles: the capture is not usable
        fg_blit2(s_hr_fbo, s_rp_ls_fbo[slot], nw.x * S, y0 * S, glw::g_wide_off * S, 0, centre * S, h);
    }
    s_rp_ls_S[slot] = S;
    s_rp_ls_li[slot] = s_fg_newer;
    s_rp_ls_new = slot;
}

// The lowest slot none of the given ones uses.
s32 free_slot(std::initializer_list<s32> used) {
    // Unset indices of -1 match no slot and do no harm. The result is -1 when all four are taken,
    // which the caller must handle.
    for (s32 i = 0; i < 4; ++i)
        if (std::find(used.begin(), used.end(), i) == used.end()) return i;
    return -1;
}

// Ends a running sequence early by presenting its real frame. It counts as flushed only if
// generated frames were still to come.
void end_pending() {
    if (!s_fg_pending) return;
    if (s_fg_k <= s_fg_n) ++s_fg_flushed;
    fg_present_real();
}

// Sets up the breaker only when the method changes; doing so at every call would wipe the trips it
// has gathered. Call it before the breaker is tripped or asked.
void breaker_for_method() {
    const s32 m = s_fg_reproject ? 2 : 1;
    if (s_fg_brk_method == m) return;
    if (s_fg_reproject)
        fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
    else
        fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
    s_fg_brk_method = m;
}

// Counts one cause per skipped plan, the first that applies in the order breaker, stale, held;
// what remains is counted as lack of room.
void not_planned(bool open, bool stale, bool held) {
    ++s_fg_skipped_plan;
    if (!open)
        ++s_fg_np_brk;
    else if (stale)
        ++s_fg_np_stale;
    else if (held)
        ++s_fg_np_held;
    else
        ++s_fg_np_room;
    s_fg_last_n = 0;
}

}  // namespace

extern "C" {

u64 s_fg_bp_seen = 0;

// Publishes one measured generated-frame cost under the sequence counter.
void fg_cost_publish(u64 cost_ns) {
    // The counter is odd while the two totals change. A reader that finds the same even value
    // before and after its reads has a cost and a count that belong together.
    s_fg_gen_cost_seq.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_ref<u64>(s_fg_gen_cost_ns).fetch_add(cost_ns, std::memory_order_acq_rel);
    std::atomic_ref<u64>(s_fg_gen_measured).fetch_add(1, std::memory_order_acq_rel);
    s_fg_gen_cost_seq.fetch_add(1, std::memory_order_acq_rel);
}


// The count is the size of the scratch, which can exceed the vertices of the last fit. Take the
// number in use from the source list.
FgVertexPlace *fg_fit_states(u32 *count) {
    if (count) *count = static_cast<u32>(s_fg_verts.size());
    return s_fg_verts.empty() ? nullptr : s_fg_verts.data();
}
const u8 *s_fg_real_payload = nullptr;
u32 s_fg_real_payload_bytes = 0;

// Drops all recorded frames but keeps the known display rectangles, so recording resumes at the
// next draw into one of them.
void fg_capture_reset(void) {
    for (FgLogEntry &e : s_fg_l) e.valid = 0;
    s_fg_have_last = 0;
    s_fg_partial = 0;
    s_fg_broken = 0;
    s_fg_cur_buf = -1;
    restart_entry();
}

void fg_capture_record(u16 op, u16 flags, const u8 *p, u32 bytes) {
    if (op == RT_OP_FG_SOURCE) {
        store_source(p, bytes);
        return;
    }
    if (!captured(op)) return;
    const bool line = op == RT_OP_LINE || op == RT_OP_SHADED_LINE;
    // Only drawing decides which buffer is being recorded. A fill carries its own position; the
    // rest are located by the top left corner of the draw area. A change of buffer is handled
    // before the append, so that this draw becomes part of the new entry. Drawing outside all
    // known buffers stays in the current one.
    if (op == RT_OP_FILL || rt_op_is_triangle(op) || rt_op_is_rect(op) || line) {
        const s32 px = op == RT_OP_FILL ? arg(p, 0) : s_area_x1;
        const s32 py = op == RT_OP_FILL ? arg(p, 1) : s_area_y1;
        const int b = find_buffer(px, py);
        if (b >= 0 && b != s_fg_cur_buf) {
            // With no buffer assigned, what was recorded so far belongs to no frame and is
            // dropped. Otherwise the entry is a finished frame and gets closed.
            if (s_fg_cur_buf < 0) {
                restart_entry();
                s_fg_partial = 0;
            } else {
                fg_rotate();
            }
            s_fg_cur_buf = b;
        }
    }
    if (!append(op, flags, p, bytes)) {
        s_fg_partial = 1;  // the entry misses a record: not a source once it closes
        return;
    }
    if (op == RT_OP_PRECISE) {
        s_fg_pc_valid = arg(p, 0) != 0;
        if (s_fg_pc_valid)
            for (int i = 0; i < 6; ++i) s_fg_pc[i] = arg(p, 1 + i);
    }
    if (rt_op_is_triangle(op)) {
        add_triangle(op, p);
        s_fg_pc_valid = 0;
        s_fg_src_valid = 0;
    }
}

// Tells whether a slowdown may be blamed on frame generation: a frame was generated within the
// last 500 ms and no resimulation period is running. A last time of 0 means that none was
// generated yet.
bool fg_late_window(u64 now) {
    const u64 resim_until = std::atomic_ref<u64>(s_fg_resim_until).load(std::memory_order_relaxed);
    return s_fg_last_gen_ns && now - s_fg_last_gen_ns < 500000000ull && now >= resim_until;
}

void fg_note_swap(double seconds) {
    static bool seen = false;
    // Moving average in which the first sample counts in full. An average of 4 ms and a new swap
    // of 14 ms give 5 ms.
    const double avg = seen ? 0.9 * s_fg_swap_ema + 0.1 * seconds : seconds;
    seen = true;
    ++s_fg_swaps;
    std::atomic_ref<double>(s_fg_swap_ema).exchange(avg, std::memory_order_relaxed);
}


// Closes the current entry, builds its primitive list and picks a free slot to record into. An
// entry that fails on the way still becomes the newer one, but invalid, so no plan is made from
// it.
void fg_rotate(void) {
    const s32 c = s_fg_cur;
    FgLogEntry &e = s_fg_l[c];
    e.valid = 1;
    if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf) {
        const FgBufRect &r = s_fg_buf[s_fg_cur_buf];
        e.x = r.x;
        e.y = r.y;
        e.w = r.w;
        e.h = r.h;
    }
    e.wide_w = glw::g_wide_w;
    e.wide_margin = glw::g_wide_off;
    e.scale = s_hr_scale;
    fg_prims_reset(&e.prims);
    const u32 cnt = e.count;
    // Maps each record to its primitive, or to -1 when it has none. At least one element is
    // requested so that an empty entry also gets a buffer.
    if (!grow(e.map, std::max<u32>(cnt, 1), e.map_cap, u32{1024})) {
        e.valid = 0;
    } else {
        std::fill(e.map, e.map + cnt, -1);
        // The primitives of the triangles whose draw area overlaps the display rectangle.
        for (s32 i = 0; i < s_fg_nraw; ++i) {
            const FgRawTri &t = s_fg_raw[i];
            // The draw area's right and bottom edges are inclusive, the display's exclusive. For a
            // display at x 0 of width 320, an area starting at 320 is out while one ending at 0 is
            // in.
            if (!(t.area[2] >= e.x && t.area[0] < e.x + e.w && t.area[3] >= e.y && t.area[1] < e.y + e.h)) continue;
            FgPrim p{};
            p.draw_index = static_cast<u32>(t.index);
            const s32 rel[4] = {t.area[0] - e.x, t.area[1] - e.y, t.area[2] - e.x, t.area[3] - e.y};
            u32 words[4];
            std::memcpy(words, rel, sizeof words);
            p.key = fg_hash(t.hash, words, 4);
            p.view = fg_hash(FG_VIEW_SEED, words, 4);
            for (int k = 0; k < 4; ++k) p.area[k] = static_cast<float>(rel[k]);
            for (int v = 0; v < 3; ++v) {
                p.src[v] = t.src[v];
                p.sx[v] = t.sx[v] - static_cast<float>(e.x);
                p.sy[v] = t.sy[v] - static_cast<float>(e.y);
                for (int k = 0; k < 3; ++k) p.pos[v][k] = t.vert[v][k];
                p.h[v] = t.vert[v][3];
            }
            if (!fg_prims_add(&e.prims, &p)) {
                e.valid = 0;
                break;
            }
            if (t.index >= 0 && static_cast<u32>(t.index) < cnt) e.map[t.index] = static_cast<s32>(e.prims.count - 1);
        }
    }
    if (s_fg_partial) {
        e.valid = 0;
        s_fg_partial = 0;
    }
    s_fg_older = s_fg_newer;
    s_fg_newer = c;
    s32 next;
    if (s_fg_pending) {
        // The running sequence still reads its pair. After its start on slots 0 and 1, closing 2
        // leaves slot 3 free; closing 3 as well takes all four, so the sequence is ended and its
        // slots are released.
        next = free_slot({s_fg_older, s_fg_newer, s_fg_pa, s_fg_pb});
        if (next < 0) {
            end_pending();
            next = free_slot({s_fg_older, s_fg_newer});
        }
    } else {
        next = free_slot({s_fg_older, s_fg_newer});
    }
    s_fg_cur = next;
    // Must follow the change of s_fg_cur, since it clears the entry that index names.
    restart_entry();
}

void fg_trip(const char *reason) {
    breaker_for_method();
    if (reason && !std::strcmp(reason, "guest late")) ++s_fg_trips_late;
    if (reason && !std::strcmp(reason, "queue backed up")) ++s_fg_trips_bp;
    const double now = static_cast<double>(fg_clock()) * 1e-9;
    fg_breaker_trip(&s_fg_brk, now, reason);
    // The ceiling is told the frame count that caused the trouble: that of the running sequence,
    // or else of the last plan.
    fg_ceiling_trip(fg_ceiling_model(), s_fg_pending ? s_fg_n : s_fg_last_n, now);
}

// Handles one present: tracks display buffers and flips, closes the drawn entry, judges load, then
// plans and starts a sequence. Returns 1 when this present is dealt with and 0 when it is left to
// the caller.
int fg_capture_present(u16 op, const u8 *payload, u32 bytes, int stale, void (*real_present)(u16, const u8 *)) {
    const u64 began = fg_clock();
    s32 a[8] = {};
    if (bytes >= RTH_PRESENT_ARGC) std::memcpy(a, payload + RTH_PRESENT_ARGS, sizeof a);
    FgBufRect key{a[0], a[1], a[2], a[3]};
    if (op == RT_OP_PRESENT_WIDE) {
        const s32 ww = glw::g_wide_w - 2 * glw::g_wide_off;
        // A wide present carries no width; it is the wide width without its margins, or 320 if
        // that is not positive.
        key = FgBufRect{a[0], a[1], ww > 0 ? ww : 320, a[2]};
    }
    // After a break the closed entries no longer count, and the one being recorded is marked
    // partial so that it is closed as invalid.
    if (s_fg_broken) {
        s_fg_broken = 0;
        for (int i = 0; i < 4; ++i)
            if (i != s_fg_cur) s_fg_l[i].valid = 0;
        s_fg_have_last = 0;
        s_fg_partial = 1;
    }
    // Display buffers.
    bool known = false;
    for (int b = 0; b < s_fg_nbuf && !known; ++b) {
        const FgBufRect &r = s_fg_buf[b];
        known = r.x == key.x && r.y == key.y && r.w == key.w && r.h == key.h;
    }
    // Same origin but another size means that the display mode changed, so the rectangle is
    // replaced rather than added.
    for (int b = 0; b < s_fg_nbuf && !known; ++b) {
        FgBufRect &r = s_fg_buf[b];
        if (r.x == key.x && r.y == key.y) {
            r = key;
            known = true;
        }
    }
    if (!known) {
        if (s_fg_nbuf == 4) {
            // Drops the oldest rectangle. The others move down one index, which would make
            // s_fg_cur_buf point at the wrong one, hence the reset.
            std::memmove(s_fg_buf, s_fg_buf + 1, 3 * sizeof(FgBufRect));
            s_fg_nbuf = 3;
            s_fg_cur_buf = -1;
        }
        s_fg_buf[s_fg_nbuf++] = key;
    }
    // Flips.
    ++s_fg_vblanks;
    // A present of the same origin is a repeat of the frame on display, not a flip.
    if (s_fg_have_last && key.x == s_fg_last_dx && key.y == s_fg_last_dy) {
        ++s_fg_dups;
        return s_fg_pending ? 1 : 0;  // the generated sequence covers this vblank
    }
    end_pending();
    ++s_fg_flips;
    // Display periods per real frame, capped at 4 so that a long pause does not count as one very
    // long frame.
    s_fg_flip_vb = s_fg_have_last ? std::min(s_fg_vblanks, 4) : 1;
    s_fg_vblanks = 0;
    s_fg_have_last = 1;
    s_fg_last_dx = key.x;
    s_fg_last_dy = key.y;
    if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf && s_fg_buf[s_fg_cur_buf].x == key.x &&
        s_fg_buf[s_fg_cur_buf].y == key.y) {
        fg_rotate();
        s_fg_cur_buf = -1;
    }
    // Pair.
    FgLogEntry &nw = s_fg_l[s_fg_newer];
    // An invalid newer entry passes here so that the checks below name that as the reason.
    const bool pair = !nw.valid || (nw.x == key.x && nw.y == key.y);
    if (pair) {
        nw.wide = op == RT_OP_PRESENT_WIDE;
        nw.arg[0] = op == RT_OP_PRESENT_VRAM ? a[4] : a[3];
        nw.arg[1] = op == RT_OP_PRESENT_VRAM ? a[5] : 0;
    }
    const u64 now = fg_clock();
    const bool recent = fg_late_window(now);
    // The exchange clears the flag, so one report causes at most one trip. With reprojection it is
    // also ignored while a generated frame costs the CPU under 3 ms.
    if (s_fg_late.exchange(0)) {
        if (recent && !(s_fg_reproject && s_fg_gen_cpu_ms < 3.0))
            fg_trip("guest late");
        else
            ++s_fg_ignored_late;
    }
    if (const char *h = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = h;
    const double hz = s_fg_guest_hz > 1.0 ? s_fg_guest_hz : 59.94;
    const u64 bp_events = rt_backpressure_events();
    {
        static u64 last_wait = 0;
        RtStats st;
        rt_get_stats(&st);
        const u64 wait = st.frames_ahead_wait_ns + st.ring_full_wait_ns;
        // Waiting time added since the last flip; the min yields 0 if the totals went backwards.
        // At 59.94 Hz and two periods per frame, a trip needs more than 0.25 * 2 / 59.94 s, about
        // 8.3 ms.
        const double grew = static_cast<double>(wait - std::min(wait, last_wait)) * 1e-9;
        last_wait = wait;
        if (grew > 0.25 * s_fg_flip_vb / hz) {
            if (recent)
                fg_trip("queue backed up");
            else
                ++s_fg_ignored_bp;
        } else if (grew > 0.0) {
            ++s_fg_ignored_bp;
        }
    }
    const double now_s = static_cast<double>(now) * 1e-9;
    FgCeiling *ceiling = fg_ceiling_model();
    const bool behind = recent && stale;
    if (behind) {
        ++s_fg_trip_behind;
        fg_ceiling_trip(ceiling, s_fg_pending ? s_fg_n : s_fg_last_n, now_s);
    }
    breaker_for_method();
    const double frame_s = s_fg_flip_vb / hz;
    s_fg_last_slots = fg_slots(frame_s, s_fg_refresh_hz);
    const double real_cost = s_fg_flip_vb * s_fg_real_ema + s_fg_swap_ema;
    // Time left for generated work within 85 percent of a frame. For a frame of 33.4 ms, 3 ms per
    // period over two periods and a 1 ms swap, that is 28.4 - 7 - 1 = 20.4 ms.
    s_fg_fit_s = 0.85 * frame_s - real_cost - s_fg_swap_ema;
    harvest_costs();
    // Why no pair of entries can be used.
    const FgLogEntry &od = s_fg_l[s_fg_older];
    const char *why = nullptr;
    if (!pair) {
        why = "newer list is another buffer";
    } else if (!od.valid) {
        why = "older list invalid";
    } else if (!nw.valid) {
        why = "newer list invalid";
    } else if (od.w != nw.w || od.h != nw.h) {
        // Written to a static buffer because s_fg_noplan_why keeps the pointer after this call
        // returns.
        std::snprintf(s_why, sizeof s_why, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", od.w, od.h, od.x, od.y,
                      nw.w, nw.h, nw.x, nw.y);
        why = s_why;
    } else if (od.wide_w != nw.wide_w) {
        why = "wide width changed";
    } else if (od.scale <= 0) {
        why = "no scale";
    }
    s_fg_noplan_why = why ? why : "";
    if (why) {
        s_fg_last_n = 0;
        return 0;
    }
    if (!s_hiw) fg_surfaces_ensure(nw.wide);
    int n;
    if (s_fg_force) {
        // Force bypasses the breaker, the hold and the cost estimate, and plans at least one frame
        // even without a known display rate.
        n = std::max(s_fg_last_slots, 2) - 1;
    } else {
        const bool held = now < s_fg_hold_until;
        const bool open = fg_breaker_open(&s_fg_brk, now_s) != 0;
        n = 0;
        if (!held && !stale && !behind && open) {
            const double est = fg_cost_estimate(fg_cost_model(), now_s, s_fg_fit_s);
            if (est > 0.0) s_fg_cost_ema_pub = est;
            const double gen = est > 0.0 ? est + s_fg_swap_ema : 0.0;
            n = fg_plan(frame_s, fg_plan_hz(frame_s, s_fg_refresh_hz), real_cost, gen, 0.85,
                        fg_ceiling_get(ceiling, now_s));
        }
        if (n <= 0) {
            not_planned(open, stale || behind, held);
            return 0;
        }
    }
    s_fg_last_n = n;
    if (!fit_camera(n)) return 0;
    if (!keep_payload(payload, bytes)) return 0;
    // The flag is cleared first so that it reports on this present alone; s_fg_capture_real is set
    // only while the real present runs.
    s_fg_real_kept = 0;
    s_fg_capture_real = 1;
    real_present(op, payload);
    s_fg_capture_real = 0;
    if (!s_fg_real_kept) {
        // The held framebuffer could not be made: the present path reported it and showed the
        // real frame itself. The plan was made (it counts as planned, not as refused), but no
        // sequence follows: its frames lie between the previous real frame and the one already
        // on screen, and shown now they would step the picture back.
        return 1;
    }
    keep_last_scene();
    // From here on fg_rotate keeps these two slots out of reuse. All fields of the sequence are
    // filled in before pending is set and the first tick runs.
    s_fg_pa = s_fg_older;
    s_fg_pb = s_fg_newer;
    s_fg_n = n;
    s_fg_k = 1;
    // Timing starts at entry to this function, so the time spent on fitting does not push the
    // schedule back.
    s_fg_t0 = began;
    s_fg_flip_ns = static_cast<u64>(frame_s * 1e9);
    s_fg_step_ns = static_cast<u64>(fg_step_s(frame_s, s_fg_refresh_hz, n) * 1e9);
    // A due time within one step of the start is kept, which carries the rhythm over from the
    // sequence before. With a 16.7 ms step, 5 ms after the start is kept, while 20 ms after it is
    // replaced by the start.
    if (!(s_fg_due >= s_fg_t0 && s_fg_due <= s_fg_t0 + s_fg_step_ns)) s_fg_due = s_fg_t0;
    s_fg_pending = 1;
    s_fg_bp_seen = bp_events;
    const u64 next = fg_tick(nullptr, fg_clock());
    if (next) rt_tick_at(next);
    return 1;
}
}
