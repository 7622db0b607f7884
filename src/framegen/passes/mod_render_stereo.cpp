// Stereo pairs for mods: both eyes drawn by two transactions from the same guest state, shed
// while pairs take longer than their frame budget, checked for an unchanged checkpoint between
// the eyes and published to the GL side as one pair.
#include <chrono>
#include <cstdio>

#include "core/bus/bus.h"
#include "core/time/cycles.h"
#include "core/time/scheduled_events.h"
#include "framegen/passes/mod_render_pass.h"
#include "framegen/passes/pass_stereo.h"
#include "overlays/overlay_loader.h"

// The GL side's stereo pair staging and publication.
namespace {

constexpr u32 kShedRun = 29;               // attempts shed in a row before one runs to measure again
constexpr double kCyclesPerMs = 33868.8;   // guest clock
constexpr double kBudgetShare = 0.8;

struct EyeDraw {
    PSXRenderStereoCallback callback;
    void *user;
    int eye;
};

int stereo_eye_draw(CPUState *cpu, void *user, u32) {
    const EyeDraw *d = static_cast<const EyeDraw *>(user);
    return d->callback(cpu, d->user, d->eye);
}

void set_text(char (&dst)[96], const char *text) { std::snprintf(dst, sizeof dst, "%s", text ? text : ""); }

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

extern "C" {

int psx_mod_render_stereo(CPUState *cpu, const PSXRenderPassRequest *request, PSXRenderStereoCallback callback,
                          void *user) {
    RenderStereoState &st = *render_stereo_state();
    PSXRenderStereoStats &s = st.stats;
    if (st.busy) return 0;
    const u64 pair_id = ++s.attempts;
    s.last_eye = -1;

    const u32 budget = request && request->struct_size >= 16 ? request->alpha_q16 : 0;
    if (!cpu || !request || !callback || request->struct_size < 16 || request->w == 0 || request->h == 0 ||
        budget < 1 || budget > 8 || static_cast<u32>(request->x) + request->w > 1024 ||
        static_cast<u32>(request->y) + request->h > 512) {
        ++s.refused;
        set_text(s.last_failure, "arguments");
        return 0;
    }
    if (transaction_status(1) != 0) {
        ++s.refused;
        set_text(s.last_failure, "status");
        return 0;
    }

    const double limit_ms = budget * static_cast<double>(g_psx_vblank_cycles) / kCyclesPerMs * kBudgetShare;
    if (s.avg_pair_ms > limit_ms) {
        if (++st.consecutive_shed <= kShedRun) {
            ++s.shed;
            return 0;
        }
    }
    st.consecutive_shed = 0;

    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    const u64 cycle = psx_get_cycle_count();
    const u64 stores = g_guest_store_count;
    PSXRenderPassStats before{};
    render_pass_get_stats(&before);
    render_pass_stereo_pair_begin();
    RenderPassStereoEyes &eyes = *render_pass_stereo_eyes();
    s.last_failure[0] = '\0';
    gl_renderer_stereo_stage_reset();
    const PSXRenderPassRequest eye_request{16, 0, request->x, request->y, request->w, request->h};
    st.busy = 1;
    const double t0 = now_ms();

    const char *failure = nullptr;
    for (int eye = 0; eye < 2 && !failure; ++eye) {
        s.last_eye = eye;
        if (psx_get_cycle_count() != cycle || g_guest_store_count != stores) {
            failure = "checkpoint_changed";
            break;
        }
        EyeDraw draw{callback, user, eye};
        if (!render_transaction(cpu, &eye_request, stereo_eye_draw, &draw, eye)) {
            PSXRenderPassStats now{};
            render_pass_get_stats(&now);
            failure = eyes.last_failure            ? eyes.last_failure
                      : now.aborted == before.aborted ? "eye_refused_or_discarded"
                                                      : "eye_abort";
        }
    }
    if (!failure) {
        PSXRenderPassStats now{};
        render_pass_get_stats(&now);
        if (now.verify_mismatch != before.verify_mismatch || eyes.eye_cycles[0] != eyes.eye_cycles[1] ||
            (render_pass_verify_on() && eyes.eye_hashes[0] != eyes.eye_hashes[1]))
            failure = eyes.last_failure ? eyes.last_failure : "eye_checkpoint_mismatch";
    }
    for (int eye = 0; eye < 2; ++eye) {
        s.eye_cycles[eye] = eyes.eye_cycles[eye];
        s.eye_hashes[eye] = eyes.eye_hashes[eye];
        for (int i = 0; i < 3; ++i) s.eye_view[eye][i] = eyes.eye_view[eye][i];
    }
    // Every pair that was drawn is timed, one that failed too: the budget sheds what costs the
    // time, and a pair failing slowly on every attempt costs it as a slow pair that passes does.
    s.last_pair_ms = now_ms() - t0;
    s.avg_pair_ms = s.avg_pair_ms > 0.0 ? s.avg_pair_ms * 0.9 + s.last_pair_ms * 0.1 : s.last_pair_ms;
    if (!failure) {
        if (gl_renderer_stereo_publish(pair_id, cycle, eyes.eye_view)) {
            ++s.pairs;
            s.last_pair_id = pair_id;
            s.last_guest_cycle = cycle;
            st.busy = 0;
            return 1;
        }
        failure = "pair_publish";
    }
    set_text(s.last_failure, failure);
    ++s.failed;
    s.last_failed_attempt = s.attempts;
    s.last_failed_eye = s.last_eye;
    set_text(s.last_failed_reason, failure);
    s.retained_pair_id = s.last_pair_id;
    gl_renderer_stereo_stage_reset();
    st.busy = 0;
    return 0;
}

}  // extern "C"
