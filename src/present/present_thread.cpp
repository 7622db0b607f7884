// The present thread. One lock and one condition variable guard every shared field and carry
// every wait in both directions; each state change wakes all. Slots go free -> current (the
// renderer draws into it) -> queued (swapped, fenced) -> presenting -> free. GPU ordering
// between the two contexts is by fences only: the render fence makes the present context wait
// for the slot's drawing, the present-done fence makes the render context wait before it draws
// into a slot that was still being read.
#include "present/present_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "framegen/fg_capture.h"
#include "framegen/fg_gl_objects.h"
#include "gl/batch/gl_batch.h"
#include "gl/context/gl_api.h"
#include "gl/dynres/dynres.h"
#include "gl/renderer/gl_state.h"
#include "gl/renderer/renderer_internal.h"
#include "platform/host_clock.h"
#include "platform/thread.h"
#include "present/render_thread.h"

namespace {

enum : s32 { SLOT_FREE = 0, SLOT_CURRENT = 1, SLOT_QUEUED = 2, SLOT_PRESENTING = 3 };

// The steady clock cannot step back, so the unsigned differences taken from it do not wrap.
u64 now_ns() {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// State shared by the renderer and the present thread. Both change slot states, fences, queue and
// statistics under the lock; running and current are atomic so that pt_running and pt_current can
// read them without it.
struct PresentThread {
    PtStartDesc desc{};
    std::mutex lock;
    std::condition_variable cv;
    std::thread thread;
    std::atomic<s32> running{0};
    s32 stop = 0, ready = 0, ok = 0;
    s32 state[4] = {};
    u64 render_fence[4] = {};
    u64 done_fence[4] = {};
    // Ring of slot numbers, oldest at head. A slot is queued at most once and there are at most 4,
    // so it cannot overflow. With head 3 and count 2, the entries sit at 3 and 0 and the next goes
    // to 1.
    s32 queue[4] = {};
    s32 head = 0, count = 0;
    std::atomic<s32> current{-1};
    PtStats stats{};
    bool started_once = false;
};
PresentThread s_pt;

// Body of the present thread. It takes the context, reports the result to the waiting pt_start,
// then shows queued slots in order until it is told to stop. If the context fails, only thread_end
// runs, as there is no context to release.
void present_main() {
    PresentThread &t = s_pt;
    const int ok = t.desc.ctx(t.desc.arg, 1);
    std::unique_lock<std::mutex> l(t.lock);
    t.ready = 1;
    t.ok = ok ? 1 : 0;
    t.cv.notify_all();
    if (!ok) {
        l.unlock();
        if (t.desc.thread_end) t.desc.thread_end(t.desc.arg);
        return;
    }
    for (;;) {
        t.cv.wait(l, [&] { return t.count > 0 || t.stop; });
        // The queue is looked at before the stop flag, so a stop request still lets every queued
        // slot be shown.
        if (t.count > 0) {
            const int slot = t.queue[t.head];
            t.head = (t.head + 1) % 4;
            --t.count;
            t.state[slot] = SLOT_PRESENTING;
            // The fence leaves the slot here; from now on the present callback owns it and must
            // delete it.
            const u64 fence = t.render_fence[slot];
            t.render_fence[slot] = 0;
            // Presenting can block for a long time, so the lock is dropped; otherwise pt_submit
            // could not even queue a slot or pick one that is already free.
            l.unlock();
            const u64 t0 = now_ns();
            const u64 done = t.desc.present(t.desc.arg, slot, fence);
            // Covers the whole callback (interval change, blit and swap), not the swap alone.
            const u64 took = now_ns() - t0;
            l.lock();
            ++t.stats.presents;
            t.stats.swap_ns_total += took;
            t.stats.swap_ns_max = std::max(t.stats.swap_ns_max, took);
            // The done fence is stored in the same locked stretch that frees the slot, so whoever
            // finds the slot free also finds its fence.
            t.done_fence[slot] = done;
            t.state[slot] = SLOT_FREE;
            t.cv.notify_all();
            continue;
        }
        // Stop with an empty queue: everything queued before it has been shown.
        for (u64 &f : t.done_fence) {
            // No later submit will collect these fences, so they are destroyed while this thread
            // still has its context current.
            if (f && t.desc.dispose) t.desc.dispose(t.desc.arg, f);
            f = 0;
        }
        l.unlock();
        t.desc.ctx(t.desc.arg, 0);
        if (t.desc.thread_end) t.desc.thread_end(t.desc.arg);
        return;
    }
}

}  // namespace

extern "C" {

// Resets all state, launches the thread and blocks until its context has come up or failed.
// running is set only on success, so until then pt_submit and pt_current answer -1.
int pt_start(const PtStartDesc *desc) {
    PresentThread &t = s_pt;
    if (!desc || t.running || !desc->ctx || !desc->present || desc->slots < 2 || desc->slots > 4) return 0;
    {
        std::lock_guard<std::mutex> g(t.lock);
        t.desc = *desc;
        t.head = t.count = 0;
        t.stop = t.ready = t.ok = 0;
        for (int i = 0; i < 4; ++i) {
            t.state[i] = SLOT_FREE;
            t.render_fence[i] = t.done_fence[i] = 0;
        }
        // Slot 0 is handed to the renderer at once, since drawing needs a target before the first
        // submit.
        t.state[0] = SLOT_CURRENT;
        t.current = 0;
        t.stats = PtStats{};
        t.stats.slots = desc->slots;
        t.started_once = true;
    }
    static bool said = false;
    if (!platform_thread_start_named(
            t.thread, "present",
            [] {
                platform_thread_set_name("present");
                platform_thread_raise_priority();  // refused without privilege: normal priority then
                present_main();
            },
            &said)) {
        t.current = -1;
        return 0;
    }
    std::unique_lock<std::mutex> l(t.lock);
    t.cv.wait(l, [&] { return t.ready != 0; });
    if (t.ok) {
        t.running = 1;
        return 1;
    }
    l.unlock();
    // The thread ends by itself after a failed context; joining it leaves the thread object ready
    // for another start.
    t.thread.join();
    t.current = -1;
    return 0;
}

// Blocks until the queued slots have been shown and the thread has released its context. running
// is cleared only after the join. The statistics stay readable until the next start.
void pt_stop(void) {
    PresentThread &t = s_pt;
    if (!t.running) return;
    {
        std::lock_guard<std::mutex> g(t.lock);
        t.stop = 1;
        t.cv.notify_all();
    }
    t.thread.join();
    t.running = 0;
    t.current = -1;
}

int pt_running(void) { return s_pt.running.load(); }

int pt_current(void) { return s_pt.running ? s_pt.current.load() : -1; }

// Called by the thread that draws. The current slot goes into the queue and the next free one
// takes its place; while none is free the call sleeps, which is what holds the renderer to the
// display's pace.
int pt_submit(u64 render_fence, u64 *done_out, u64 *wait_out) {
    PresentThread &t = s_pt;
    if (done_out) *done_out = 0;
    if (wait_out) *wait_out = 0;
    if (!t.running) return -1;
    std::unique_lock<std::mutex> l(t.lock);
    const int cur = t.current;
    t.render_fence[cur] = render_fence;
    t.state[cur] = SLOT_QUEUED;
    t.queue[(t.head + t.count) % 4] = cur;
    ++t.count;
    ++t.stats.submits;
    // Measured right after queueing, under the same lock, so the slot just added is counted.
    t.stats.queued_high = std::max(t.stats.queued_high, t.count);
    t.cv.notify_all();
    const int n = t.desc.slots;
    u64 waited_from = 0;
    int found = -1;
    for (;;) {
        // The search starts after the submitted slot and tries that slot last. With 3 slots and
        // slot 2 submitted, the order is 0, 1, 2; slot 2 itself can only turn up free after a wait
        // in which it was shown.
        for (int i = 1; i <= n && found < 0; ++i) {
            const int s = (cur + i) % n;
            if (t.state[s] == SLOT_FREE) found = s;
        }
        if (found >= 0) break;
        // Only the first pass through the wait counts, so a submit woken several times is still
        // one wait, timed from its start.
        if (!waited_from) {
            waited_from = now_ns();
            ++t.stats.waits;
        }
        t.cv.wait(l);
    }
    if (waited_from) {
        const u64 w = now_ns() - waited_from;
        t.stats.wait_ns += w;
        if (wait_out) *wait_out = w;
    }
    t.state[found] = SLOT_CURRENT;
    t.current = found;
    const u64 done = t.done_fence[found];
    t.done_fence[found] = 0;
    if (done_out)
        *done_out = done;
    else if (done && t.desc.dispose)
        t.desc.dispose(t.desc.arg, done);
    return found;
}

void pt_drain(void) {
    PresentThread &t = s_pt;
    if (!t.running) return;
    std::unique_lock<std::mutex> l(t.lock);
    // A slot being shown has already left the queue, so a zero count alone does not mean idle; the
    // states are checked as well.
    t.cv.wait(l, [&] {
        if (t.count) return false;
        for (s32 st : t.state)
            if (st == SLOT_PRESENTING) return false;
        return true;
    });
}

void pt_get_stats(PtStats *out) {
    if (!out) return;
    PresentThread &t = s_pt;
    if (!t.started_once) {
        *out = PtStats{};
        return;
    }
    std::lock_guard<std::mutex> g(t.lock);
    *out = t.stats;
}

}  // extern "C"

// ---- The OpenGL side ----

extern "C" {
u8 s_pt_on = 0;
s32 s_pt_want = 0, s_pt_slots = 3;
GLenum s_pt_format = GL_RGBA8;
s32 s_pt_interval_gen = 0;
// Never reset between sessions, so a rebuilt slot always gets a number different from its previous
// one.
u32 s_pts_gen[4] = {};
s32 s_pts_w[4] = {}, s_pts_h[4] = {};
u64 s_swaps_total = 0;
}

namespace {

void *s_pt_ctx = nullptr;
GLuint s_pts_fbo[4] = {}, s_pts_tex[4] = {}, s_pts_rb[4] = {};
// The present context's read framebuffers around the slot textures (framebuffers are not
// shared between contexts), with the slot generation each was built for.
GLuint s_ptp_fbo[4] = {};
u32 s_ptp_gen[4] = {};
s32 s_ptp_interval_gen = -1;

// The drawable size, at least 1 by 1, so a window reporting 0 by 0 still gives valid texture
// storage.
void window_pixels(int *w, int *h) {
    *w = *h = 0;
    if (s_surface && s_win) s_surface->drawable_size(s_win, w, h);
    if (*w <= 0) *w = 1;
    if (*h <= 0) *h = 1;
}

// Must run with the render context current, which owns these framebuffers. The zeroed size can
// never equal window_pixels, so the slot is rebuilt at its next use.
void delete_slot(int i) {
    if (s_pts_fbo[i]) p_glDeleteFramebuffers(1, &s_pts_fbo[i]);
    if (s_pts_rb[i]) p_glDeleteRenderbuffers(1, &s_pts_rb[i]);
    if (s_pts_tex[i]) glDeleteTextures(1, &s_pts_tex[i]);
    s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
    s_pts_w[i] = s_pts_h[i] = 0;
}

double ms(u64 ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

extern "C" {

// Only stores the wish; pt_begin reads it. A slot count of 9 becomes 4, and 0 becomes 2.
void gl_renderer_set_present_thread(int want, int slots) {
    s_pt_want = want != 0 ? 1 : 0;
    s_pt_slots = std::clamp(slots, 2, 4);
}

int gl_renderer_present_thread_active(void) { return s_pt_on; }

// Writes a bare member without enclosing braces, for the caller to place in an object. A null
// buffer or a size of zero or less writes nothing and still returns the length needed. Three
// presents totalling 36,000,000 ns give an average of 12.000 ms; with no presents it is 0.
int gl_renderer_present_thread_json(char *buf, int size) {
    PtStats st;
    pt_get_stats(&st);
    const double avg = st.presents ? ms(st.swap_ns_total) / static_cast<double>(st.presents) : 0.0;
    return std::snprintf(buf, buf && size > 0 ? static_cast<size_t>(size) : 0,
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                         "\"queued_high\":%d}",
                         s_pt_on ? 1 : 0, st.slots, static_cast<unsigned long long>(st.submits),
                         static_cast<unsigned long long>(st.presents), static_cast<unsigned long long>(st.waits),
                         ms(st.wait_ns), avg, ms(st.swap_ns_max), st.queued_high);
}

void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer) {
    // If building the slot fails, pt_target_fbo has ended the present thread and returns 0, so the
    // bind falls through to the real window.
    if (framebuffer == 0 && s_pt_on) framebuffer = pt_target_fbo();
    if (p_glBindFramebuffer_raw) p_glBindFramebuffer_raw(target, framebuffer);
}

// Builds lazily: a slot keeps its objects until the window size differs from theirs. After a build
// the new framebuffer is bound for both reading and drawing; when the existing one fits, no
// binding changes.
GLuint pt_target_fbo(void) {
    const int slot = s_pt_on ? pt_current() : -1;
    if (slot < 0) return 0;
    int w, h;
    window_pixels(&w, &h);
    if (s_pts_fbo[slot] && s_pts_w[slot] == w && s_pts_h[slot] == h) return s_pts_fbo[slot];
    // A plain framebuffer bind can lead here, and its caller does not expect other bindings to
    // move, so the texture and renderbuffer bindings are saved and put back.
    GLint tex0 = 0, rb0 = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb0);
    delete_slot(slot);
    s_pts_tex[slot] = make_tex(s_pt_format, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &s_pts_rb[slot]);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glGenFramebuffers(1, &s_pts_fbo[slot]);
    // The raw entry point is needed, because the redirect itself calls this function.
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[slot]);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
    const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex0));
    p_glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(rb0));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        // Everything drawn into the slot would be lost: give up the present thread and swap
        // on this thread, as the other present-thread fallbacks do.
        std::printf("quillmere: present thread: slot FBO incomplete\n");
        std::fflush(stdout);
        // This joins the present thread and clears s_pt_on, so callers must look at s_pt_on again
        // after a 0, as gl_swap_now does.
        pt_end();
        return 0;
    }
    s_pts_w[slot] = w;
    s_pts_h[slot] = h;
    // GL may hand out a deleted texture's name again, so the present context compares this count,
    // not the name, to learn that it must attach the new texture.
    ++s_pts_gen[slot];
    return s_pts_fbo[slot];
}

