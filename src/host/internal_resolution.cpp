// Internal resolution and dynamic-resolution set-up. The scale is resolved once at start-up;
// dynamic resolution hands levels between its floor and ceiling to the renderer, timing each
// step for the present-side controller.
#include "host/internal_resolution.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/value_readers.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "framegen/fg_settings.h"
#include "core/dispatch/fntrace.h"
#include "devices/mdec/mdec.h"
#include "gpu/gpu_display.h"
#include "host/host_frame.h"
#include "gl/dynres/dynres_api.h"
#include "host/host_frontend.h"
#include "host/host_pacing.h"
#include "host/host_test_seams.h"
#include "host/host_window.h"
#include "host/mod_internal_resolution.h"
#include "overlays/autocompile.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "present/dynres_control.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"
#include "savestate/netplay.h"
#include "savestate/selfcheck.h"

// Request values: 0 means nothing was asked for, -1 means the display's height, and anything from
// 2 up is a line count. The environment's value is kept apart so that it can outrank the setting
// without overwriting it.
int g_video_internal_res = 0, g_video_internal_res_env = 0;
// Supersampling is held in thousandths, so 1000 is none and 1500 is 1.5x. The reference lines are
// the height of scale 1, the divisor that turns a line count into a scale.
int g_video_ss_milli = 1000, g_video_ref_lines = 240;
int g_video_requested_scale = 1;
// -1 marks the environment switch as absent, because 0 there is a real answer that turns the
// feature off. For the floor, 0 is the absent mark.
int g_video_dynres = 0, g_video_dynres_env = -1, g_video_dynres_min = 720, g_video_dynres_min_env = 0;

namespace {

// State of the two controllers and of the sampling that feeds them. `present` and `rt` get the
// same floor and ceiling, but only the one chosen by rt_in_use is sampled; the other lies idle
// until the render thread starts or stops. dynres_setup replaces the whole object.
struct DynresHost {
    bool enabled = false;
    DynresState present{};
    u64 step_cost_ticks = 0;
    // Outlives the sample that set it: the text stays for the status report until the controller's
    // hold runs out.
    std::string hold_label;
    int last_from = 0, last_to = 0;
    double last_step_ms = 0.0, last_interval_ms = 0.0;
    // Set when a step is made and cleared by the next sample, the first moment at which the length
    // of the interval holding the step is known.
    bool step_pending_report = false;
    std::FILE *trace = nullptr;
    double start_s = 0.0;
    bool rt_in_use = false;
    DynrtState rt{};
    // Render-thread costs: the totals at the last sample (gl_renderer_render_thread_costs), the
    // emulation thread's waits for the render thread then (ring full and frames ahead), the CPU
    // and GPU milliseconds summed since the last decision with their frame counts, and the
    // averages per frame at the last decision.
    u64 rt_costs[6] = {};
    u64 rt_wait_ns = 0;
    double rt_cpu_sum_ms = 0.0, rt_gpu_sum_ms = 0.0;
    u64 rt_sum_frames = 0, rt_sum_gpu_frames = 0;
    double rt_cpu_ms = 0.0, rt_gpu_ms = 0.0;
    // Generated frames: their counters at the last sample, the cost of one (seconds) from the
    // latest measured ones, and the cost of those shown since the last sample that used it.
    u64 fg_generated = 0, fg_measured = 0, fg_cost_ns = 0;
    double fg_frame_cost_s = 0.0, fg_surplus_s = 0.0;
    bool rt_trace_header = false;  // the render-thread rows' header is written
    // Measurement fields of the per-vblank sampling.
    u64 last_sample = 0, wait_base = 0, pacer_wait_total = 0, step_cost_since = 0;
    // Renderer totals at the previous sample. They are running counts, so each sample works on
    // differences and must store the new totals before it ends.
    u64 ledger[6] = {};
    int win_w = 0, win_h = 0;
    bool game_seen = false;
    // Seconds of hold asked for by a savestate load, used up by the next sample.
    double savestate_hold = 0.0;
    // Points at string literals set in dynres_frame_sample, so nothing owns or frees it; a reason
    // built at run time would need storage of its own.
    const char *last_reason = "";
    double last_hold = 0.0;
    int last_representative = 0;
};
DynresHost g_dynres;

double now_s() { return static_cast<double>(host_clock_counter()) / static_cast<double>(host_clock_frequency()); }

// The environment wins in both directions: a 0 there switches off what the setting turned on.
int requested_dynres() { return g_video_dynres_env != -1 ? g_video_dynres_env : g_video_dynres; }

// The render thread's counters as they stand now become the baselines of the next sample.
void rt_take_baselines(DynresHost &d) {
    // The indices as used below: 0 finished frames, 1 their cost in ns, 2 CPU ns, 3 GPU ns, 4
    // frames with a GPU time, 5 dropped frames.
    gl_renderer_render_thread_costs(d.rt_costs);
    RtStats st{};
    rt_get_stats(&st);
    d.rt_wait_ns = st.frames_ahead_wait_ns + st.ring_full_wait_ns;
    gl_renderer_frame_gen_costs(&d.fg_generated, &d.fg_measured, &d.fg_cost_ns);
    d.rt_cpu_sum_ms = d.rt_gpu_sum_ms = 0.0;
    d.rt_sum_frames = d.rt_sum_gpu_frames = 0;
    d.fg_surplus_s = 0.0;
}

// The decision text of a controller whose reason was set at now, else empty.
const char *decided_now(const char *reason, double reason_s, double now) {
    // The exact comparison of doubles is meant: the caller passes the very time it gave the
    // controller, so a reason left from an earlier decision has another time and prints as empty.
    return reason && reason_s == now ? reason : "";
}

int scale_for_lines(int lines, int ref, int ceiling) {
    // Also catches 0 or negative lines. Above the reference the division rounds up, so the picture
    // never has fewer lines than asked unless the ceiling cuts it: with ref 240, 720 lines give 3
    // and 721 give 4. The ceiling must be at least 1 for the clamp.
    if (lines <= ref) return 1;
    return std::clamp((lines + ref - 1) / ref, 1, ceiling);
}

// What a request may name, for the lines that refuse one.
constexpr char k_ir_presets[] = "native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines";

}  // namespace

