// Debug commands of the OpenXR interface, stereo and render-pass dumps and the render-pass
// refusal switch, and the fast wide compositing switch. OpenXR is not compiled into this
// program: its rows report the interface's constant record and enabling is refused. Run on the
// emulation thread.
#include <string>

#include "util/debug_text.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_devices.h"
#include "framegen/fg_settings.h"
#include "framegen/passes/mod_render_pass.h"
#include "framegen/passes/openxr.h"
#include "framegen/passes/pass_gen_present.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_stereo.h"
#include "gl/wide/wide_surfaces.h"
#include "host/mod_pad_ext.h"

namespace {

// Shared by the statistics and control commands, so a successful control request answers with the
// full record as it stands afterwards.
void send_openxr_stats(int id) {
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    // Each text needs its own buffer, because all three escaped strings are in use at once in the
    // single formatting call below.
    char stage[64], runtime[256], failure[512];
    // The three text pointers may be null, which %s does not allow. A null or empty stage is sent
    // as "off", while a null runtime or failure text becomes an empty string.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
        "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
        "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,\"failures\":%llu,"
        "\"predicted_time\":%llu,\"ipd_m\":%.6f,\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,"
        "\"max_gl_version\":%llu,\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,"
        "\"submitted_source\":%u,\"native_submitted\":%llu,\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,"
        "\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu}",
        id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
        debug_json_escape(s.stage && *s.stage ? s.stage : "off", stage, sizeof stage),
        debug_json_escape(s.runtime ? s.runtime : "", runtime, sizeof runtime),
        debug_json_escape(s.last_failure ? s.last_failure : "", failure, sizeof failure), s.last_failure_result,
        static_cast<unsigned long long>(s.view_flags), static_cast<unsigned long long>(s.waits),
        static_cast<unsigned long long>(s.submitted), static_cast<unsigned long long>(s.empty),
        static_cast<unsigned long long>(s.failures), static_cast<unsigned long long>(s.predicted_time), s.ipd_m,
        s.units_per_meter, static_cast<unsigned long long>(s.gl_version), static_cast<unsigned long long>(s.min_gl_version),
        static_cast<unsigned long long>(s.max_gl_version), static_cast<long long>(s.swapchain_format), s.submitted_layer,
        static_cast<unsigned long long>(s.quad_submitted), s.submitted_source,
        static_cast<unsigned long long>(s.native_submitted), static_cast<unsigned long long>(s.submitted_native_frame),
        s.quad_distance_m, s.quad_width_m, s.quad_height_m, static_cast<unsigned long long>(s.losses));
}

}  // namespace

extern "C" {

void handle_openxr_stats(int id, const char *line) {
    (void)line;
    send_openxr_stats(id);
}

void handle_openxr_control(int id, const char *line) {
    // Recentring comes first and is not undone, so it has been asked for even when the enable
    // request in the same line is refused.
    if (json_get_int(line, "recenter", 0) != 0) psx_mod_openxr_recenter();
    const long enable = json_get_int(line, "enable", -1);
    // A missing key reads as -1 and skips the call. Zero does go through it, as a request to
    // disable, and can be refused in the same way. A refusal sends the error in place of the
    // statistics.
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0))
        return send_error(id, "OpenXR enable refused (not compiled or rendering)");
    send_openxr_stats(id);
}

// Nothing is tracked or submitted: past the interface's predicted time, the views are the zero
// record of each eye.
void handle_openxr_views(int id, const char *line) {
    (void)line;
    // Fetched for predicted_time alone; the other values in this reply are constants.
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":0,\"submitted_guest_cycle\":0,"
                          "\"submitted_predicted_time\":0,\"eyes\":[",
                          id, static_cast<unsigned long long>(s.predicted_time));
    // The reply leaves in pieces: the head above, one object for each eye, then the closing
    // brackets. The eye number also decides the comma, so only eye 1 gets one in front.
    for (int eye = 0; eye < 2; ++eye)
        debug_server_send_fmt(
            "%s{\"eye\":%d,\"position_m\":[0.000000,0.000000,0.000000],"
            "\"orientation_xyzw\":[0.000000,0.000000,0.000000,0.000000],\"fov_lrud\":[0.000000,0.000000,0.000000,0.000000],"
            "\"rotation_q12\":[0,0,0,0,0,0,0,0,0],\"translation\":[0,0,0],\"projection_q16\":[0,0,0,0]}",
            eye ? "," : "", eye);
    debug_server_send_line("]}");
}

