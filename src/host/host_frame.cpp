// The host frame. sdl_vblank_present is the GPU's vblank callback; its body runs the frame's
// steps in a fixed order and ends early for headless runs (never paced, never presented),
// fast-forward and acceleration present skips, and a 24-bit present hold. The picture goes out
// through the OpenGL presenter when its context is up, else through the SDL 2D renderer. The
// netplay branches call the inert netplay interface and never run in this build.
#include "host/host_frame.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "cdrom/cdrom.h"
#include "core/cpu/scheduler.h"
#include "core/debug_hooks.h"
#include "core/dispatch/fntrace.h"
#include "core/run_end.h"
#include "core/trace/frame_latency.h"
#include "core/trace/run_notes.h"
#include "util/number_reader.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "framegen/fg_settings.h"
#include "framegen/passes/vk_renderer.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/display_readout.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "host/frontend_interface.h"
#include "host/host_events.h"
#include "host/host_frame_telemetry.h"
#include "host/host_frontend.h"
#include "host/host_hotkey_actions.h"
#include "host/host_load_accel.h"
#include "host/host_osd.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/host_rumble.h"
#include "host/host_runtime_perf.h"
#include "host/host_services.h"
#include "host/host_sw_present.h"
#include "host/host_test_seams.h"
#include "host/host_window.h"
#include "host/internal_resolution.h"
#include "host/local_mouse.h"
#include "host/mod_pad_ext.h"
#include "host/pad_override.h"
#include "host/pad_sampling.h"
#include "host/post_load_probe.h"
#include "host/present_shot.h"
#include "platform/env.h"
#include "present/interp.h"
#include "present/present_thread.h"
#include "present/presentation.h"
#include "present/render_thread.h"
#include "savestate/frontend_hooks.h"
#include "savestate/netplay.h"
#include "savestate/netplay/present.h"
#include "savestate/selfcheck.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_tags.h"

extern "C" {
u32 g_p1_claimed_buttons = 0;
u32 g_p1_claim_latched = 0;
bool s_disabled_frame_presented = false;
bool s_force_present_after_load = false;
int g_ws_adaptive_view = 0, g_ws_adaptive_max_num = 0, g_ws_adaptive_max_den = 0;
u32 g_direct_shortcut_allowed = 0;
int g_rewind_enabled = 0;
int g_rewind_depth = 50, g_rewind_interval = 15;
int g_hotkey_pad_rewind = 0, g_hotkey_pad_save_state_menu = 0, g_hotkey_pad_fast_forward = 0,
    g_hotkey_pad_fast_forward_toggle = 0;
u64 g_host_present_count = 0;
int g_gl_fbo_present = 0;
int g_low_latency_input = 0;
}

namespace {

bool s_render_thread_tried = false;
int s_turbo_skip = 0;
bool s_turbo_was_down = false;
int s_turbo_present_skip = 0;
int s_fmv_skip_present_skip = 0;
int s_ff_multiplier = -1;  // -1 unread, 0 maximum speed, else 2..16
int s_netplay_depth24_present_skip = 0;
int s_netplay_fmv_present_div = -1;  // -1 unread
HostQuitHooks s_quit = {};

// Ends the frame: the runtime-performance stamp and the post-load probe's step. accel: load
// acceleration was active; reached: the frame got to the present.
void end_frame(int accel, int reached) {
    runtime_perf_frame_end();
    post_load_probe_step(accel, reached);
}

int shortcut_claim(int code, u32 enable_bit, bool extra_ok) {
    if (!(g_direct_shortcut_allowed & enable_bit) || !extra_ok || code < 1000) return 0;
    const u32 mask = static_cast<u32>(code - 1000);
    return mask != 0 && (mask & (mask - 1)) == 0 ? static_cast<int>(mask) : 0;
}

void adaptive_view() {
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    if (w <= 0 || h <= 0) return;
    int num = 4, den = 3;
    host_adaptive_view_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den);
    // A native-wide surface holds only so much width: the aspect shrinks to what it can show.
    if (g_ws_native_wide && num * 3 > den * 4) gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &num, &den);
    if (num == g_video_aspect_num && den == g_video_aspect_den) return;
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    host_tell_display_aspect(num, den);
    if (sdl_renderer) {
        const int s = std::clamp(g_video_scale, 1, 4);
        g_logical_w = num * s * 480 / den;
        SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, s * 480);
        SDL_RenderSetIntegerScale(sdl_renderer, SDL_FALSE);
    }
    refresh_widescreen_projection();
}

