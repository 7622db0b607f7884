// The CPU-authoritative VRAM a netplay session forces, so that every peer computes the same
// frames: dual raster under OpenGL (the software rasteriser keeps VRAM, OpenGL presents at the
// video scale), else the software renderer at scale 1 through the SDL present path. Netplay is
// never active in this build; the state here is the session's.
#include <algorithm>
#include <cstdio>

#include "core/trace/frame_latency.h"
#include "framegen/passes/vk_renderer.h"
#include "gl/coherence/vram_coherence.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "host/host_frame.h"
#include "host/host_frontend.h"
#include "host/host_present.h"
#include "host/host_services.h"
#include "host/host_sw_present.h"
#include "present/presentation.h"

namespace {

// The software GPU forced, the OpenGL present over the software rasteriser (dual raster), the
// simulation at scale 1.
bool s_netplay_sw_gpu_locked = false;
bool s_netplay_gl_present = false;
bool s_netplay_sim_native_scale = false;

}  // namespace

extern "C" {

void psx_frontend_netplay_force_sw_gpu(void) {
    sw_set_faithful_authority(1);
    const bool dual_live = s_netplay_gl_present && g_gl_active;
    const bool sw_live = !g_gl_active && sdl_renderer && sdl_texture && sdl_pixel_buf;
    if (s_netplay_sw_gpu_locked && (dual_live || sw_live)) {
        gr_set_scale(dual_live ? std::clamp(g_video_scale, 1, 32) : 1);
        return;
    }
    if (gr_backend() == GPU_RENDERER_OPENGL && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
    if (g_vk_active) {
        vk_renderer_sync_cpu(reinterpret_cast<u16 *>(gpu_get_vram()));
        vk_renderer_shutdown();
        g_vk_active = 0;
    }
    if (g_gl_active) {
        gr_set_backend(GPU_RENDERER_OPENGL);
        gl_renderer_set_cpu_auth_dual(1);
        const int scale = std::clamp(g_video_scale, 1, 32);
        gr_set_scale(scale);
        g_gl_fbo_present = 0;
        s_netplay_gl_present = true;
        s_netplay_sim_native_scale = true;
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
        s_netplay_sw_gpu_locked = true;
        latency_ring_set_backend("opengl");
        std::fprintf(stderr, "quillmere: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                     scale);
    } else {
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        gr_set_scale(1);
        gl_renderer_set_cpu_auth_dual(0);
        g_gl_fbo_present = 1;
        s_netplay_gl_present = false;
        if (ensure_sw_sdl_present() != 0) {
            s_netplay_sw_gpu_locked = false;
            std::fprintf(stderr, "quillmere: netplay SW GPU forced but present path failed (expect black/empty window "
                                 "\xE2\x80\x94 will retry)\n");
        } else {
            s_netplay_sw_gpu_locked = true;
            latency_ring_set_backend("software");
            std::fprintf(stderr, "quillmere: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
        }
    }
    std::fflush(stderr);
}

int netplay_gl_dual_quality(void) {
    return s_netplay_gl_present && g_gl_active && !g_gl_fbo_present && gl_renderer_cpu_auth_dual() ? 1 : 0;
}

void netplay_present_unlock(void) {
    s_netplay_sw_gpu_locked = false;
    s_netplay_gl_present = false;
    s_netplay_sim_native_scale = false;
}

int netplay_present_at_sim_scale(void) {
    return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale ? 1 : 0;
}
}