void handle_openxr_input(int id, const char *line) {
    (void)line;
    PSXOpenXRInput in{};
    // The size is set before the call so that the callee can tell which layout of the record it
    // was handed. The rest starts at zero, so a field left unfilled is reported as 0.
    in.struct_size = sizeof in;
    psx_openxr_input_snapshot(&in);
    // Paired values are listed by index, 0 and then 1, and stick holds two numbers for each index.
    // The last value, p1_source, is not part of the snapshot: it asks the controller side about
    // source 0.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
                          "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
                          "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],"
                          "\"buttons_active\":[%u,%u],\"p1_source\":%d}",
                          id, static_cast<unsigned long long>(in.sequence), in.synthetic, in.focused, in.active[0],
                          in.active[1], in.stick[0][0], in.stick[0][1], in.stick[1][0], in.stick[1][1], in.trigger[0],
                          in.trigger[1], in.squeeze[0], in.squeeze[1], in.trigger_active[0], in.trigger_active[1],
                          in.squeeze_active[0], in.squeeze_active[1], in.buttons[0], in.buttons[1], in.buttons_active[0],
                          in.buttons_active[1], mod_controller_source_present(0));
}

void handle_openxr_hands(int id, const char *line) {
    (void)line;
    PSXOpenXRHands r{};
    r.struct_size = sizeof r;
    // Unlike the input snapshot, this call's result is tested, so a failure is answered with an
    // error and not with a record of zeros.
    if (!psx_openxr_hands(&r)) return send_error(id, "hand snapshot unavailable");
    // The whole reply is gathered in a string and sent as one line, so its length is not tied to a
    // fixed buffer.
    std::string t;
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
                       "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
                       "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
                       id, static_cast<unsigned long long>(r.sequence), r.synthetic, r.focused, r.origin_valid,
                       static_cast<unsigned long long>(r.predicted_time), r.age_ms, r.origin_position[0],
                       r.origin_position[1], r.origin_position[2], r.origin_orientation[0], r.origin_orientation[1],
                       r.origin_orientation[2], r.origin_orientation[3]);
    // Builds an array of two arrays, one for each hand, with two poses in each: [[a,b],[c,d]]. The
    // comma between hands is written with the opening bracket, the one between poses with the
    // object.
    for (int hand = 0; hand < 2; ++hand) {
        t += hand ? ",[" : "[";
        for (int p = 0; p < 2; ++p) {
            const PSXOpenXRHandPose &q = r.pose[hand][p];
            debug_text_appendf(t,
                               "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                               "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                               p ? "," : "", q.active, q.flags, q.position[0], q.position[1], q.position[2],
                               q.orientation[0], q.orientation[1], q.orientation[2], q.orientation[3]);
        }
        t += "]";
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_stereo_dump(int id, const char *line) {
    const long count = json_get_int(line, "count", 1);
    std::string path, error;
    // The helper tells a missing path from an unusable one. For the unusable one it supplies the
    // text that is sent as the error, so error is read only in that case.
    const DebugText got = debug_request_path(line, "path", 399, path, error);
    if (got == DebugText::absent) return send_error(id, "missing path");
    if (got == DebugText::invalid) return send_error(id, error.c_str());
    // Tested while still a long, ahead of the cast to int, so a huge number cannot wrap into the
    // accepted range. It comes after the path tests, so a bad path is reported first when both are
    // wrong.
    if (count < 1 || count > 100) return send_error(id, "count must be 1..100");
    // The count armed, as render_pass_dump answers: 0 when the folder was refused.
    const int armed = gl_renderer_stereo_dump_arm(path.c_str(), static_cast<int>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, armed);
}

void handle_render_pass_dump(int id, const char *line) {
    // This command sets no 1..100 limit of its own. It refuses only a count that does not fit an
    // int, and passes the rest on, 0 and negative numbers included.
    if (debug_refuse_int_past(id, line, "count")) return;
    const long count = json_get_int(line, "count", 1);
    std::string path, error;
    const DebugText got = debug_request_path(line, "path", 399, path, error);
    if (got == DebugText::absent) return send_error(id, "missing path");
    if (got == DebugText::invalid) return send_error(id, error.c_str());
    // The reply carries the number returned here, which may differ from the one asked for, so a
    // client should go by the reply.
    const int armed = gl_renderer_pass_dump_arm(path.c_str(), static_cast<int>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, armed);
}

void handle_render_pass_refuse(int id, const char *line) {
    // A missing key counts as 1, so the bare command turns refusal on. There is no form that only
    // reports, unlike handle_gl_wide_fast, and any nonzero number is reduced to 1.
    const int on = json_get_int(line, "on", 1) != 0;
    gl_renderer_pass_force_refuse(on);
    // The status is read after the switch has been set, while on is the request's own value and is
    // not read back.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, psx_mod_render_pass_status());
}

void handle_gl_wide_fast(int id, const char *line) {
    const long on = json_get_int(line, "on", -1);
    // A missing or negative key changes nothing. The reply asks the renderer for the setting, so
    // it shows what is in force and not just what was sent.
    if (on >= 0) gl_renderer_set_wide_fast(static_cast<int>(on));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

}  // extern "C"
