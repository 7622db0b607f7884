// Debug commands reporting render passes and stereo pairs: the transaction counters with the GL
// pass, planner and span diagnostics, and the stereo statistics with the published pair and the
// capture records. Run on the emulation thread.
#include <cstring>
#include <string>

#include "core/dispatch/ram_dispatch.h"
#include "util/debug_text.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_gpu.h"
#include "framegen/fg_settings.h"
#include "framegen/pass_diag.h"
#include "framegen/passes/mod_render_pass.h"
#include "framegen/passes/openxr.h"
#include "framegen/passes/pass_gen_present.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_stereo.h"
#include "framegen/passes/render_pass_tx.h"

namespace {

// The variadic formatter takes its types on trust: %llu needs exactly unsigned long long, while
// u64 may be a different 64-bit type on some platforms.
unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

// Limit handed to the escaper for the abort detail, which may be longer than the other texts here;
// those are limited to 256.
constexpr size_t kAbortDetail = 1152;
// Ceiling on the text of the capture list in the stereo reply. A list that passes it is answered
// with an error, never shortened; 32768 bytes over 100 records leaves about 327 bytes each.
constexpr size_t kCaptureText = 32 * 1024;
// Both the size of the local record array and the number asked for, so the two cannot drift apart.
constexpr int kCaptureRecords = 100;

// Writes its own leading comma, so the object in t must already hold a member. The key goes in as
// it stands and must need no escaping; only the text is escaped, and a null text gives an empty
// string.
void append_escaped(std::string &t, const char *key, const char *text, size_t max) {
    debug_text_appendf(t, ",\"%s\":\"", key);
    debug_text_json_escaped(t, text ? text : "", max);
    t += '"';
}

// The reason pointer doubles as the mark that a failure was recorded: while it is null, the reply
// shows null and no other field of the record is read. Like append_escaped, it begins with a comma
// and leaves the enclosing object open.
void append_last_failure(std::string &t, const PSXRenderPassAttempt &f) {
    if (!f.reason) {
        t += ",\"last_failure\":null";
        return;
    }
    t += ",\"last_failure\":{\"reason\":\"";
    debug_text_json_escaped(t, f.reason, 256);
    debug_text_appendf(t,
                       "\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,\"alpha_q16\":%u,"
                       "\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},\"gl\":{\"reason\":\"",
                       ull(f.attempt), ull(f.plan), ull(f.guest_cycle), f.status, f.alpha_q16, f.struct_size, f.x, f.y,
                       f.w, f.h);
    // The GL part has its own reason and resource, and either may be null even when the outer
    // reason is set, so each is checked separately and written as an empty string.
    const PSXRenderPassBeginDiag &g = f.gl;
    debug_text_json_escaped(t, g.reason ? g.reason : "", 256);
    t += "\",\"resource\":\"";
    debug_text_json_escaped(t, g.resource ? g.resource : "", 256);
    debug_text_appendf(t,
                       "\",\"status\":%u,\"active\":%d,\"open_gen\":%d,\"generation\":%d,\"valid\":%d,\"promoted\":%d,"
                       "\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,"
                       "\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,"
                       "\"w\":%d,\"h\":%d},\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}}",
                       g.status, g.active, g.open_gen, g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale,
                       g.source_path, g.wide, g.requested_w, g.requested_h, g.capture_w, g.capture_h,
                       g.generation_rect[0], g.generation_rect[1], g.generation_rect[2], g.generation_rect[3],
                       g.fbo_status, g.gl_error_before, g.gl_error);
}

}  // namespace

