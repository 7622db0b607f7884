// Frame timings of the GL present paths (see frame_perf.h). A frame's three timestamps (its
// start, the start of its swap, the end of the swap) are read once the GPU has passed them,
// never waited for; while four frames are still outstanding a new one is not measured.
#include "present/frame_perf.h"

#include <algorithm>
#include <cstring>

#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_api.h"
#include "gl/readback/gl_readback.h"
#include "gl/rthread/gl_rth.h"
#include "platform/clock.h"

namespace {

constexpr int kKept = 256;
constexpr int kPending = 4;

struct FrameSample {
    double total_ms, emu_cpu_ms, present_wall_ms, scene_gpu_ms, present_gpu_ms;
    u64 prims;
    bool wide;
};

struct PendingFrame {
    GLuint q[3];  // frame start, swap start, swap end
    double total_ms, emu_cpu_ms, present_wall_ms;
    u64 prims;
    bool wide;
};

int s_ok = -1;  // timestamp queries: -1 undecided, 0 none, 1 usable
GLuint s_queries[kPending + 1][3] = {};
PendingFrame s_pending[kPending];
u32 s_head = 0, s_tail = 0;  // pending frames, slot = counter % kPending
// The frame being drawn: its start query (the spare set) and start times.
int s_open = 0;
GLuint s_open_start = 0;
u64 s_frame_t0 = 0, s_swap_t0 = 0, s_prims0 = 0, s_prev_end = 0;
GLuint s_swap_q = 0;

FrameSample s_kept[kKept];
u64 s_kept_total = 0;

bool usable(void) {
    if (s_ok < 0) {
        s_ok = p_glGenQueries && p_glDeleteQueries && p_glQueryCounter && p_glGetQueryObjectiv && p_glGetQueryObjectui64v
                   ? 1
                   : 0;
        if (s_ok) {
            p_glGenQueries((kPending + 1) * 3, &s_queries[0][0]);
            // Pending slot i owns set i; the frame being drawn uses set kPending until it is queued.
        }
    }
    return s_ok == 1;
}

double ms(u64 ns) { return static_cast<double>(ns) / 1e6; }

void harvest(void) {
    while (s_tail != s_head) {
        PendingFrame &f = s_pending[s_tail % kPending];
        GLint ready = 0;
        p_glGetQueryObjectiv(f.q[2], GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) return;
        GLuint64 t[3] = {};
        for (int i = 0; i < 3; ++i) p_glGetQueryObjectui64v(f.q[i], GL_QUERY_RESULT, &t[i]);
        FrameSample &s = s_kept[s_kept_total % kKept];
        s.total_ms = f.total_ms;
        s.emu_cpu_ms = f.emu_cpu_ms;
        s.present_wall_ms = f.present_wall_ms;
        s.scene_gpu_ms = t[1] > t[0] ? ms(t[1] - t[0]) : 0.0;
        s.present_gpu_ms = t[2] > t[1] ? ms(t[2] - t[1]) : 0.0;
        s.prims = f.prims;
        s.wide = f.wide;
        ++s_kept_total;
        ++s_tail;
    }
}

// The query set free for the next frame: the one no pending frame holds.
GLuint *free_set(void) {
    for (int set = 0; set <= kPending; ++set) {
        bool held = false;
        for (u32 c = s_tail; c != s_head; ++c) held = held || s_pending[c % kPending].q[0] == s_queries[set][0];
        if (!held) return s_queries[set];
    }
    return nullptr;
}

void open_frame(u64 now) {
    s_open = 0;
    GLuint *set = free_set();
    if (!set) return;
    p_glQueryCounter(set[0], GL_TIMESTAMP);
    s_open_start = set[0];
    s_frame_t0 = now;
    s_prims0 = s_scene_prims;
    s_open = 1;
}

GLuint *set_of(GLuint start) {
    for (auto &set : s_queries)
        if (set[0] == start) return set;
    return nullptr;
}

}  // namespace

extern "C" {

void frame_perf_before_swap(void) {
    if (!usable()) return;
    const u64 now = platform_mono_ns();
    if (!s_open) {
        // The first frame, or one after a full queue: start measuring with the next.
        s_swap_q = 0;
        s_swap_t0 = now;
        return;
    }
    GLuint *set = set_of(s_open_start);
    s_swap_q = set ? set[1] : 0;
    if (s_swap_q) p_glQueryCounter(s_swap_q, GL_TIMESTAMP);
    s_swap_t0 = now;
}

void frame_perf_after_swap(int wide) {
    if (!usable()) return;
    const u64 now = platform_mono_ns();
    harvest();
    GLuint *set = s_open && s_swap_q ? set_of(s_open_start) : nullptr;
    if (set && s_head - s_tail < static_cast<u32>(kPending)) {
        p_glQueryCounter(set[2], GL_TIMESTAMP);
        PendingFrame &f = s_pending[s_head % kPending];
        std::memcpy(f.q, set, sizeof f.q);
        f.total_ms = s_prev_end ? ms(now - s_prev_end) : ms(now - s_frame_t0);
        f.emu_cpu_ms = ms(s_swap_t0 - s_frame_t0);
        f.present_wall_ms = ms(now - s_swap_t0);
        f.prims = s_scene_prims - s_prims0;
        f.wide = wide != 0;
        ++s_head;
    }
    s_prev_end = now;
    open_frame(now);
}

void frame_perf_reset(void) {
    // The query names belonged to the old context.
    s_ok = -1;
    std::memset(s_queries, 0, sizeof s_queries);
    s_head = s_tail = 0;
    s_open = 0;
    s_swap_q = 0;
    s_prev_end = 0;
    s_kept_total = 0;
}

int frame_perf_kept(void) { return static_cast<int>(std::min<u64>(s_kept_total, kKept)); }

// frame_class: -1 every frame, 1 frames from the native-wide surface, 0 the others.
int gl_renderer_perf_aggregate(int frame_class, void *record, size_t size) {
    gl_rth_acquire("perf_aggregate");
    if (!record || !size) return 0;
    std::memset(record, 0, size);
    if (s_ok == 1) harvest();
    GlFramePerfAggregate a{};
    const int kept = frame_perf_kept();
    for (int i = 0; i < kept; ++i) {
        const FrameSample &s = s_kept[i];
        if (frame_class >= 0 && s.wide != (frame_class == 1)) continue;
        ++a.samples;
        a.total_ms_avg += s.total_ms;
        a.total_ms_max = std::max(a.total_ms_max, s.total_ms);
        a.emu_cpu_ms_avg += s.emu_cpu_ms;
        a.present_wall_ms_avg += s.present_wall_ms;
        a.scene_gpu_ms_avg += s.scene_gpu_ms;
        a.scene_gpu_ms_max = std::max(a.scene_gpu_ms_max, s.scene_gpu_ms);
        a.present_gpu_ms_avg += s.present_gpu_ms;
        a.present_gpu_ms_max = std::max(a.present_gpu_ms_max, s.present_gpu_ms);
        a.prims_avg += static_cast<double>(s.prims);
    }
    if (a.samples) {
        const double n = a.samples;
        a.total_ms_avg /= n;
        a.emu_cpu_ms_avg /= n;
        a.present_wall_ms_avg /= n;
        a.scene_gpu_ms_avg /= n;
        a.present_gpu_ms_avg /= n;
        a.prims_avg /= n;
    }
    std::memcpy(record, &a, std::min(size, sizeof a));
    return a.samples;
}
}