extern "C" {

// Reads a factor such as "1.5x" into thousandths, 0 meaning refused. For "1.5x" the whole part is
// 1, the fraction 5 is padded to 500, the x is stepped over and the result is 1500.
int psx_ss_parse_milli(const char *text) {
    // The first character must be a digit, so ".5", "-2" and a leading blank are refused here,
    // before the number reader sees them.
    if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return 0;
    const std::string_view t(text);
    // The limit of 100 keeps the later multiplication by 1000 far from overflow; the real range is
    // checked at the end.
    const NumRead<int> whole = num_read<int>(t, kNumDecLeading, 0, 100);
    if (!whole.ok()) return 0;
    size_t p = whole.used;
    int frac = 0;
    if (p < t.size() && t[p] == '.') {
        // The first three digits are the thousandths; any after them are passed over.
        const size_t first = p + 1;
        // With no other character after the digits the search gives npos, which min turns into the
        // end of the text. "2." therefore has no counted digits and reads as 2000.
        p = std::min(t.find_first_not_of("0123456789", first), t.size());
        const size_t counted = std::min<size_t>(p - first, 3);
        if (counted > 0) frac = num_read<int>(t.substr(first, counted), kNumDec).value;
        for (size_t k = counted; k < 3; ++k) frac *= 10;
    }
    if (p < t.size() && (t[p] == 'x' || t[p] == 'X')) ++p;
    // Anything left over refuses the whole text, so "2xx" or "1.5 " gives 0 instead of a partly
    // read value.
    if (p != t.size()) return 0;
    const int milli = whole.value * 1000 + frac;
    // Range check on the finished value: "0.5" makes 500 and "4.001" makes 4001, and both are
    // refused.
    return milli >= 1000 && milli <= 4000 ? milli : 0;
}

const char *psx_ir_label_for(int value) {
    for (const QuillmereV4::PsxIrPreset &p : QuillmereV4::k_psx_ir_presets)
        if (p.lines == value) return p.label;
    // A plain line count that matches no preset has no label, so callers must expect null.
    return nullptr;
}

// Order of precedence: environment, then the mod's request, then the setting. A 0 at one level
// passes the question to the next, and a final 0 means no request at all.
int psx_effective_internal_resolution(void) {
    if (g_video_internal_res_env != 0) return g_video_internal_res_env;
    const int mod = psx_mod_internal_resolution_request();
    return mod != 0 ? mod : g_video_internal_res;
}

// Turns a request into a whole scale, rounding up twice. For 1080 lines at 1500 thousandths and
// ref 240, the target is 1620 lines and the scale 7, since 6 would give only 1440. A max_scale of
// 4 would cut that to 4.
int psx_resolve_internal_scale_ss(int request, int ref_lines, int display_h, int max_scale, int ss_milli) {
    const long long ref = ref_lines > 0 ? ref_lines : 240;
    const long long ss = std::clamp(ss_milli, 1000, 4000);
    // 0, 1 and negatives other than -1 name no line count, so they mean native scale.
    if (request != -1 && request < 2) return 1;
    long long target;
    if (ss > 1000) {
        // An unknown display height (0 or less) is passed on as it is and ends as scale 1 at the
        // comparison with ref below. The long long arithmetic keeps the product from overflowing
        // an int.
        if (request == -1) target = display_h > 0 ? (static_cast<long long>(display_h) * ss + 999) / 1000 : display_h;
        else target = std::min((static_cast<long long>(request) * ss + 999) / 1000, 34560LL);
    } else {
        target = request == -1 ? display_h : request;
    }
    if (target <= ref) return 1;
    // The max stands outside the min so that a max_scale of 0 or less still gives a usable scale
    // of 1.
    return static_cast<int>(std::max(1LL, std::min((target + ref - 1) / ref, static_cast<long long>(max_scale))));
}

void apply_internal_resolution(int display_h) {
    const int request = psx_effective_internal_resolution();
    // Without a request g_video_scale keeps the value it already had, rather than being reset to
    // 1.
    if (request == 0) return;
    g_video_scale = psx_resolve_internal_scale_ss(request, g_video_ref_lines, display_h, g_video_renderer == 1 ? 32 : 4,
                                                  g_video_ss_milli);
}

// Text that cannot be read is reported and changes nothing, so the earlier value stays in force.
void internal_resolution_read_env(void) {
    if (const char *v = platform_env_get("PSX_INTERNAL_RESOLUTION")) {
        s32 value = 0;
        if (psx_ir_parse(v, &value)) g_video_internal_res_env = value;
        else
            std::printf("quillmere: PSX_INTERNAL_RESOLUTION=%s not understood (%s)\n", echo_value(v).c_str(),
                        k_ir_presets);
    }
    if (const char *v = platform_env_get("PSX_SUPERSAMPLE")) {
        const int milli = psx_ss_parse_milli(v);
        // The parser's 0 can only mean refusal, since its smallest accepted value is 1000.
        if (milli) g_video_ss_milli = milli;
        else
            std::printf("quillmere: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", echo_value(v).c_str());
    }
}

void dynres_read_env(void) {
    // Only the first character counts: an empty value or one beginning with 0 gives 0, and other
    // text gives 1.
    if (const char *v = platform_env_get("PSX_DYNRES")) g_video_dynres_env = *v && *v != '0' ? 1 : 0;
    if (const char *v = platform_env_get("PSX_DYNRES_MIN")) {
        s32 value = 0;
        if (psx_ir_parse(v, &value)) g_video_dynres_min_env = value;
        else
            std::printf("quillmere: PSX_DYNRES_MIN=%s not understood (%s)\n", echo_value(v).c_str(), k_ir_presets);
    }
}

// Starts dynamic resolution afresh: closes the old trace, asks the renderer for its ceiling, works
// out the floor and readies both controllers at the ceiling. It can be run again, and every early
// return leaves the feature disabled.
void dynres_setup(void) {
    // Must come before the reset below, which overwrites the stream pointer and would leave the
    // file open.
    if (g_dynres.trace) std::fclose(g_dynres.trace);
    g_dynres = DynresHost{};
    if (!g_gl_active) return;
    // The request goes to the renderer before its ceiling is read, so that the ceiling answers
    // this request.
    gl_renderer_set_dynamic_resolution(requested_dynres());
    const int ceiling = gl_renderer_dynamic_resolution_ceiling();
    if (ceiling <= 1) {
        if (requested_dynres())
            std::printf("quillmere: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                        "window, or dual raster)\n");
        return;
    }
    int value = g_video_dynres_min_env != 0 ? g_video_dynres_min_env : g_video_dynres_min;
    // A floor of "display" gives way to the internal resolution in effect when there is one. If
    // that is itself -1, the value stays -1 and the display's height is measured on the next line.
    if (value == -1 && psx_effective_internal_resolution() != 0) value = psx_effective_internal_resolution();
    const int lines = value == -1 ? std::max(psx_sdl_display_pixel_height(nullptr), 0) : value;
    const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    // As with a resolution request, a value under 2 that is not -1 means native, so the floor is
    // 1. A value of 720 with ref 240 gives a floor of 3, or the ceiling if that is lower.
    const int floor = (value != -1 && value < 2) ? 1 : scale_for_lines(lines, ref, ceiling);
    DynresParams dp;
    dynres_default_params(&dp);
    // The last argument is the starting level: play begins at full resolution and the controller
    // steps down from there.
    dynres_init(&g_dynres.present, &dp, floor, ceiling, ceiling);
    DynrtParams rp;
    dynrt_default_params(&rp);
    dynrt_init(&g_dynres.rt, &rp, floor, ceiling, ceiling);
    // With floor and ceiling equal there is no level to choose, and dynres_frame_sample returns at
    // once.
    g_dynres.enabled = floor < ceiling;
    const char *force = platform_env_get("PSX_DYNRES_FORCE");
    // As atoi reads it, except that a level past an int forces the ceiling as any level above
    // it does, never the small level its low bits would make.
    const int forced = num_saturate<int>(force, kNumCDec, 0);
    // A forced level enables the feature even where floor equals ceiling. Both controllers are
    // forced, so the level holds whichever of them is sampled. The renderer is stepped directly,
    // which keeps this first step out of the step costs.
    if (forced > 0) {
        g_dynres.enabled = true;
        const int level = dynres_force(&g_dynres.present, forced);
        dynrt_force(&g_dynres.rt, forced);
        gl_renderer_step_internal_scale_now(level);
    }
    const char *trace = platform_env_get("PSX_DYNRES_TRACE");
    if (trace && *trace) {
        // Opened without waiting: a FIFO nobody reads (or a folder) is refused and named, not
        // waited on at start-up.
        PlatformReadFailure failure;
        const int fd = platform_open_output(trace, O_WRONLY | O_CREAT | O_TRUNC, 0666, &failure);
        // When no stream can be made the descriptor has no other owner, so it is closed here and
        // tracing stays off.
        if (fd >= 0 && !(g_dynres.trace = ::fdopen(fd, "w"))) ::close(fd);
        if (fd < 0)
            std::fprintf(stderr, "quillmere: PSX_DYNRES_TRACE '%s' %s\n", echo_path(trace).c_str(),
                         failure.what.c_str());
    }
    if (g_dynres.trace) std::fputs("t_s,level,load,late,vblank_hz,decision\n", g_dynres.trace);
    // Zero point of the t_s column; it must use the same clock as the sample times it is
    // subtracted from.
    g_dynres.start_s = now_s();
    std::printf("quillmere: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                floor < ceiling ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * g_video_ref_lines,
                ceiling * g_video_ref_lines);
    std::fflush(stdout);
}

// Steps the renderer to a level and records what the step cost.
void dynres_apply_level(int level) {
    DynresStepStats st;
    gl_renderer_dynres_stats(&st);
    // Compared with the renderer's own level, not a remembered one, so a step that was not made is
    // tried again by the next sample that still wants that level.
    if (level == st.level) return;
    const u64 t0 = host_clock_counter();
    // On refusal nothing is recorded: no cost, no pending report.
    if (!gl_renderer_step_internal_scale_now(level)) return;
    const u64 ticks = host_clock_counter() - t0;
    const double seconds = static_cast<double>(ticks) / static_cast<double>(host_clock_frequency());
    dynres_note_step_cost(&g_dynres.present, seconds);
    g_dynres.step_cost_ticks += ticks;
    // Taken out of the next sample's busy time, so that the cost of changing level is not mistaken
    // for the cost of drawing a frame.
    g_dynres.step_cost_since += ticks;
    g_dynres.last_from = st.level;
    g_dynres.last_to = level;
    g_dynres.last_step_ms = seconds * 1000.0;
    g_dynres.step_pending_report = true;
}

int psx_dynres_enabled(void) { return g_dynres.enabled ? 1 : 0; }
int psx_dynres_requested(void) { return requested_dynres(); }

// Returns the level the controller settled on, or -1 when dynamic resolution is disabled. The step
// is made at once rather than at the next sample.
int psx_dynres_force(int level) {
    if (!g_dynres.enabled) return -1;
    const int use = g_dynres.rt_in_use ? dynrt_force(&g_dynres.rt, level) : dynres_force(&g_dynres.present, level);
    dynres_apply_level(use);
    return use;
}

double dynres_last_load(void) { return g_dynres.rt_in_use ? g_dynres.rt.load : g_dynres.present.load; }

// Each pointer may be null. The level and ceiling come from the renderer, so they are filled even
// when the feature is off; the floor is then 0.
void psx_dynres_summary(int *enabled, int *level, int *floor, int *ceiling) {
    DynresStepStats st;
    gl_renderer_dynres_stats(&st);
    if (enabled) *enabled = g_dynres.enabled ? 1 : 0;
    if (level) *level = st.level;
    if (floor) *floor = g_dynres.enabled ? g_dynres.present.floor : 0;
    if (ceiling) *ceiling = st.ceiling;
}

// Writes the report's members without the enclosing braces, which the caller must supply. The two
// controllers give different sets of members, and only the render-thread set has "mode".
int psx_dynres_status_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    DynresStepStats st;
    gl_renderer_dynres_stats(&st);
    const double now = now_s();
    const bool rt = g_dynres.rt_in_use;
    const int floor = rt ? g_dynres.rt.floor : g_dynres.present.floor;
    const int ceiling = rt ? g_dynres.rt.ceiling : g_dynres.present.ceiling;
    char blocked[256] = "";
    size_t used = 0;
    // Lists the levels that may not be climbed to yet, with the seconds left, as "3":12.5,"4":3.0.
    // Stopping at 232 leaves at least 24 bytes for one more entry, and the min below keeps `used`
    // inside the buffer if snprintf reports a cut one.
    for (int level = floor; g_dynres.enabled && level <= ceiling && used < 232; ++level) {
        const double s = rt ? dynrt_up_blocked_s(&g_dynres.rt, level, now) : dynres_up_blocked_s(&g_dynres.present, level, now);
        if (s <= 0) continue;
        const int n = std::snprintf(blocked + used, sizeof blocked - used, "%s\"%d\":%.1f", used ? "," : "", level, s);
        if (n > 0) used = std::min(used + static_cast<size_t>(n), sizeof blocked - 1);
    }
    // Deadlines already past read as 0, never as a negative wait.
    auto until = [now](double t) { return t > now ? t - now : 0.0; };
    using ull = unsigned long long;
    int n;
    if (rt) {
        const DynrtState &s = g_dynres.rt;
        u64 costs[6];
        gl_renderer_render_thread_costs(costs);
        // The arguments must match the format in number, order and type; the ull casts are there
        // because u64 need not be the type %llu expects.
        n = std::snprintf(
            buffer, size,
            "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
            "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
            "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,"
            "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,\"gpu_frames\":%llu,"
            "\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},\"fast_downs\":%llu,\"descent_armed\":%d",
            g_dynres.enabled, requested_dynres(), st.ceiling, g_dynres.enabled ? s.floor : 0, st.level,
            g_video_ref_lines * st.level, s.forced, s.load, 1.0 - s.p.margin, s.wait_share, s.sps,
            g_dynres.rt_cpu_ms, g_dynres.rt_gpu_ms, s.guest_bound, s.over, s.share, g_dynres.hold_label.c_str(),
            until(s.hold_until_s), s.reason ? s.reason : "", ull(s.downs), ull(s.ups), ull(s.undos),
            ull(s.up_blocks), ull(s.windows), ull(s.resets), ull(s.guest_bound_windows), ull(s.skipped_windows),
            ull(st.steps), st.last_from, st.last_to, st.last_ms, ull(costs[0]), ull(costs[4]), ull(costs[5]),
            until(s.down_block_until_s), blocked,
            ull(s.fast_descents), s.descent_armed);
    } else {
        const DynresState &s = g_dynres.present;
        n = std::snprintf(
            buffer, size,
            "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
            "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,"
            "\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
            "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
            "\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
            g_dynres.enabled, requested_dynres(), st.ceiling, g_dynres.enabled ? s.floor : 0, st.level,
            g_video_ref_lines * st.level, s.forced, s.load, s.late, s.fps, s.share,
            g_dynres.hold_label.c_str(), until(s.hold_until_s), s.reason ? s.reason : "", ull(s.downs),
            ull(s.ups), ull(s.undos), ull(s.up_blocks), ull(s.windows), ull(s.resets), ull(st.steps),
            ull(st.deferred), st.last_from, st.last_to, st.last_ms, g_dynres.last_interval_ms, st.last_drain_ms,
            st.last_seed_ms, st.last_rects_ms, st.last_wide_ms, ull(st.hr_reallocs), ull(st.wide_reallocs),
            s.step_cost_avg_s * 1000.0, until(s.down_block_until_s), blocked);
    }
    // A cut report still tells its true length to snprintf's callers; ours get what was written.
    if (n < 0) return 0;
    return static_cast<int>(std::min(static_cast<size_t>(n), size - 1));
}