extern "C" {

// Takes its snapshots one after another and joins them in a single string. The first three
// fragments end with a comma, but "admission" does not, because append_last_failure and the parts
// after it bring their own. A fragment that is moved or added must keep to that, or the JSON
// breaks.
void handle_render_pass_stats(int id, const char *line) {
    (void)line;
    PSXRenderPassStats s{};
    render_pass_get_stats(&s);
    PSXRenderPassGlDiag g{};
    gl_renderer_pass_diag(&g);
    std::string t;
    // The six dropped counters are known only by position: slots 0 to 5 are spu, cd, timer, dma,
    // gpu and other, and the arguments must stay in that order.
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,"
                       "\"passes\":%llu,\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,"
                       "\"nesting_repairs\":%llu,\"device_reads\":%llu,\"last_device_read\":\"0x%08X\","
                       "\"last_device_read_width\":%u,\"verify_checks\":%llu,\"verify_mismatch\":%llu,"
                       "\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},",
                       id, ull(s.plans), ull(s.planned), ull(s.wanted), ull(s.refused), ull(s.passes), ull(s.aborted),
                       ull(s.discarded), ull(s.watchdog), ull(s.vram_leaks), ull(s.nesting_repairs), ull(s.device_reads),
                       s.last_device_read, s.last_device_read_width, ull(s.verify_checks), ull(s.verify_mismatch),
                       ull(s.dropped[0]), ull(s.dropped[1]), ull(s.dropped[2]), ull(s.dropped[3]), ull(s.dropped[4]),
                       ull(s.dropped[5]));
    debug_text_appendf(t,
                       "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
                       "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,"
                       "\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
                       "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,"
                       "\"cost_rewarms\":%llu,\"frame_images\":%llu,",
                       s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms,
                       ull(s.guest_cycles_last), s.disabled, ull(g.promotions), ull(g.pass_presents),
                       ull(g.blended_presents), ull(g.expired), ull(g.late_presents), ull(g.unmatched_flips),
                       ull(g.early_presents), ull(g.cost_us), ull(g.cost_rewarms), ull(g.frame_images));
    // This call stays a statement of its own because it also fills image_bytes. Inside the
    // argument list below, image_bytes could be read before it was written, since C++ leaves the
    // order of evaluating arguments open.
    u64 image_bytes = 0;
    const u32 images = gl_renderer_pass_image_textures(&image_bytes);
    debug_text_appendf(t,
                       "\"journaled\":%llu,\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%u,\"backups_reused\":%llu,"
                       "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
                       "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
                       "\"local_attempts\":%llu,\"local_status\":%u,",
                       ull(gl_renderer_pass_journaled()), images, ull(image_bytes), psx_mod_render_pass_status(),
                       ull(gl_renderer_pass_backups_reused()), ull(s.pass_attempts), ull(s.argument_refused),
                       ull(s.status_refused), ull(s.begin_refused), ull(s.checkpoint_refused), ull(s.spans),
                       ull(s.span_failures), ull(s.local_views), ull(s.local_attempts), psx_mod_render_local_view_status());
    PSXRenderPassPlanDiag a{};
    gl_renderer_pass_plan_diag(&a);
    debug_text_appendf(t,
                       "\"admission\":{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,"
                       "\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,"
                       "\"frame_ms\":%.3f,\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                       ull(a.plans), ull(a.frame), ull(a.zero_credit_refusals), a.idle_ms, a.present_ms, a.prior_pass_ms,
                       a.present_reserve_ms, a.spare_ms, a.frame_ms, a.cost_ms, a.budget_ms, a.wanted, a.planned);
    append_last_failure(t, s.last_failure);
    // The detail is a fixed array, so its last byte is forced to zero before it is read as a
    // string. At worst this cuts one character, and only in the local copy of the statistics.
    s.last_abort_detail[sizeof s.last_abort_detail - 1] = '\0';
    append_escaped(t, "last_abort_detail", s.last_abort_detail, kAbortDetail);
    // Zeroed first, so that a field the call leaves alone prints as 0. The two braces that end
    // this fragment close "span_fail" and then the whole reply, so it has to remain the last one.
    SpanFailure sf{};
    dirty_ram_span_last_failure(&sf);
    debug_text_appendf(t,
                       ",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\","
                       "\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
                       sf.code, sf.reached, sf.start, sf.end, sf.ra, sf.returned_to, ull(sf.insns));
    debug_server_send_line(t.c_str());
}

