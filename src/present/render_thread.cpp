// The render thread's lifecycle. Start (when eligible) gives the render side a private copy of
// VRAM and the GL context, and the GPU core draws through the recording table; every guest
// frame end closes a frame in the ring, hands a held context back when the renderer is
// eligible again, or takes it when it is not; stop returns to direct rendering.
//
// Eligible: a GL context with a ready pipeline, no 24-bit upload skipping, no dual CPU
// authority, no HD native authority with an upload open, no 24-bit display, no temporal
// blending, no render pass, no netplay, no OpenXR session, and the OpenGL renderer selected.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "framegen/fg_capture.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/dynres/dynres_api.h"
#include "gl/renderer/gl_state.h"
#include "gl/renderer/renderer_internal.h"
#include "gl/rthread/gl_rth.h"
#include "gpu/display_readout.h"
#include "gpu/renderer.h"
#include "platform/thread.h"
#include "present/interp.h"
#include "present/present_thread.h"
#include "present/render_thread.h"
#include "savestate/netplay/session.h"
#include "savestate/selfcheck.h"

extern "C" {
std::atomic<u8> s_rth_on{0};
}

namespace {

constexpr u64 kRingBytes = 32u << 20;
constexpr size_t kVramWords = 1024 * 512;

std::unique_ptr<u16[]> s_priv;

void copy_image(u16 *dst, const u16 *src) {
    if (dst && src && dst != src) std::memcpy(dst, src, kVramWords * sizeof(u16));
}

// Appends text only when all of it fits (keeping the terminator); false once something did not.
struct JsonOut {
    char *buf;
    int size;
    int len = 0;
    bool full = false;
    bool add(const char *text, int n) {
        if (full || n < 0 || len + n >= size) {
            full = true;
            return false;
        }
        std::memcpy(buf + len, text, static_cast<size_t>(n));
        len += n;
        buf[len] = '\0';
        return true;
    }
    template <typename... A>
    bool addf(const char *fmt, A... a) {
        char piece[160];
        const int n = std::snprintf(piece, sizeof piece, fmt, a...);
        return n >= 0 && n < static_cast<int>(sizeof piece) && add(piece, n);
    }
};

double ms(u64 ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

extern "C" {

int gl_rth_eligible(void) {
    return s_ctx && s_raster_ok && !s_depth24_skip_up && !s_cpu_auth_dual &&
           !(s_hd_native_authority && s_rth_a0_open) && !gpu_display_is_depth24() && !s_interp_enabled &&
           !(s_pass_active & 1) && !psx_netplay_active() && !psx_openxr_session_active() &&
           gr_backend() == GPU_RENDERER_OPENGL;
}

int gl_renderer_render_thread_start(int frames) {
    if (s_rth_on) return 1;
    if (!s_ctx || !s_raster_ok || !s_vram || !gl_rth_eligible()) return 0;
    try {
        s_priv = std::make_unique_for_overwrite<u16[]>(kVramWords);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    coherence_flush_batches(GL_SITE_RTH_START);
    flush_cpu_upload();
    u16 *pub = s_vram;
    copy_image(s_priv.get(), pub);
    s_rth_vram_pub = pub;
    s_rth_vram_priv = s_priv.get();
    s_rthe_bg_full = s_rthe_vp_w = s_rthe_flat_bd = -1;
    rth_mirrors_take();
    rth_bind_image(s_rth_vram_priv);
    s_rth_on = 1;
    fg_capture_reset();
    pt_begin();
    RtStartDesc d{};
    d.ring_bytes = kRingBytes;
    d.max_frames = frames < 2 ? 1 : frames > 8 ? 8 : frames;
    d.exec = gl_rth_exec;
    d.ctx = gl_rth_ctx;
    d.tick = fg_tick;
    d.thread_end = [](void *) {
        if (s_surface && s_surface->thread_end) s_surface->thread_end();
    };
    d.thread_refused = [](int err) {
        std::fprintf(stderr, "quillmere: cannot start the render thread: %s\n", platform_start_error_text(err).c_str());
    };
    if (!rt_start(&d)) {
        pt_end();
        s_rth_on = 0;
        rth_bind_image(pub);
        s_rth_vram_priv = nullptr;
        s_priv.reset();
        return 0;
    }
    gr_refresh_backend();
    return 1;
}

void gl_renderer_render_thread_stop(void) {
    if (!s_rth_on) return;
    const bool held = rt_held() != 0;
    rt_stop();
    pt_end();
    // Taken from a running thread under HD native authority, the render side's image holds
    // its software drawing; otherwise the GL side leads and the public image is read back.
    if (!held && s_hd_native_authority) copy_image(s_rth_vram_pub, s_rth_vram_priv);
    s_rth_on = 0;
    rth_bind_image(s_rth_vram_pub);
    s_rth_vram_priv = nullptr;
    s_priv.reset();
    gr_refresh_backend();
}

int gl_renderer_render_thread_active(void) { return s_rth_on ? 1 : 0; }

void gl_renderer_render_thread_frame_boundary(void) {
    if (!s_rth_on) return;
    if (s_fg_on && (psx_selfcheck_resim_active() || psx_netplay_is_resimulating())) {
        // Re-simulated frames (the self-check's recording and replays, a netplay rollback) are
        // presented but not paced: they fill the render queue as fast as the guest runs, which
        // tells nothing about generation keeping up.
        gl_renderer_frame_gen_resim();
    } else if (s_fg_on) {
        // A guest frame ending more than two frames after its expected time (on frame
        // generation's clock) is late: the next present trips generation while it is showing
        // generated frames, as their cadence no longer matches the guest's.
        const double hz = std::atomic_ref<double>(s_fg_guest_hz).load(std::memory_order_relaxed);
        if (hz > 1.0 && fg_pace_note(&s_fg_pace, static_cast<double>(fg_clock()) * 1e-9, 1.0 / hz, 2.0 / hz))
            s_fg_late.exchange(1);
    }
    const bool held = rt_held() != 0;
    const bool eligible = gl_rth_eligible() != 0;
    if (held && eligible) {
        copy_image(s_rth_vram_priv, s_rth_vram_pub);
        rth_bind_image(s_rth_vram_priv);
        rth_mirrors_take();
        rt_release();
    } else if (!held && !eligible) {
        gl_rth_acquire("ineligible");
    }
    if (!rt_held() && (s_rthf_want.load(std::memory_order_relaxed) || s_fg_on)) {
        const u32 zero = 0;
        rth_record_words(RT_OP_FRAME, 0, &zero, 1);
    }
    rt_frame_end();
}

void gl_renderer_render_thread_sync(const char *reason) { gl_rth_acquire(reason); }

void gl_rth_ctx(void *, int make_current) {
    if (!s_surface) return;
    if (make_current) {
        s_surface->make_current(s_win, s_ctx);
        return;
    }
    if (rt_on_render_thread() && s_fg_on) {
        // The generated sequence cannot go on without the context: show its real frame.
        if (s_fg_pending) {
            if (s_fg_k <= s_fg_n) ++s_fg_flushed;
            fg_present_real();
        }
        s_fg_broken = 1;
    }
    glFlush();
    s_surface->make_current(s_win, nullptr);
    if (rt_on_render_thread() && s_rthf_open) s_rthf_taint = 1;
}

int gl_renderer_render_thread_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = '\0';
    RtStats st;
    rt_get_stats(&st);
    JsonOut o{buf, size};
    o.addf("\"active\":%d", s_rth_on ? 1 : 0) && o.addf(",\"held\":%d", st.held) &&
        o.addf(",\"max_frames\":%d", st.max_frames) && o.addf(",\"records\":%" PRIu64, st.records) &&
        o.addf(",\"bytes\":%" PRIu64, st.bytes) && o.addf(",\"frames_produced\":%" PRIu64, st.frames_produced) &&
        o.addf(",\"frames_consumed\":%" PRIu64, st.frames_consumed) &&
        o.addf(",\"presents\":%" PRIu64, s_rth_presents.load()) &&
        o.addf(",\"presents_stale\":%" PRIu64, s_rth_presents_stale.load()) &&
        o.addf(",\"acquires\":%" PRIu64, st.acquires) && o.addf(",\"releases\":%" PRIu64, st.releases) &&
        o.addf(",\"oversize\":%" PRIu64, st.oversize) &&
        o.addf(",\"backpressure_waits\":%" PRIu64, st.frames_ahead_waits) &&
        o.addf(",\"backpressure_ms\":%.3f", ms(st.frames_ahead_wait_ns)) &&
        o.addf(",\"ring_full_waits\":%" PRIu64, st.ring_full_waits) &&
        o.addf(",\"ring_full_ms\":%.3f", ms(st.ring_full_wait_ns)) &&
        o.addf(",\"acquire_ms\":%.3f", ms(st.acquire_wait_ns)) &&
        o.addf(",\"render_busy_ms\":%.3f", ms(st.render_busy_ns)) &&
        o.addf(",\"render_idle_ms\":%.3f", ms(st.render_idle_ns)) &&
        o.addf(",\"ring_high_water\":%" PRIu64, st.high_water);
    if (!o.full) {
        // The array is one member: written whole or not at all.
        RtAcquireEvent ev[16];
        const int n = rt_acquire_events(ev, 16);
        char arr[16 * 96 + 32];
        JsonOut a{arr, static_cast<int>(sizeof arr)};
        a.addf("%s", ",\"recent_acquires\":[");
        for (int i = 0; i < n; ++i)
            a.addf("%s{\"frame\":%" PRIu64 ",\"wait_us\":%.1f,\"reason\":\"%.40s\"}", i ? "," : "", ev[i].frame,
                   static_cast<double>(ev[i].wait_ns) / 1e3, ev[i].reason);
        a.addf("%s", "]");
        char pt[320];
        const int n_pt = gl_renderer_present_thread_json(pt, static_cast<int>(sizeof pt));
        o.add(arr, a.len) && o.add(",", 1) && n_pt > 0 && n_pt < static_cast<int>(sizeof pt) && o.add(pt, n_pt);
    }
    return o.len;
}
}