// One wait on the frame pacer; the ticks it took.
u64 timed_pacer_wait(double period_ms) {
    const u64 t0 = host_clock_counter();
    frame_pacer_wait(&s_frame_pacer, period_ms);
    return host_clock_counter() - t0;
}

// A shortened wait of fast forward or accelerated loading: timed into the pacer figure of the
// runtime diagnostics, then latency mark 1.
void short_pacer_wait(double period_ms) {
    runtime_perf_add_pacer_figure(timed_pacer_wait(period_ms));
    latency_ring_mark(1);
}

// Three or more local pads need the multitap once the game runs; a pad on it without multitap
// analogue support is presented digital with centred sticks. (This build's serial port has no
// multitap: switching it on does nothing and no pad ever sits on one.)
void offline_multitap() {
    if (g_offline_pad_count < 3 || !fntrace_is_game_started() || sio_get_multitap()) return;
    sio_set_multitap(1);
    for (int port = 0; port < 2; ++port) {
        if (!sio_pad_on_multitap(port) || sio_get_multitap_analog()) continue;
        sio_set_pad_config_capable(port, 0);
        sio_set_pad_analog(port, 0, 0x80, 0x80, 0x80, 0x80);
    }
}

bool resimulating() { return psx_netplay_is_resimulating() != 0 || psx_selfcheck_resim_active() != 0; }

// A netplay session showing a movie on a 24-bit display presents one vblank in
// PSX_NET_FMV_PRESENT_DIV (1 to 8, else 2; 1 presents every one); true when this frame is not
// presented.
bool netplay_depth24_present_skip() {
    if (!psx_netplay_active() || !gpu_display_is_depth24() || !mdec_recently_active(8)) {
        s_netplay_depth24_present_skip = 0;
        return false;
    }
    if (s_netplay_fmv_present_div < 0) {
        const char *v = platform_env_get("PSX_NET_FMV_PRESENT_DIV");
        s_netplay_fmv_present_div = num_or<int>(v, kNumCDec, 2, 1, 8);
    }
    if (s_netplay_fmv_present_div < 2) return false;
    if (s_netplay_depth24_present_skip > 0) {
        --s_netplay_depth24_present_skip;
        return true;
    }
    s_netplay_depth24_present_skip = s_netplay_fmv_present_div - 1;
    return false;
}

// The frame's netplay tail while a session admits frames: the start barrier, the rollback's
// resume, then the catch-up budget or the pace of the frame.
void netplay_tail_after_admit(const HostFrameOutcome &out) {
    psx_netplay_rb_flush_resume();
    if (out.present_skipped || psx_return_to_lobby_requested() || psx_netplay_is_resimulating() ||
        psx_netplay_rb_tip_holding())
        return;
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() >= 1) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    if (present_should_wall_pace()) runtime_perf_add_pacer_figure(timed_pacer_wait(g_frame_period_ms));
    latency_ring_mark(1);
}

// The tail, timed for the game-rate line: the guest's time since the last netplay frame ended
// (up to this host frame's start) and the time spent admitting this frame.
u64 s_netplay_frame_end = 0;
void netplay_tail(const HostFrameOutcome &out, u64 frame_start) {
    const u64 admit_from = host_clock_counter();
    if (!psx_return_to_lobby_requested()) g_savestate_frontend.netplay_admit(out.admit_slot);
    const u64 admit_to = host_clock_counter();
    const u64 freq = host_clock_frequency();
    const double ms_per_tick = 1000.0 / static_cast<double>(freq != 0 ? freq : 1);
    const u64 guest = s_netplay_frame_end != 0 && frame_start > s_netplay_frame_end ? frame_start - s_netplay_frame_end : 0;
    netplay_timing_note_frame(static_cast<double>(guest) * ms_per_tick,
                              static_cast<double>(admit_to - admit_from) * ms_per_tick, psx_netplay_is_resimulating());
    netplay_tail_after_admit(out);
    s_netplay_frame_end = host_clock_counter();
}

