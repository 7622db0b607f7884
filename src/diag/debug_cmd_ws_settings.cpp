// Debug commands that switch native-wide rendering and its backdrop handling at run time: the
// native-wide switch with its projection correction, the backdrop stretch and the primitive
// debug-stretch filter (written straight into the widescreen globals), and the background
// fresh-fix with its column validation. Run on the emulation thread.

#include "diag/debug_commands.h"
#include "diag/debug_handlers_gpu.h"
#include "gl/readback/gl_readback.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/backdrop_stretch.h"
#include "host/frontend_interface.h"
#include "widescreen/ws_backdrop_sites.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_cull_hooks.h"
#include "widescreen/ws_debug_record.h"
#include "widescreen/ws_tags.h"

namespace {

// Gives the exact type that %llu expects, whatever type u64 is built on.
unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

}  // namespace

extern "C" {

// Both keys are optional: a missing or negative one leaves its setting alone, so a request without
// keys only reports.
void handle_ws_nw(int id, const char *line) {
    // Tested before either setter runs, so a refused request changes nothing. The on key needs no
    // such test, as only its sign and whether it is zero matter.
    if (debug_refuse_int_past(id, line, "projection_correction")) return;
    const long on = json_get_int(line, "on", -1), correction = json_get_int(line, "projection_correction", -1);
    if (on >= 0) psx_ws_set_native_wide(on != 0);
    if (correction >= 0) psx_mod_set_native_wide_projection_correction(static_cast<int>(correction));
    GpuWsDebugInfo w{};
    gpu_ws_get_debug(&w);
    u64 vertices = 0;
    // Called ahead of the reply because it fills vertices through the pointer. Inside the argument
    // list, vertices could be read before it was filled, as C++ does not fix the order in which
    // arguments are evaluated.
    const int corrected = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
                          "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
                          id, psx_ws_get_native_wide(), w.mode, w.nw_extra, corrected, ull(vertices),
                          ull(gpu_ws_native_wide_nclip_rescues()), ull(gl_renderer_wide_triangle_recovery_count()));
}

void handle_ws_backdrop_stretch(int id, const char *line) {
    // Each key is stored as given: one past the 32-bit range would be stored as INT_MAX.
    for (const char *key : {"on", "pct", "thresh", "mode"})
        if (debug_refuse_int_past(id, line, key)) return;
    // All four keys have passed the range test by now, so the request is applied whole or not at
    // all.
    const long on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    const long thresh = json_get_int(line, "thresh", -1), mode = json_get_int(line, "mode", -1);
    // Stored as the number given, so 2 stays 2, whereas handle_ws_nw reduces its switch to zero or
    // one. The percentage has no upper limit here either.
    if (on >= 0) g_ws_bd_stretch_on = static_cast<int>(on);
    if (pct >= 0) g_ws_bd_stretch_pct = static_cast<int>(pct);
    if (thresh >= 0) g_ws_bd_phase_thresh = static_cast<int>(thresh);
    if (mode >= 0) g_ws_bd_phase_mode = static_cast<int>(mode);
    // The first four values are the settings after this request. Those in the dbg group are only
    // read here, never set by this command.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                          "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
                          "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo,
                          g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void handle_ws_dbg_stretch(int id, const char *line) {
    for (const char *key : {"mode", "pct"})
        if (debug_refuse_int_past(id, line, key)) return;
    // The bounds keep their end (the last address), the one colour table does not.
    if (json_get_hex_sized(line, "clut", nullptr, 40) == DEBUG_WORD_PAST) return debug_send_past_error(id, "clut");
    const long mode = json_get_int(line, "mode", -1), pct = json_get_int(line, "pct", -1);
    // Choosing any mode, 0 included, also switches the backdrop stretch on and sets its phase mode
    // to 1. Going back to mode 0 does not undo that; handle_ws_backdrop_stretch has to turn them
    // off.
    if (mode >= 0) {
        g_dbg_mode = static_cast<s32>(mode);
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = static_cast<int>(pct);
    u32 v = 0;
    // The bounds are cut to 29 bits, so 0x80012345 is kept as 0x00012345. v is shared by the three
    // reads and is copied only when its read gives a nonzero result.
    if (json_get_hex_sized(line, "lo", &v, 40)) g_dbg_lo = v & 0x1FFFFFFFu;
    if (json_get_hex_sized(line, "hi", &v, 40)) g_dbg_hi = v & 0x1FFFFFFFu;
    // Only the low 16 bits are kept: 0x17ABC becomes 0x7ABC.
    if (json_get_hex_sized(line, "clut", &v, 40)) g_dbg_clut = v & 0xFFFFu;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                          static_cast<int>(g_dbg_match_n), static_cast<int>(g_dbg_match_tagged), g_bdg_applied);
}

void handle_vessat_freshfix(int id, const char *line) {
    if (debug_refuse_int_past(id, line, "on")) return;
    // The validate key has no range test because only its being above zero matters.
    const long on = json_get_int(line, "on", -1), validate = json_get_int(line, "validate", -1);
    if (on >= 0) gpu_ws_vessat_set_freshfix(static_cast<int>(on));
    // A bad count of -1 in the reply means that no validation ran, while 0 means one ran and found
    // no mismatch.
    int total = 0, bad = -1;
    if (validate > 0) {
        u32 mismatches = 0;
        // Runs after the switch has been applied, so a request with both keys validates under the
        // new setting.
        total = static_cast<int>(gpu_ws_vessat_validate(&mismatches));
        bad = static_cast<int>(mismatches);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_vessat_freshfix_get(), static_cast<long>(gpu_ws_vessat_refill_cols()), total, bad);
}

}  // extern "C"