// Builds the capture list before anything else, in a string of its own. If the list grows too
// long, the request is answered with the error alone, and the statistics are not even fetched.
void handle_stereo_stats(int id, const char *line) {
    (void)line;
    PSXStereoCaptureRecord recs[kCaptureRecords];
    int n = gl_renderer_stereo_capture_records(recs, kCaptureRecords);
    // The answer is brought into 0 to 100 before it bounds the loop: a negative one gives an empty
    // list, and one above the array size cannot lead to reads past recs.
    if (n < 0) n = 0;
    if (n > kCaptureRecords) n = kCaptureRecords;
    std::string caps;
    for (int i = 0; i < n; ++i) {
        const PSXStereoCaptureRecord &r = recs[i];
        // The eye numbers are constants that index the rows of view_offset: row 0 is the left eye
        // and row 1 the right, each with three components.
        debug_text_appendf(caps,
                           "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,"
                           "\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                           i ? "," : "", ull(r.pair_id), ull(r.guest_cycle), r.width, r.height, r.view_offset[0][0],
                           r.view_offset[0][1], r.view_offset[0][2], r.view_offset[1][0], r.view_offset[1][1],
                           r.view_offset[1][2]);
        // Checked after each append, so caps can pass the limit by at most one record before the
        // request is refused. The first record may bring it to 32764 bytes; with later ones it may
        // reach 32766, which leaves two bytes below the ceiling.
        if (i == 0 ? caps.size() > kCaptureText - 4 : caps.size() + 2 > kCaptureText)
            return send_error(id, "capture metadata response overflow");
    }
    PSXRenderStereoStats s{};
    render_stereo_get_stats(&s);
    PSXRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    // Both texts are fixed arrays inside the local copy; closing them here bounds the reads made
    // by append_escaped further down.
    s.last_failure[sizeof s.last_failure - 1] = '\0';
    s.last_failed_reason[sizeof s.last_failed_reason - 1] = '\0';
    std::string t;
    // The eye hashes are sent as quoted text of 16 hex digits, because many JSON readers hold
    // numbers as doubles and would round a 64-bit value above 2^53. The object stays open here,
    // and each later fragment starts with its own comma.
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
                       "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
                       "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d",
                       id, ull(s.attempts), ull(s.pairs), ull(s.refused), ull(s.failed), ull(s.shed),
                       psx_mod_render_stereo_status(), ull(s.last_pair_id), ull(s.last_guest_cycle), ull(s.eye_cycles[0]),
                       ull(s.eye_cycles[1]), ull(s.eye_hashes[0]), ull(s.eye_hashes[1]), s.eye_view[0][0], s.eye_view[0][1],
                       s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2], s.last_eye);
    append_escaped(t, "last_failure", s.last_failure, 256);
    debug_text_appendf(t, ",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d", ull(s.last_failed_attempt),
                       s.last_failed_eye);
    append_escaped(t, "last_failed_reason", s.last_failed_reason, 256);
    debug_text_appendf(t,
                       ",\"retained_pair_id\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,\"published\":{\"valid\":%u,"
                       "\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"staged_mask\":%u,\"mode\":%u,"
                       "\"presents\":%llu},\"captures\":[",
                       ull(s.retained_pair_id), s.last_pair_ms, s.avg_pair_ms, d.valid, ull(d.pair_id), ull(d.guest_cycle),
                       static_cast<u32>(d.width), static_cast<u32>(d.height), d.staged_mask, d.mode, ull(d.presents));
    // The fragment before this ends with an open bracket, and the records already carry the commas
    // between them, so the text goes in unchanged. With no records the result is a valid empty
    // array.
    t += caps;
    t += "]}";
    debug_server_send_line(t.c_str());
}

}  // extern "C"