// Fast forward; true when the frame ends here with the present skipped. waited tells whether
// the pacer already waited.
bool fast_forward(bool &waited) {
    if (!host_fast_forward_requested()) {
        s_turbo_skip = 0;
        s_turbo_was_down = false;
        return false;
    }
    if (s_ff_multiplier < 0) s_ff_multiplier = host_fast_forward_multiplier(platform_env_get("PSX_FAST_FORWARD_SPEED"));
    s_presentation_fast_forward = 1;
    if (!s_turbo_was_down && !g_manual_turbo_latched) {
        char text[40];
        if (s_ff_multiplier == 0) std::snprintf(text, sizeof text, "Fast forward: max");
        else std::snprintf(text, sizeof text, "Fast forward: %dx", s_ff_multiplier);
        host_osd_push(text, 900);
    }
    s_turbo_was_down = true;
    if (s_ff_multiplier >= 2 && g_frame_period_ms > 0.0) {
        short_pacer_wait(g_frame_period_ms / s_ff_multiplier);
        waited = true;
    }
    const int mask = s_ff_multiplier == 0 || s_ff_multiplier >= 5 ? 3 : 1;
    s_turbo_skip = (s_turbo_skip + 1) & mask;
    return s_turbo_skip != 0;
}

void present_blank() {
    if (g_gl_active) {
        gl_renderer_present_blank();
    } else if (g_vk_active) {
        vk_renderer_present_blank();
    } else {
        if (!sdl_renderer && (ensure_sw_sdl_present() != 0 || !sdl_renderer)) return;
        SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
        SDL_RenderClear(sdl_renderer);
        host_osd_draw_sdl(sdl_renderer);
        present_shot_sdl(sdl_renderer);  // a screenshot asked for now shows what the window shows
        SDL_RenderPresent(sdl_renderer);
    }
    ++g_host_present_count;
    netplay_note_present();
}

void presented() {
    ++g_host_present_count;
    netplay_note_present();
}