// Needs the render context current on the calling thread. Every failure leaves s_pt_on at 0, and
// gl_swap_now then swaps directly.
void pt_begin(void) {
    if (!s_pt_want || s_pt_on || !s_win || !s_ctx || !s_surface) return;
    if (!p_glFenceSync || !p_glWaitSync || !p_glDeleteSync) {
        std::printf("quillmere: present thread: no sync objects; swaps stay on the render thread\n");
        std::fflush(stdout);
        return;
    }
    // The window's own framebuffer is queried, and old errors are cleared first so that the check
    // below sees only this query's error.
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
    gl_drain_errors();
    GLint alpha = 8;
    if (p_glGetFramebufferAttachmentParameteriv)
        p_glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                                                &alpha);
    const bool err = glGetError() != GL_NO_ERROR;
    gl_drain_errors();
    // RGB8 is chosen only when the query worked and reported no alpha bits. A missing entry point
    // keeps the preset 8 and so gives RGBA8, as an error does.
    s_pt_format = alpha > 0 || err ? GL_RGBA8 : GL_RGB8;
    s_pt_ctx = s_surface->create_context(s_win, s_ctx);
    if (!s_pt_ctx) {
        std::printf("quillmere: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    s_surface->error ? s_surface->error() : "");
        std::fflush(stdout);
        s_surface->make_current(s_win, s_ctx);
        return;
    }
    // A context can be current on only one thread at a time. Releasing here makes sure the new one
    // is not held by this thread when pt_cb_ctx claims it on the other.
    s_surface->make_current(s_win, nullptr);
    s_surface->make_current(s_win, s_ctx);
    for (int i = 0; i < 4; ++i) {
        s_pts_fbo[i] = s_pts_tex[i] = s_pts_rb[i] = 0;
        s_pts_w[i] = s_pts_h[i] = 0;
    }
    PtStartDesc d{};
    d.slots = s_pt_slots;
    d.ctx = pt_cb_ctx;
    d.present = pt_cb_present;
    d.dispose = pt_cb_dispose;
    d.thread_end = [](void *) {
        if (s_surface && s_surface->thread_end) s_surface->thread_end();
    };
    if (pt_start(&d)) {
        // From here on, binds of framebuffer 0 through the redirect land in the current slot.
        s_pt_on = 1;
        std::printf("quillmere: present thread on (%d slots)\n", s_pt_slots);
    } else {
        std::printf("quillmere: present thread: start failed; swaps stay on the render thread\n");
        s_surface->destroy_context(s_pt_ctx);
        s_pt_ctx = nullptr;
        s_surface->make_current(s_win, s_ctx);
    }
    std::fflush(stdout);
}