// Only notes the load. The next sample turns it into a hold, so several loads between two samples
// still make one hold of 2 seconds.
void dynres_note_savestate_load(void) { g_dynres.savestate_hold = 2.0; }
// The total only grows; each sample subtracts its own baseline, so the caller never has to reset
// it.
void dynres_add_pacer_wait(u64 ticks) { g_dynres.pacer_wait_total += ticks; }

void dynres_last_sample(const char **reason, double *hold, int *representative) {
    if (reason) *reason = g_dynres.last_reason;
    if (hold) *hold = g_dynres.last_hold;
    if (representative) *representative = g_dynres.last_representative;
}

// One sample: measures the interval since the last one, decides whether it says anything about
// normal play, feeds it to the controller in use and applies the level that comes back.
void dynres_frame_sample(void) {
    DynresHost &d = g_dynres;
    if (!d.enabled) return;
    const u64 now = host_clock_counter();
    const double f = static_cast<double>(host_clock_frequency());
    u64 L[6];
    gl_renderer_host_ledger(L);
    // The first sample has nothing to subtract from, so it only takes baselines and makes no
    // decision.
    if (d.last_sample == 0) {
        d.last_sample = now;
        std::copy(L, L + 6, d.ledger);
        d.wait_base = d.pacer_wait_total;
        return;
    }
    const double interval_s = static_cast<double>(now - d.last_sample) / f;
    const double period_s = g_frame_period_ms / 1000.0;
    DynresParams dp;
    dynres_default_params(&dp);
    const double t1 = static_cast<double>(L[1] - d.ledger[1]) / f;
    const u64 dl4 = L[4] - d.ledger[4];
    // Leaves one average share of the L[2] time in the busy time and removes the rest: 3 counts
    // and 6 ms remove 4 ms. Below 2 counts nothing is removed, which also avoids dividing by zero
    // and wrapping the unsigned dl4 - 1.
    const double t2 = dl4 >= 2 ? static_cast<double>(dl4 - 1) * (static_cast<double>(L[2] - d.ledger[2]) / f) / static_cast<double>(dl4) : 0.0;
    double t3 = static_cast<double>(L[3] - d.ledger[3]) / f;
    // In a late interval with no t1 time, t3 is not taken out, so it counts as work and can raise
    // the load.
    if (t1 <= 0 && dp.late_factor * period_s < interval_s) t3 = 0;
    const double t0 = static_cast<double>(L[0] - d.ledger[0]) / f;
    const double wait = static_cast<double>(d.pacer_wait_total - d.wait_base) / f;
    const double step = static_cast<double>(d.step_cost_since) / f;
    // Cleared before this sample's own step is applied at the end; that step falls into the next
    // interval.
    d.step_cost_since = 0;
    d.last_sample = now;
    std::copy(L, L + 6, d.ledger);
    d.wait_base = d.pacer_wait_total;
    const double now_secs = static_cast<double>(now) / f;

    // 4. The step since the last sample.
    if (d.step_pending_report) {
        d.step_pending_report = false;
        d.last_interval_ms = 1000.0 * interval_s;
        if (d.trace) {
            // Uses the header's columns: load, late and vblank_hz stay empty and the step's text
            // stands under decision.
            std::fprintf(d.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now_secs - d.start_s, d.last_to,
                         d.last_from, d.last_to, d.last_step_ms, d.last_interval_ms);
            std::fflush(d.trace);
        }
    }

    // 5. Reason, hold and representativeness.
    const char *reason = "";
    double hold = 0.0;
    bool representative = true;
    if (!fntrace_is_game_started()) {
        reason = "boot";
        representative = false;
    } else if (!d.game_seen) {
        // Happens once per set-up, even if a later check replaces the reason and its 5 seconds in
        // this same sample.
        d.game_seen = true;
        reason = "game entry";
        hold = 5.0;
    }
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.depth24 || info.disabled || mdec_recently_active(2)) {
        reason = "FMV or no display";
        hold = 1.0;
        representative = false;
    } else if (s_presentation_fast_forward) {
        reason = "fast-forward";
        hold = 1.0;
        representative = false;
    }
    // A resimulation wins over the overlay compiler: a netplay session's, or the self-check's
    // recording and replays, whose frames are not paced and whose reload rewinds guest time, so
    // neither tells how long a frame of play takes.
    const bool resim = psx_netplay_is_resimulating() != 0 || psx_selfcheck_resim_active() != 0;
    if (resim || autocompile_busy()) {
        reason = resim ? "resim" : "overlay compile";
        hold = 1.0;
        representative = false;
    }
    int ww = 0, wh = 0;
    if (sdl_window) SDL_GetWindowSizeInPixels(sdl_window, &ww, &wh);
    if (ww != d.win_w || wh != d.win_h) {
        // The first size seen is not a resize, because the stored size starts at 0 by 0.
        const bool had = d.win_w != 0 || d.win_h != 0;
        d.win_w = ww;
        d.win_h = wh;
        if (had) {
            reason = "window resize";
            hold = 1.0;
        }
    }
    // Must be worked out before the savestate branch replaces the reason. It marks the holds that
    // the render-thread path may shorten.
    bool game_entry = representative && hold > 0 && std::string(reason) == "game entry";
    if (d.savestate_hold > 0) {
        // A load during normal play has 2.0 against a hold of 0, so it is treated like a game
        // entry: the render-thread path waits 0.5 seconds, the other the full 2. In an
        // unrepresentative sample the full hold stays.
        if (d.savestate_hold > hold) game_entry = representative;
        reason = "savestate load";
        hold = std::max(hold, d.savestate_hold);
        d.savestate_hold = 0;
    }

    // 6. The controller follows the render thread.
    const bool rt = gl_renderer_render_thread_active() != 0;
    // On a change of controller the new one takes over the old one's floor and ceiling and starts
    // at the level the renderer really has, so the switch itself causes no step.
    if (rt != d.rt_in_use) {
        d.rt_in_use = rt;
        gl_renderer_render_thread_measure(rt ? 1 : 0);
        DynresStepStats st;
        gl_renderer_dynres_stats(&st);
        if (rt) {
            // Read before the init and put back after it, since the init sets up the whole state
            // anew.
            const int forced = d.rt.forced;
            DynrtParams rp;
            dynrt_default_params(&rp);
            dynrt_init(&d.rt, &rp, d.present.floor, d.present.ceiling, st.level);
            if (forced > 0) dynrt_force(&d.rt, forced);
        } else {
            const int forced = d.present.forced;
            dynres_init(&d.present, &dp, d.rt.floor, d.rt.ceiling, st.level);
            if (forced > 0) dynres_force(&d.present, forced);
        }
        // Without fresh baselines the first difference would include work done while this
        // controller was idle.
        if (rt) rt_take_baselines(d);
        // A reason found earlier in this sample says more than the switch, so it is kept.
        if (!*reason) reason = rt ? "render thread started" : "render thread stopped";
        hold = std::max(hold, 1.0);
    }

    int level;
    if (rt) {
        const std::string r = reason;
        // Matched by text: rewording one of these reasons above without changing it here would
        // stop the descent from being armed.
        if (r == "savestate load" || r == "game entry" || r == "window resize") dynrt_arm_descent(&d.rt);
        const double h = game_entry ? std::min(hold, 0.5) : hold;
        if (h > 0) dynrt_hold(&d.rt, now_secs, h);
        hold = h;
        if (*reason) d.hold_label = reason;
        else if (now_secs >= d.rt.hold_until_s) d.hold_label.clear();
        // What the render thread finished since the last sample, and the generated frames
        // shown meanwhile: their work is paused out of the real frames' cost, so it is added
        // back as a surplus at the cost of the latest measured ones.
        u64 c[6];
        gl_renderer_render_thread_costs(c);
        RtStats rs{};
        rt_get_stats(&rs);
        const u64 wait_ns = rs.frames_ahead_wait_ns + rs.ring_full_wait_ns;
        const u64 frames = c[0] - d.rt_costs[0], cost_ns = c[1] - d.rt_costs[1];
        d.rt_cpu_sum_ms += static_cast<double>(c[2] - d.rt_costs[2]) * 1e-6;
        d.rt_gpu_sum_ms += static_cast<double>(c[3] - d.rt_costs[3]) * 1e-6;
        d.rt_sum_frames += frames;
        d.rt_sum_gpu_frames += c[4] - d.rt_costs[4];
        // The min makes the difference 0 if the total has fallen below its baseline; an unsigned
        // subtraction would wrap to a huge wait.
        const double wait_s = static_cast<double>(wait_ns - std::min(wait_ns, d.rt_wait_ns)) / 1e9;
        std::copy(c, c + 6, d.rt_costs);
        d.rt_wait_ns = wait_ns;
        u64 generated = 0, measured = 0, gen_ns = 0;
        gl_renderer_frame_gen_costs(&generated, &measured, &gen_ns);
        // With no new measurement the last known cost stays in use, which also avoids a division
        // by zero. If 3 measured frames took 6 ms, one costs 2 ms, and 5 generated frames add 10
        // ms to the surplus.
        if (measured > d.fg_measured)
            d.fg_frame_cost_s =
                static_cast<double>(gen_ns - d.fg_cost_ns) * 1e-9 / static_cast<double>(measured - d.fg_measured);
        d.fg_surplus_s += static_cast<double>(generated - d.fg_generated) * d.fg_frame_cost_s;
        d.fg_generated = generated;
        d.fg_measured = measured;
        d.fg_cost_ns = gen_ns;
        double surplus = 0.0;
        // An unrepresentative sample throws the surplus away. A representative one with no
        // finished frame keeps it, to be charged when a real frame arrives to carry it.
        if (!representative) {
            d.fg_surplus_s = 0.0;
        } else if (frames > 0) {
            surplus = d.fg_surplus_s;
            d.fg_surplus_s = 0.0;
        }
        // A frame's render cost is the larger of its CPU and GPU times where the GPU timer
        // measured it.
        const DynrtSample sample{period_s,
                                 interval_s,
                                 static_cast<int>(frames),
                                 static_cast<double>(cost_ns) / 1e9 + surplus,
                                 wait_s,
                                 representative ? 0 : 1,
                                 surplus};
        // Level and window count are noted before the call, since comparing them afterwards is how
        // a step down and a closed window are recognised.
        const int before = d.rt.level;
        const u64 windows = d.rt.windows;
        level = dynrt_sample(&d.rt, now_secs, &sample);
        // Frame generation follows the level: it holds off after a step down, and briefly
        // while the render cost presses on the frame budget.
        if (level < before) gl_renderer_frame_gen_hold(0, 0.25);
        else if (d.rt.over && d.rt.load >= 1.0 - d.rt.p.margin) gl_renderer_frame_gen_hold(1, 0.1);
        // A closed window is a decision: its CPU and GPU averages, and a trace row.
        if (d.rt.windows != windows) {
            d.rt_cpu_ms = d.rt_sum_frames ? d.rt_cpu_sum_ms / static_cast<double>(d.rt_sum_frames) : 0.0;
            // Divided by its own count, because not every finished frame need have a GPU time.
            d.rt_gpu_ms = d.rt_sum_gpu_frames ? d.rt_gpu_sum_ms / static_cast<double>(d.rt_sum_gpu_frames) : 0.0;
            d.rt_cpu_sum_ms = d.rt_gpu_sum_ms = 0.0;
            d.rt_sum_frames = d.rt_sum_gpu_frames = 0;
            if (d.trace) {
                // The file opens with the other controller's header, so these differently laid out
                // rows announce their columns once, before the first of them.
                if (!d.rt_trace_header)
                    std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n",
                               d.trace);
                d.rt_trace_header = true;
                std::fprintf(d.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now_secs - d.start_s, level,
                             d.rt.load, d.rt.wait_share, d.rt.sps, d.rt_cpu_ms, d.rt_gpu_ms, d.rt.guest_bound,
                             decided_now(d.rt.reason, d.rt.reason_s, now_secs));
                std::fflush(d.trace);
            }
        }
    } else {
        // The interval less the pacer's wait and the host-side costs the ledger reports: the
        // time the frame worked, which the controller weighs against the period.
        const double busy = interval_s - wait - t0 - t3 - t1 - t2 - step;
        if (hold > 0) dynres_hold(&d.present, now_secs, hold);
        if (*reason) d.hold_label = reason;
        else if (now_secs >= d.present.hold_until_s) d.hold_label.clear();
        const DynresSample sample{period_s, interval_s, busy, representative ? 0 : 1};
        const u64 windows = d.present.windows;
        level = dynres_sample(&d.present, now_secs, &sample);
        // Rows are written only when a window closes, not for each sample.
        if (d.present.windows != windows && d.trace) {
            std::fprintf(d.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", now_secs - d.start_s, level, d.present.load,
                         d.present.late, d.present.fps, decided_now(d.present.reason, d.present.reason_s, now_secs));
            std::fflush(d.trace);
        }
    }
    d.last_reason = reason;
    d.last_hold = hold;
    d.last_representative = representative ? 1 : 0;
    // Last on purpose: the step's time lies after `now`, so it belongs to the next interval, where
    // step_cost_since takes it out again.
    dynres_apply_level(level);
}

}  // extern "C"