void present() {
    if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    depth24_cutover_tick(info.depth24);
    // A netplay session may show this player's own view, or its half of a vertical split
    // screen; without a session there is neither.
    NetplayViewRect local_view{};
    if (netplay_game_local_view(&info, &local_view)) psx_netplay_present_local_view();
    const int local_half = netplay_local_viewport_slot();
    if (info.width == 0 || info.height == 0 || info.disabled) {
        if (g_smooth_60_state.valid) smooth_60_drop();
        present_ring_commit(0, static_cast<u16>(info.width), static_cast<u16>(info.height), 0);
        if (s_disabled_frame_presented && !s_force_present_after_load) return;
        s_disabled_frame_presented = true;
        s_force_present_after_load = false;
        present_blank();
        return;
    }
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    const int present_height = info.depth24 ? (info.frame_height ? info.frame_height : info.height) : info.height;
    const int four_three = info.depth24 || g_ws_engaged || gpu_ws_present_native_43() ? 1 : 0;
    // Temporal blending pauses over 4:3 pictures and just after a movie frame.
    if (g_gl_active) gl_renderer_set_interpolation_suspended(four_three ? 1 : mdec_recently_active(2));
    const int wide = !four_three && !g_ws_engaged && ws_native_wide_active() && gr_wide_supported() ? 1 : 0;
    const int present_width = info.width + (wide ? ws_nw_extra() : 0);
    const int scale = std::clamp(std::max(gr_scale(), g_video_scale), 1, 4);
    const u64 need = static_cast<u64>(std::max(info.height, present_height)) * present_width * scale * scale;
    if (!ensure_sdl_pixel_buf_capacity(need)) return;
    const int pillarbox = g_ws_native_wide && !g_ws_engaged ? 1 : 0;
    PresentRingEntry *ring_entry =
        present_ring_commit(four_three ? 1 : wide ? 2 : 3, static_cast<u16>(info.width),
                            static_cast<u16>(present_height), static_cast<u16>(present_width));
    if (g_gl_active && !g_gl_fbo_present && !info.depth24) {
        if (!wide) {
            gl_renderer_present_vram(info.display_x, info.display_y, present_width, info.height, g_video_aa,
                                     four_three || pillarbox);
            return presented();
        }
        if (gl_renderer_present_wide_fbo(info.display_x, info.display_y, info.height, g_video_aa)) return presented();
    }
    // The picture staged on the CPU: the software renderer, a 24-bit display, the CPU-present
    // switch, or a wide surface the OpenGL renderer could not present. Under a netplay session's
    // dual raster the CPU image already leads and nothing is read back.
    if (g_gl_active && !info.depth24 && !netplay_gl_dual_quality()) gl_renderer_sync_cpu();
    if (!g_gl_active && !sdl_renderer && !sdl_window) return;
    StagedPicture pic =
        present_stage_cpu(&info, present_width, info.height, present_height, wide, four_three, pillarbox, ring_entry);
    if (local_half >= 0) crop_present_to_netplay_local_viewport(sdl_pixel_buf, &pic.width, pic.height);
    if (g_gl_active) {
        gl_renderer_set_fmv_filter(static_cast<unsigned>(g_video_fmv_filter));
        gl_renderer_note_present_depth24(info.depth24);
        gl_renderer_present(sdl_pixel_buf, pic.width, pic.height, g_video_aa, pic.four_three, 0);
        return presented();
    }
    if (g_vk_active) {
        if (info.depth24) {
            vk_renderer_present_cpu(gpu_get_vram_ptr());
        } else if (!wide || !vk_renderer_present_wide(present_width, info.height)) {
            vk_renderer_present_vram(info.display_x, info.display_y, present_width, info.height, info.depth24);
        }
        return presented();
    }
    if (present_sdl_picture(&pic, present_height)) presented();
}

}  // namespace

extern "C" {

void host_frame_claim_buttons(u32 pressed) {
    const int codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                          g_hotkey_pad_fast_forward_toggle};
    u32 claimed = 0;
    for (int i = 0; i < 4; ++i)
        claimed |= static_cast<u32>(
            shortcut_claim(codes[i], 1u << i, i != 0 || (g_rewind_enabled != 0 && !psx_rewind_title_blocked())));
    claimed &= 0x3FFFFFFu;
    g_p1_claim_latched = (g_p1_claim_latched | claimed) & pressed;
    g_p1_claimed_buttons = g_p1_claim_latched | claimed;
}

int host_fast_forward_multiplier(const char *text) {
    if (!text || !*text) return 4;
    if (!std::strcmp(text, "max") || !std::strcmp(text, "MAX") || !std::strcmp(text, "0")) return 0;
    return num_or<int>(text, kNumCDec, 4, 2, 16);
}

void host_tell_display_aspect(int num, int den) {
    gl_renderer_set_display_aspect(num, den);
    vk_renderer_set_display_aspect(num, den);
}

void host_adaptive_view_aspect(int w, int h, int max_num, int max_den, int *num, int *den) {
    *num = 4;
    *den = 3;
    if (w <= 0 || h <= 0) return;
    if (static_cast<long>(w - 1) * 3 > static_cast<long>(h) * 4) {
        if (max_num > 0 && max_den > 0 && static_cast<long>(max_den) * w >= static_cast<long>(max_num) * h) {
            *num = max_num;
            *den = max_den;
        } else {
            int g = std::gcd(w, h);
            if (g < 2) g = 1;
            *num = w / g;
            *den = h / g;
        }
    }
}

void host_frame_session_reset(void) {
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    s_turbo_present_skip = 0;
    s_fmv_skip_present_skip = 0;
    s_netplay_depth24_present_skip = 0;
}