// The order matters: the thread is joined before the slots it reads are deleted, and its context
// is destroyed only after the thread has released it.
void pt_end(void) {
    if (!s_pt_on) return;
    glFlush();
    pt_stop();
    s_pt_on = 0;
    for (int i = 0; i < 4; ++i) delete_slot(i);
    if (s_pt_ctx && s_surface) s_surface->destroy_context(s_pt_ctx);
    s_pt_ctx = nullptr;
    if (s_surface && s_win && s_ctx) s_surface->make_current(s_win, s_ctx);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
}

int pt_cb_ctx(void *, int make_current) {
    if (make_current) {
        if (!s_surface || !s_surface->make_current(s_win, s_pt_ctx)) return 0;
        // The swap interval was set for another context, so this value, which matches no real
        // count, is meant to make the first present apply it here.
        s_ptp_interval_gen = -1;
        return 1;
    }
    // Framebuffers are not shared, so they can only be deleted here, while their own context is
    // current.
    for (int i = 0; i < 4; ++i) {
        if (s_ptp_fbo[i]) p_glDeleteFramebuffers(1, &s_ptp_fbo[i]);
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    // Waits for the last blits, so the GPU has finished reading the slot textures before pt_end
    // deletes them.
    glFinish();
    s_surface->make_current(s_win, nullptr);
    return 1;
}

// Runs on the present thread without the lock. The slot is in the presenting state meanwhile, so
// the renderer neither draws into it nor rebuilds it.
u64 pt_cb_present(void *, int slot, u64 fence) {
    const s32 gen = s_pt_interval_gen;
    if (s_ptp_interval_gen != gen) {
        s_ptp_interval_gen = gen;
        // A negative interval that the surface refuses is replaced by 1, an ordinary synchronised
        // swap.
        if (s_surface->set_swap_interval(s_swap_interval) != 0 && s_swap_interval < 0) s_surface->set_swap_interval(1);
    }
    if (fence) {
        GLsync sync = reinterpret_cast<GLsync>(static_cast<uintptr_t>(fence));
        // The wait happens on the GPU and does not block this thread. Deleting the fence straight
        // after is allowed, since GL keeps it until pending waits are over.
        p_glWaitSync(sync, 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(sync);
    }
    // The slot's objects were made before it was queued, and the queue hand-over orders that.
    if (!s_ptp_fbo[slot] || s_ptp_gen[slot] != s_pts_gen[slot]) {
        // The framebuffer name is kept across generations; only its texture attachment is
        // replaced.
        if (!s_ptp_fbo[slot]) p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        s_ptp_gen[slot] = s_pts_gen[slot];
    }
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDisable(GL_SCISSOR_TEST);
    int w, h;
    window_pixels(&w, &h);
    const int sw = s_pts_w[slot], sh = s_pts_h[slot];
    // Sizes differ when the window was resized after the slot was drawn. The old picture is then
    // stretched to the new size with linear filtering; equal sizes get an exact copy.
    if (w == sw && h == sh) {
        p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        glViewport(0, 0, w, h);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Placed after the blit, the slot's last read, and before the swap, so the renderer can reuse
    // the slot without waiting for the swap itself.
    GLsync done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    s_surface->swap(s_win);
    return static_cast<u64>(reinterpret_cast<uintptr_t>(done));
}

void pt_cb_dispose(void *, u64 fence) {
    if (fence) p_glDeleteSync(reinterpret_cast<GLsync>(static_cast<uintptr_t>(fence)));
}

// Swaps directly, or fences the current slot, queues it and moves on to the next. Both timers use
// 0 for "not measured", so each report below is skipped when its clock was not read.
int gl_swap_now(void) {
    ++s_swaps_total;
    gl_submit_reset();
    const u64 c0 = s_dyn_on ? host_clock_counter() : 0;
    const u64 t0 = rt_on_render_thread() ? rt_now_ns() : 0;
    if (!s_pt_on) {
        if (s_surface && s_win) s_surface->swap(s_win);
    } else if (pt_target_fbo() && s_pt_on) {
        GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        // Without a flush the fence might never reach the GPU, and the present context could wait
        // on it forever.
        glFlush();
        u64 done = 0;
        pt_submit(static_cast<u64>(reinterpret_cast<uintptr_t>(fence)), &done, nullptr);
        // The new slot may still be read by an earlier blit. This GPU wait holds back the drawing
        // that follows until that read is over, and the fence, now owned here, is then deleted.
        if (done) {
            GLsync d = reinterpret_cast<GLsync>(static_cast<uintptr_t>(done));
            p_glWaitSync(d, 0, GL_TIMEOUT_IGNORED);
            p_glDeleteSync(d);
        }
        // To the caller framebuffer 0 is still bound, but GL still has the submitted slot's
        // framebuffer. Binding 0 again through the redirect moves each such target to the new
        // current slot; bindings to other framebuffers are left alone.
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        for (int i = 0; i < 4; ++i) {
            if (!s_pts_fbo[i]) continue;
            if (static_cast<GLuint>(draw) == s_pts_fbo[i]) gl_bind_fb_redirect(GL_DRAW_FRAMEBUFFER, 0);
            if (static_cast<GLuint>(read) == s_pts_fbo[i]) gl_bind_fb_redirect(GL_READ_FRAMEBUFFER, 0);
        }
    } else if (s_surface && s_win) {
        // The slot could not be made: the present thread has ended, swap here.
        s_surface->swap(s_win);
    }
    // Swap time is not part of a frame's render cost.
    if (t0) {
        // Includes time spent in pt_submit waiting for a free slot. It is passed on in seconds:
        // 4,000,000 ns becomes 0.004.
        const u64 took = rt_now_ns() - t0;
        s_rthf_swap_ns += took;
        fg_note_swap(static_cast<double>(took) * 1e-9);
    }
    if (c0) {
        const u64 ticks = host_clock_counter() - c0;
        dyn_ledger_add(DYN_LEDGER_SWAP, ticks);
        dyn_ledger_add(DYN_LEDGER_SWAPS, 1);
        s_dyn_last_swap_ticks.store(ticks, std::memory_order_relaxed);
    }
    return 1;
}
}