void host_frame_forget_env(void) {
    s_ff_multiplier = -1;
    s_netplay_fmv_present_div = -1;
    s_turbo_skip = 0;
    s_turbo_was_down = false;
    s_render_thread_tried = false;
}

double host_frame_gen_display_hz(void) {
    // With variable refresh the panel can run up to its maximum rate: generated frames fill that.
    if (g_video_vsync == 2 && g_host_refresh_max_hz > 0.0) return g_host_refresh_max_hz;
    return g_host_refresh_hz;
}

void host_frame_set_quit_hooks(const HostQuitHooks *hooks) { s_quit = hooks ? *hooks : HostQuitHooks{}; }

void host_frame_end_if_quit_requested(void) {
    if (!s_quit.requested || !s_quit.requested()) return;
    // The signal thread may have given up waiting and be ending the process already.
    if (s_quit.claim_exit && !s_quit.claim_exit())
        for (;;) pause();
    psx_run_shutdown();
    host_frontend_shutdown();
    psx_run_exit(0);
}

void sdl_vblank_present_body(HostFrameOutcome *out) {
    *out = HostFrameOutcome{0, 0, -1};
    psx_scheduler_top_level_resume_clear();
    psx_count_host_frame();
    // A console signal (Ctrl+C, kill, the terminal closed) ends the run like a window close.
    host_frame_end_if_quit_requested();
    psx_local_mouse_begin(sdl_window, local_mouse_live());
    // The frame's diagnostics: the frame report, the runtime-performance figures with the
    // benchmark window, the game-rate telemetry and the stack profile.
    runtime_perf_frame();
    fps_telemetry_frame();
    stack_profile_frame();
    host_overlay_frame_tick();
    host_frame_claim_buttons(host_p1_gamepad_buttons());
    if (!g_headless) {
        psx_local_mouse_begin(sdl_window, local_mouse_live());
        if (!drain_host_events()) return end_frame(0, 0);
        host_shortcuts_and_menus();
    }
    if (psx_netplay_active()) out->netplay_admit = 1;
    if (out->netplay_admit) {
        // A session's pads come from the session, which closes the frame's input itself.
        psx_netplay_finish_frame();
    } else {
        offline_multitap();
        mod_controller_source_begin_frame();
        if (!psx_selfcheck_replay_input()) {
            PsxNetPad mash{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
            if (!g_headless) {
                sample_pad_into_sio();
            } else if (psx_selfcheck_mash_override(&mash)) {
                apply_input_override_to_sio(mash.buttons);
            } else {
                sio_set_pad_state_slot(0, 0xFFFF);
                sio_set_pad_state_slot(1, 0xFFFF);
            }
            env_pad_hold_apply();
        }
        // Three or more local pads without a multitap cannot be replayed: the self-check arms no
        // window.
        psx_selfcheck_finish_frame(g_offline_pad_count >= 3 && !sio_get_multitap() ? 1 : 0);
    }
    host_rumble_frame();
    latency_ring_frame_begin();
    if (!resimulating()) cdrom_savestate_boost_vblank();
    int accel = 0, movie_skip = 0;
    host_audio_handoff(&accel, &movie_skip);
    s_presentation_fast_forward = accel || movie_skip;
    host_mod_frame_hooks();
    if (sdl_window && g_ws_adaptive_view) adaptive_view();
    frontend_widescreen_frame();
    if (g_headless) {
        out->present_skipped = 1;
        return end_frame(accel, 0);
    }
    refresh_host_display_cadence(0, 0);
    bool waited = false;
    if (fast_forward(waited)) {
        out->present_skipped = 1;
        return end_frame(accel, 0);
    }
    if (accel) {
        ++g_turbo_loads_frames;
        if (g_turbo_load_wall_multiplier >= 2 && g_frame_period_ms > 0.0) {
            short_pacer_wait(g_frame_period_ms / g_turbo_load_wall_multiplier);
            waited = true;
        }
        s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
        if (s_turbo_present_skip != 0) {
            out->present_skipped = 1;
            return end_frame(accel, 0);
        }
    }
    if (movie_skip) {
        s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
        if (s_fmv_skip_present_skip != 0) {
            out->present_skipped = 1;
            return end_frame(accel, 0);
        }
    }
    if (netplay_depth24_present_skip()) return end_frame(accel, 0);
    // Re-simulated frames are never paced: they replay time the player has already seen.
    if (!resimulating() && !waited && present_should_wall_pace()) {
        const u64 waited_ticks = timed_pacer_wait(g_frame_period_ms);
        runtime_perf_add_pacer(waited_ticks);
        dynres_add_pacer_wait(waited_ticks);
        latency_ring_mark(1);
    }
    // Late input: the pads sampled again just before the present, after the pacing wait.
    if (g_low_latency_input && !psx_selfcheck_input_locked()) {
        SDL_GameControllerUpdate();
        if (psx_local_mouse_installed()) {
            psx_local_mouse_begin(sdl_window, local_mouse_live());
            if (!drain_host_events()) return end_frame(accel, 0);
            host_pause_loops();
            psx_local_mouse_begin(sdl_window, local_mouse_live());
        } else {
            SDL_PumpEvents();
            host_events_take_queued_hotkey_keys();
        }
        sample_pad_into_sio();
        env_pad_hold_apply();
        // The frame's input is now the late sample: the latency ring measures from here.
        latency_ring_restamp_input();
    }
    if (gpu_depth24_present_hold_tick()) return end_frame(accel, 0);
    freeze_heartbeat_note_present(1);
    present();
    freeze_heartbeat_note_present(0);
    end_frame(accel, 1);
}

void sdl_vblank_present(void) {
    const u64 frame_start = host_clock_counter();
    sync_guest_cadence_to_video_standard();
    HostFrameOutcome out{};
    const u64 presents = g_host_present_count;
    sdl_vblank_present_body(&out);
    // The OpenGL work of a frame that presented nothing (headless, a skipped present, a blank
    // display already shown, a held 24-bit picture) goes to the driver now: no swap does it.
    if (g_gl_active && g_host_present_count == presents) gl_renderer_submit_frame();
    if (g_render_thread) {
        if (!s_render_thread_tried) {
            s_render_thread_tried = true;
            // Starting the render thread compiles its programs and makes its context current: on a
            // busy machine that takes seconds, like a slow present, and the freeze watchdog treats
            // it as one rather than as a guest that stopped at its first frame.
            freeze_heartbeat_note_present(1);
            gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
            if (g_gl_active && gr_backend() == GPU_RENDERER_OPENGL &&
                gl_renderer_render_thread_start(g_render_thread_frames)) {
                std::printf("quillmere: render thread on (OpenGL, %d frame(s) in flight)\n",
                            g_render_thread_frames < 2 ? 1 : g_render_thread_frames > 8 ? 8 : g_render_thread_frames);
                if (g_frame_generation) {
                    gl_renderer_set_frame_generation_method(g_frame_generation_method);
                    gl_renderer_set_frame_generation(1);
                    std::printf("quillmere: Smooth motion (frame generation) on (render thread, from surplus only)\n");
                }
            } else {
                std::printf("quillmere: render thread requested but not started (needs the OpenGL backend without "
                            "netplay, frame interpolation or a 24-bit display)\n");
                if (g_frame_generation)
                    std::printf("quillmere: Smooth motion (frame generation) needs the render thread; off\n");
            }
            freeze_heartbeat_note_present(0);
            std::fflush(stdout);
        }
        if (g_frame_generation)
            gl_renderer_frame_gen_configure(host_frame_gen_display_hz(),
                                            g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0);
        gl_renderer_render_thread_frame_boundary();
    }
    // A self-check window that ended in this frame reloads its snapshot here (no return then).
    psx_selfcheck_flush_load();
    if (g_gl_active) host_dynres_sample();
    if (out.netplay_admit) netplay_tail(out, frame_start);
}

}  // extern "C"
