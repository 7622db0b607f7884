// Debug commands over the GPU model, the GTE and the MDEC: the GPU's display and drawing state
// with the widescreen record, geometry correction, the PGXP rows (empty until the PGXP engine
// records), the widescreen site and margin controls, the per-opcode GP0 counts and the GP0
// ring, the VRAM transfer histories, the shaded-quad capture, the GTE registers and rings, the
// GP1 trace and the MDEC and FMV state. Run on the emulation thread.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "core/cpu/exceptions.h"
#include "core/gte/gte_api.h"
#include "core/gte/gte_precision.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_devices.h"
#include "diag/debug_server.h"
#include "diag/debug_text.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_display.h"
#include "host/debug_window.h"
#include "launcher/frontend_video.h"
#include "widescreen/pgxp.h"
#include "widescreen/ws_aspect_cone.h"
#include "widescreen/ws_backdrop_sites.h"
#include "widescreen/ws_census.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_debug_json.h"
#include "widescreen/ws_debug_record.h"
#include "widescreen/ws_tags.h"

namespace {

// A variadic printf-style call does no conversion to the type named in the format, and u64 may be
// unsigned long on some platforms, so each 64-bit value passes through here to match %llu.
unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

// A widescreen writer's keys between the reply head and "}" in a buffer of size bytes.
void send_ws_json(int id, size_t size, int (*writer)(char *, int)) {
    // The plain nothrow allocation turns a failed request into an error reply instead of an
    // exception; the unique_ptr frees the buffer on each return path.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return send_error(id, "alloc failed");
    const int head = std::snprintf(buf.get(), size, "{\"id\":%d,\"ok\":true,", id);
    // Four bytes are held back behind the writer's share, more than the two that the closing brace
    // and the terminator need below.
    const int room = static_cast<int>(size) - 4 - head;
    const int n = writer(buf.get() + head, room);
    // The writer may return a count larger than its room, as snprintf does, so the count is cut to
    // room - 1, and zero or a negative result counts as no text. With id 7 and size 65536, head is
    // 18 and room 65514; a return of 70000 puts end at 65531, the brace there and the terminator
    // at 65532, still inside the buffer.
    size_t end = static_cast<size_t>(head) + static_cast<size_t>(n > 0 ? (n < room ? n : room - 1) : 0);
    // Writers may end their last key with a comma, which would make the JSON invalid before the
    // brace. The test against head keeps this step to the writer's own text.
    if (end > static_cast<size_t>(head) && buf[end - 1] == ',') --end;
    buf[end] = '}';
    buf[end + 1] = '\0';
    debug_server_send_line(buf.get());
}

// Appends the "ws" object in pieces to a reply that is already open. Each piece but the last ends
// in a comma, so the pieces must stay in this order or have their commas moved with them. The
// caller must have written a comma before it and still has to close the outer object.
void append_ws_record(std::string &t) {
    // Value initialisation makes a field that the getter leaves alone print as 0 rather than as
    // stack garbage. The later pieces all read this one snapshot.
    GpuWsDebugInfo w{};
    gpu_ws_get_debug(&w);
    debug_text_appendf(t,
                       "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
                       "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
                       "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,"
                       "\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,"
                       "\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,",
                       w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin,
                       w.squash[0], w.squash[1], w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift,
                       w.view_padding[0], w.view_padding[1], w.bg2d_generations, ull(w.cur_frame), w.last_tag_frame,
                       w.last_3d_frame, w.gte_verts, w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame);
    // The "ws" object is still open here, so auto_ui and the objects after it nest inside it.
    // ot_rank is widened to u32 to agree with %u.
    debug_text_appendf(t,
                       "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,\"candidates\":%llu,"
                       "\"transforms\":%llu},",
                       w.auto_ui.configured, w.auto_ui.in_place, w.auto_ui.dense, static_cast<u32>(w.auto_ui.ot_rank),
                       ull(w.auto_ui.candidates), ull(w.auto_ui.transforms));
    const auto &c = w.aspect_cone;
    // These totals use the same names as the per-site reply of handle_ws_aspect_cone_site, so a
    // site's share can be compared with the sum reported here.
    debug_text_appendf(t,
                       "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
                       "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
                       "\"queue_highwater\":[%u,%u,%u]},",
                       ull(c.calls), ull(c.identity_43), ull(c.vanilla_keep), ull(c.visible_keep), ull(c.guard_keep),
                       ull(c.hysteresis_keep), ull(c.outside_reject), ull(c.queue_reject), c.queue_highwater[0],
                       c.queue_highwater[1], c.queue_highwater[2]);
    debug_text_appendf(t, "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},",
                       ull(w.terrain_angle.calls), ull(w.terrain_angle.identity_43), w.terrain_angle.max_vanilla,
                       w.terrain_angle.max_widened);
    const auto &b = w.backdrop;
    // The two closing braces end first "backdrop" and then "ws", and no comma follows; a new piece
    // added after this one would have to take over the second brace.
    debug_text_appendf(t,
                       "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
                       "\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,"
                       "\"evaluations\":%llu,\"short_frames\":%llu}}",
                       b.veto, static_cast<u32>(b.eval_frame), static_cast<u32>(b.rects), b.full, b.short_, b.x[0], b.x[1],
                       b.reveal, static_cast<u32>(b.canon_pct), static_cast<u32>(b.left_pct), static_cast<u32>(b.right_pct),
                       static_cast<u32>(b.last_short), ull(b.evaluations), ull(b.short_frames));
}

// The PGXP switches as the engine reports them; its counters are not kept yet and read 0.
void append_pgxp_settings(std::string &t) {
    // Writes bare keys with no comma or brace at either end, because the callers place them
    // differently: handle_geom_correction puts them first in its "pgxp" object, handle_pgxp right
    // after the reply head. cpu_mode and tolerance are constants here, printed as 0 and 0.000.
    debug_text_appendf(t,
                       "\"enabled\":%d,\"cpu_mode\":0,\"tolerance\":%.3f,\"position_fallback\":%d,\"preserve_projection\":%d,"
                       "\"culling\":%d",
                       pgxp_active(), 0.0, pgxp_position_fallback(), pgxp_preserve_projection(), pgxp_culling());
}

// The GTE rings record nothing in this build; the producers write their (empty) lists into a
// buffer of cap bytes, sent after the head keys (when any), "emitted" and the mid keys.
template <class Produce>
void send_gte_dump(int id, const std::string &head, const std::string &mid, const char *list, size_t cap, Produce produce) {
    // A template lets the callers pass either a plain producer function or a lambda that carries
    // extra arguments; both are called with the buffer and its capacity. Allocation failure ends
    // in an error reply before the producer runs.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[cap]);
    if (!buf) return send_error(id, "oom");
    // Terminating the buffer first means a producer that writes nothing yields an empty list,
    // since the buffer is printed with %s below.
    buf[0] = '\0';
    int n = produce(buf.get(), static_cast<int>(cap));
    // A negative result is reported as zero entries, so a client can read "emitted" as a plain
    // count.
    if (n < 0) n = 0;
    // The caller supplies the punctuation: head must end in a comma when it is not empty, and mid
    // must begin with one. With head "total" and no mid, the reply reads id, ok, total, emitted,
    // then the array under the name given by list.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s\"emitted\":%d%s,\"%s\":[%s]}", id, head.c_str(), n, mid.c_str(), list,
                          buf.get());
}

}  // namespace

extern "C" {

// Collects one value set after another from the GPU model's getters, then prints them as a single
// flat object with the widescreen record nested at its end. The getters are separate calls, so the
// reply is consistent because nothing else runs on the emulation thread between them.
void handle_gpu_state(int id, const char *line) {
    (void)line;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // The locals start at zero and are signed to suit the getter's pointers; they are cast to u32
    // when printed because the reply uses %u for the display ranges and the resolution fields.
    s32 x1 = 0, x2 = 0, y1 = 0, y2 = 0, hr1 = 0, hr2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hr1, &hr2);
    const u32 stat = gpu_read_gpustat();
    u64 nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    // One array carries two things: elements 0 to 3 are the drawing area, printed unsigned, and
    // elements 4 and 5 are the drawing offset, which stays signed because an offset can be
    // negative.
    s32 area[6] = {};
    gpu_get_draw_area(area);
    s32 split = 0, left = 0, right = 0;
    gpu_vertical_split_debug(&split, &left, &right);
    std::string t;
    // The text stops after a comma with the object still open, ready for the "ws" key. "depth" is
    // derived from depth24, 24 when it is set and 15 otherwise, and the raw flag is printed beside
    // it.
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
                       "\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],"
                       "\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,"
                       "\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
                       "\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
                       "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
                       id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, d.depth24 ? 24 : 15, d.depth24,
                       d.disabled, static_cast<u32>(x1), static_cast<u32>(x2), static_cast<u32>(y1), static_cast<u32>(y2),
                       static_cast<u32>(hr1), static_cast<u32>(hr2), stat, ull(gpu_get_gp0_count()), ull(nop), ull(fill),
                       ull(draw), ull(env), ull(copy), static_cast<u32>(area[0]), static_cast<u32>(area[1]),
                       static_cast<u32>(area[2]), static_cast<u32>(area[3]), area[4], area[5], split, left, right);
    // This call closes the "ws" object itself, so a single brace is left to finish the reply.
    append_ws_record(t);
    t += "}";
    debug_server_send_line(t.c_str());
}

// Reports whether the two corrections are enabled, then their counters, then a "pgxp" object made
// of the shared settings and a fixed set of zero counters. It changes no setting; handle_pgxp does
// that.
void handle_geom_correction(int id, const char *line) {
    (void)line;
    u32 lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    // The slots are filled in the order they are printed: attempts, armed, no_correction,
    // no_source, no_depth. Swapping two arguments here would mislabel the counts without an error.
    u64 tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    std::string t;
    // The geometry lookup counts are split across the reply: hits appears as geometry_vertex_hits
    // near the front, while lookups and the two miss reasons follow "texcorr". The last piece
    // opens "pgxp" for the calls below.
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
                       "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
                       "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
                       "\"pgxp\":{",
                       id, gte_geometry_correction_enabled(), static_cast<int>(gpu_texture_correction_enabled()), hits,
                       static_cast<u32>(gpu_texture_correction_hits()), ull(tc[0]), ull(tc[1]), ull(tc[2]), ull(tc[3]),
                       ull(tc[4]), lookups, unrecorded, ambiguous);
    append_pgxp_settings(t);
    // Clients find a stable set of keys through this table, so a name can be added or removed here
    // without touching the format strings.
    static const char *const kCounters[] = {"lookups",        "dataflow_hit",       "fallback_hit",  "native",
                                            "value_mismatch", "trunc_reject",       "tolerance_reject", "depth_only",
                                            "w_valid",        "produced",           "swc2_stores",   "ppp_produced",
                                            "ppp_window_fallback", "tri_precise",   "tri_mixed",     "tri_native",
                                            "rect_bypass",    "rect_partial",       "nclip_precise", "nclip_disagree",
                                            "nclip_corrected"};
    // The comma comes first because append_pgxp_settings has already written keys into this object
    // and leaves no comma behind.
    for (const char *k : kCounters) debug_text_appendf(t, ",\"%s\":0", k);
    // The three braces at the end close "word", "pgxp" and the whole reply.
    t += ",\"word\":{\"lookups\":0,\"hit\":0,\"untracked\":0,\"mismatch\":0,\"partial\":0,\"no_z\":0}}}";
    debug_server_send_line(t.c_str());
}

// Sets the geometry and texture switches from the request and answers with the settings as they
// stand afterwards. A request with neither key changes nothing and works as a query.
void handle_pgxp(int id, const char *line) {
    // The PGXP engine's own switches (cpu_mode, position_fallback, preserve_projection,
    // culling, tolerance) have no setters yet; geometry and texture correction apply.
    const long geometry = json_get_int(line, "geometry", -1), texture = json_get_int(line, "texture", -1);
    // Minus one marks an absent key, so a negative value is ignored too; 0 turns the correction
    // off and a positive number turns it on.
    if (geometry >= 0) gte_geometry_correction_set(geometry != 0);
    // When the request names geometry alone, the texture setter is still called with its current
    // value, after the geometry change. For example {"geometry":1} with texture correction on runs
    // the geometry setter with 1 and then the texture setter with 1, leaving the user's texture
    // choice as it was.
    if (texture >= 0) gpu_texture_correction_set(texture != 0);
    else if (geometry >= 0) gpu_texture_correction_set(static_cast<int>(gpu_texture_correction_enabled()));
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,", id);
    // Read after the setters, so the reply reflects whatever they changed.
    append_pgxp_settings(t);
    // The leading comma continues the settings just written. These values are literals that keep
    // the reply's shape for clients, not measurements.
    t += ",\"suppress\":0,\"active\":0,\"depth_buffer\":0,\"depth_tris\":0,\"depth_clears\":0,\"seam_tris\":0,"
         "\"depth_clear_reasons\":{\"config\":0,\"area\":0,\"fill\":0,\"threshold\":0,\"present\":0}}";
    debug_server_send_line(t.c_str());
}

// The PGXP rings and shadows are not recorded yet: they answer their empty forms.
void handle_pgxp_tri_ring(int id, const char *line) {
    (void)line;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"tris\":[]}", id);
}

void handle_pgxp_store_ring(int id, const char *line) {
    (void)line;
    // Unlike the other ring commands around it, this one answers with an error, so a client has to
    // handle a failed reply instead of an empty list.
    send_error(id, "pgxp store ring not allocated (engine never armed)");
}

void handle_pgxp_shadow(int id, const char *line) {
    (void)line;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slots\":[]}", id);
}

void handle_pgxp_miss_ring(int id, const char *line) {
    (void)line;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[]}", id);
}

// The host sampler is not supported: no sample is ever taken.
void handle_host_profile(int id, const char *line) {
    (void)line;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":\"0x0\",\"samples\":0,\"unbinned\":0,\"top\":[]}", id);
}

// Looks up the counters of one configured aspect-cone site by its guest address, where
// handle_gpu_state gives the totals.
void handle_ws_aspect_cone_site(int id, const char *line) {
    u32 addr = 0;
    if (!json_get_hex(line, "address", &addr)) return send_error(id, "missing address");
    WsAspectConeSiteDebug s{};
    // A zero return means that no site is configured at this address, which is reported as an
    // error so that it can't be mistaken for a site with zero calls.
    if (!gpu_ws_get_aspect_cone_site_debug(addr, &s)) return send_error(id, "aspect-cone site not configured");
    // The meaning of counters[] lies in its order alone, from 0 for calls to 7 for queue_reject; a
    // change to the array order must be matched here. The address printed is the one in the
    // record.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, s.addr, ull(s.counters[0]), ull(s.counters[1]), ull(s.counters[2]), ull(s.counters[3]),
                          ull(s.counters[4]), ull(s.counters[5]), ull(s.counters[6]), ull(s.counters[7]));
}

void handle_ws_margin(int id, const char *line) {
    // The default is -2 because -1 is a real value that clears the override. An absent key
    // therefore fails the test below, as does a request for -5, while -1, 0 and larger values
    // pass.
    const long v = json_get_int(line, "value", -2);
    if (v < -1) return send_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(static_cast<int>(v));
    // The record is fetched after the override is set and is returned with it, so a client can
    // compare the forced value with the margins then in effect.
    GpuWsDebugInfo w{};
    gpu_ws_get_debug(&w);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id,
                          static_cast<int>(v), w.x_margin, w.activation_margin, w.active);
}

void handle_ws_hud_mode(int id, const char *line) {
    // Negative means the key is absent. Other values are reduced to 0 or 1 both for the setter and
    // in the reply, so a request of 5 is answered with 1.
    const long v = json_get_int(line, "tag_rects", -1);
    if (v < 0) return send_error(id, "missing tag_rects (0|1)");
    gpu_ws_set_nw_hud_tag_rects(v != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, v != 0 ? 1 : 0);
}

void handle_ws_tag_stats(int id, const char *line) {
    (void)line;
    // Both sets are fetched in one call and printed by one format in the loop, which keeps the
    // "hud" and "background" objects identical in shape.
    WsTagStats hud{}, bg{};
    gpu_ws_get_tag_stats(&hud, &bg);
    std::string t;
    // The current frame goes first so that last_tag_frame and last_hit_frame can be read as ages.
    // It also means that both objects below can begin with a comma.
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"frame\":%llu", id, ull(s_frame_count));
    for (int i = 0; i < 2; ++i) {
        const WsTagStats &s = i ? bg : hud;
        debug_text_appendf(t,
                           ",\"%s\":{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,"
                           "\"guard_mismatch\":%llu,\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                           i ? "background" : "hud", ull(s.tag_calls), ull(s.tag_rejected), ull(s.hit), ull(s.stale),
                           ull(s.guard_mismatch), s.last_tag_frame, s.last_hit_frame);
    }
    t += "}";
    debug_server_send_line(t.c_str());
}

void handle_display_aspect(int id, const char *line) {
    // Absent terms stay -1 and become 4294967295 in the cast to unsigned, far outside the 1 to 99
    // that the error text allows, so the setter does the range check for absent and bad terms
    // alike.
    const long num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
    // Optional, unlike the two terms: an absent key means 0, and a nonzero value is stored as 1.
    const int adaptive = json_get_int(line, "adaptive", 0) != 0;
    if (!psx_debug_display_aspect(static_cast<unsigned>(num), static_cast<unsigned>(den), adaptive))
        return send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, static_cast<int>(num),
                          static_cast<int>(den), adaptive);
}

void handle_window_size(int id, const char *line) {
    const long w = json_get_int(line, "w", -1), h = json_get_int(line, "h", -1);
    // The size is checked in this call, which also fails when there is no window; an absent key
    // arrives as -1, below the lower limit of 64 in the error text.
    if (!psx_debug_window_size(static_cast<int>(w), static_cast<int>(h)))
        return send_error(id, "need a window and 64<=w,h<=16384");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, static_cast<int>(w), static_cast<int>(h));
}

void handle_ws_backdrop_ring(int id, const char *line) {
    (void)line;
    // The size given here is the limit for the whole reply, with send_ws_json cutting the text
    // that would pass it.
    send_ws_json(id, 64 * 1024, psx_ws_backdrop_ring_json);
}

void handle_ws_ui_groups(int id, const char *line) {
    (void)line;
    // Same path as the backdrop ring, with eight times the space for the longer group listing.
    send_ws_json(id, 512 * 1024, psx_ws_ui_groups_json);
}

// Reads or sets the global backdrop margin with one command: with "m" it stores first, and in both
// cases it answers with the value now held and a name for its mode.
void handle_ws_backdrop_margin(int id, const char *line) {
    // Small negative margins have meanings of their own, so an unlikely number stands for an
    // absent key instead of -1.
    const long m = json_get_int(line, "m", -123456789);
    if (m != -123456789) g_ws_bd_margin = static_cast<s32>(m);
    const s32 v = g_ws_bd_margin;
    // The order of the tests matters: -2 has to be caught before the general negative case. So -2
    // gives adaptive, -1 or -7 whole-row, 0 off, and 24 widen-cols.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v,
                          v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols");
}

// Serves two request forms: an action of on or off switches the recording and returns at once, and
// otherwise a start and end range is written to a file.
void handle_ws_census(int id, const char *line) {
    char action[16];
    // An action that is neither word is not rejected here; it falls through to the range form,
    // whose error text names the accepted actions.
    if (json_get_str(line, "action", action, sizeof action) &&
        (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0)) {
        // After the comparisons the string can be just "on" or "off", so its second letter is
        // enough to tell them apart.
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on, ull(gpu_ws_census_seq()));
    }
    // Both bounds are required, and a negative one counts as absent, so the casts to u32 below
    // receive non-negative numbers.
    const long start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) return send_error(id, "missing start/end (or action on|off)");
    char out[256];
    // Without an "out" key the dump goes to a fixed relative name; the reply returns the path that
    // was used, so the client can find it.
    if (!json_get_str(line, "out", out, sizeof out)) std::snprintf(out, sizeof out, "psx_census.csv");
    const int rows = gpu_ws_census_dump(static_cast<u32>(start), static_cast<u32>(end), out);
    if (rows < 0) return send_error(id, "census dump: cannot open file");
    // The path is escaped before it goes into the reply because backslashes or quotes in it would
    // break the JSON. At most 255 characters, doubled to 510 plus a terminator, fit in this
    // buffer.
    char esc[600];
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows,
                          debug_json_escape(out, esc, sizeof esc), ull(gpu_ws_census_seq()));
}

// ---- GP1, MDEC and FMV ----

void handle_gp1_dump(int id, const char *line) {
    (void)line;
    // The reply is a constant, with zero totals and an empty list.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_mdec_state(int id, const char *line) {
    (void)line;
    // Zeroed before the getter fills it. The reply joins this snapshot with trace_total, which
    // comes from a separate event counter.
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth, s.output_signed,
        s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status, s.decode_macroblocks,
        s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end, s.dma_in_words, s.dma_out_words,
        s.dma_read_underflows, ull(mdec_debug_get_event_total()));
}

// Works out which range of event numbers a request covers and reports it with the totals.
void handle_mdec_trace(int id, const char *line) {
    const u64 total = mdec_debug_get_event_total();
    // Event numbers run up to total, and the window reaches back at most 4096 of them. The
    // comparison comes first because the subtraction is unsigned and would wrap to a huge number
    // while total is still small.
    const u64 oldest = total > 4096 ? total - 4096 : 0;
    // The last 256 events are the starting range, set before the request is read so that absent
    // keys leave it in place. With total 5000, oldest is 904 and the range is 4744 to 5000.
    u64 lo = total > 256 ? total - 256 : 0, hi = total;
    json_get_auto(line, "seq_lo", &lo);
    json_get_auto(line, "seq_hi", &hi);
    // Pulls the requested range into the window: with total 5000, a seq_lo of 10 becomes 904 and a
    // seq_hi of 9000 becomes 5000. The reply shows the adjusted numbers, not the requested ones.
    if (lo < oldest) lo = oldest;
    if (hi > total) hi = total;
    // Called with no buffer and zero capacity, so no event is copied out; the result goes into
    // "emitted" and the list in the reply is a literal empty one.
    const u32 emitted = mdec_debug_copy_events(nullptr, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                          "\"entries\":[],\"emitted\":%u}",
                          id, ull(total), ull(oldest), ull(lo), ull(hi), emitted);
}

void handle_mdec_trace_clear(int id, const char *line) {
    (void)line;
    mdec_debug_clear();
    send_ok(id);
}

// Brings together the values that bear on movie playback and skipping from four places: the FMV
// configuration, the MDEC, the CD-ROM counters and the pad buttons.
void handle_fmv_state(int id, const char *line) {
    (void)line;
    PsxFmvConfig cfg{};
    debug_get_fmv_config(&cfg);
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    char path[1024];
    // A null path is replaced by readable text before escaping, so the reply keeps a string in
    // this field whether or not a configuration was loaded.
    debug_json_escape(cfg.config_path ? cfg.config_path : "(null)", path, sizeof path);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
        "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, path, cfg.auto_skip_fmv, cfg.fmv_skip_no_xa_hold, cfg.fmv_skip_total_table, cfg.fmv_skip_movie_id,
        mdec_get_decode_count(), s.decode_macroblocks, s.dma_out_words, cdrom_xa_stream_active(),
        ull(cdrom_get_dataready_fires()), ull(g_cdrom_deliver_count), sio_get_pad_buttons());
}

// ---- GP0 counts, ring and histories; GTE ----

void handle_gpu_opcodes(int id, const char *line) {
    (void)line;
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    // Opcodes with a zero count are skipped, so the loop index can't tell which entry comes first.
    // If 0x02 is the lowest opcode counted, it must be printed without a comma although op is 2.
    bool first = true;
    for (int op = 0; op < 256; ++op) {
        const u32 n = gpu_get_opcode_count(static_cast<u8>(op));
        if (!n) continue;
        debug_text_appendf(t, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    t += "}}";
    debug_server_send_line(t.c_str());
}

void handle_gpu_ring_stats(int id, const char *line) {
    (void)line;
    // Zeros stand if the getter leaves the span alone; the frames are signed in the ring's
    // interface and printed as unsigned.
    s32 first = 0, last = 0;
    gpu_gp0_ring_frame_span(&first, &last);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, ull(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(),
                          static_cast<u32>(first), static_cast<u32>(last));
}

// Copies the ring records of one frame into a temporary array and prints them, bounded by both a
// record count and a text budget.
void handle_gpu_frame_dump(int id, const char *line) {
    const long frame = json_get_int(line, "frame", -1);
    if (frame < 0) return send_error(id, "missing frame");
    // The count sizes the array below as well as the dump, so the 65536 limit also bounds the
    // memory one request can take.
    const long count = debug_clamp_count(json_get_int(line, "count", 8192), 65536);
    std::unique_ptr<GpuGp0RingRecord[]> recs(new (std::nothrow) GpuGp0RingRecord[count]);
    if (!recs) return send_error(id, "alloc failed");
    const u32 got = gpu_gp0_ring_dump_frame(static_cast<s32>(frame), recs.get(), static_cast<u32>(count));
    // The text budget allows 400 bytes a record plus 256 for the rest: the default count of 8192
    // gives 3277056 bytes. It is a limit tested in the loops, not an allocation.
    const size_t cap = size_t(count) * 400 + 256;
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%u,\"max_words\":%u,\"entries\":[", id,
                       static_cast<u32>(frame), got, gpu_gp0_ring_max_words());
    // The loop is bounded by count as well as by got, so it can't read past the array even if the
    // ring reports more records than it was asked to store. It also stops when fewer than 256
    // bytes of the budget are left.
    for (u32 i = 0; i < got && i < static_cast<u32>(count) && cap - t.size() >= 256; ++i) {
        const GpuGp0RingRecord &r = recs[i];
        debug_text_appendf(t, "%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\","
                              "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                           i ? "," : "", r.seq, r.op, r.n, r.src, r.ot, r.pc, r.func, r.ra);
        // At most 12 words are printed while "n" gives the recorded count, so the list may be
        // shorter than "n" says; a client should go by the list's length.
        for (u32 k = 0; k < r.n && k < 12 && cap - t.size() > 32; ++k)
            debug_text_appendf(t, "%s\"0x%08X\"", k ? "," : "", r.words[k]);
        t += "]";
        // GP0 0x80 is the VRAM-to-VRAM copy, and its records alone get the two extra keys.
        if (r.op == 0x80) {
            debug_text_appendf(t, ",\"csp\":\"0x%08X\",\"bld\":[", r.csp);
            // A zero entry ends the list early, so unused slots are not printed; six is the upper
            // limit.
            for (int k = 0; k < 6 && r.blend[k]; ++k) debug_text_appendf(t, "%s\"0x%08X\"", k ? "," : "", r.blend[k]);
            t += "]";
        }
        t += "}";
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_a0_history(int id, const char *line) {
    (void)line;
    // "count" in the reply is this number, though the loop may stop sooner on the size limit or a
    // refused index, so the "uploads" array can hold fewer entries.
    const s32 n = gpu_get_a0_count();
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, n);
    // The length is tested before an entry is added, so the last entry may carry the text past
    // 65036 bytes but is still written whole, and the JSON stays well formed.
    for (int i = 0; i < n && t.size() <= 65036; ++i) {
        s32 x = 0, y = 0, w = 0, h = 0, fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0,
            frame = 0;
        // Declared inside the loop so that they are zeroed for each entry; values from the
        // previous upload can't leak into this one.
        u32 stk[10] = {};
        // Leaves before the separator for this entry is written, so no dangling comma remains.
        if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words)) break;
        // The results of these two getters are not tested: a field they don't fill prints as zero.
        // Both must be given the same index as the call above for the entry to describe one
        // upload.
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        debug_text_appendf(t,
                           "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
                           "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                           "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                           i ? "," : "", i, x, y, w, h, static_cast<u32>(fw0), static_cast<u32>(fw1), words,
                           static_cast<u32>(func), static_cast<u32>(sp), static_cast<u32>(ra), static_cast<u32>(s1),
                           static_cast<u32>(s2), static_cast<u32>(a0), static_cast<u32>(a1), static_cast<u32>(frame));
        for (int k = 0; k < 10; ++k) debug_text_appendf(t, "%s\"0x%08X\"", k ? "," : "", stk[k]);
        t += "]}";
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_c0_history(int id, const char *line) {
    (void)line;
    // Two numbers are reported: n, which bounds the loop, and the separate running total from
    // gpu_get_c0_total.
    const int n = static_cast<int>(gpu_get_c0_count());
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, n, ull(gpu_get_c0_total()));
    // Same stopping rule as in handle_a0_history, with a slightly higher limit because these
    // entries have no stack words.
    for (int i = 0; i < n && t.size() <= 65236; ++i) {
        s32 x = 0, y = 0, w = 0, h = 0, func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        // The frame number is not among these outputs; it is fetched by the same index while
        // printing.
        if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads)) break;
        debug_text_appendf(t,
                           "%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                           "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                           i ? "," : "", i, static_cast<u32>(gpu_get_c0_frame(i)), x, y, w, h, static_cast<u32>(func),
                           static_cast<u32>(sp), static_cast<u32>(s1), static_cast<u32>(fw0), static_cast<u32>(fw1), reads);
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_capture_quads(int id, const char *line) {
    (void)line;
    // Only arms the capture. The client has to let the emulation draw and then ask for the result
    // through handle_get_quads.
    gpu_arm_shaded_quad_capture();
    send_ok(id);
}

void handle_get_quads(int id, const char *line) {
    (void)line;
    // Receives a pointer to the GPU's own records, so nothing is freed here. It starts null, and
    // the loop tests it so that a null result gives an empty list.
    const GpuShadedQuadRecord *q = nullptr;
    const u32 n = gpu_get_shaded_quad_capture(&q);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, static_cast<int>(n));
    // Printing stops once the text passes 7936 bytes, so "quads" can hold fewer than "count". The
    // eight numbers in "v" are x, y pairs in vertex order, and the mask keeps the low 24 bits of
    // each colour so that it fits the six-digit form.
    for (u32 i = 0; q && i < n && t.size() <= 7936; ++i)
        debug_text_appendf(t, "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                           i ? "," : "", q[i].x[0], q[i].y[0], q[i].x[1], q[i].y[1], q[i].x[2], q[i].y[2], q[i].x[3],
                           q[i].y[3], q[i].c[0] & 0xFFFFFFu, q[i].c[1] & 0xFFFFFFu, q[i].c[2] & 0xFFFFFFu,
                           q[i].c[3] & 0xFFFFFFu);
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_gte_state(int id, const char *line) {
    (void)line;
    const CPUState *cpu = debug_cpu_ptr;
    // No CPU state is attached until debug_cpu_ptr is set, and a request before then gets an error
    // instead of a null access.
    if (!cpu) return send_error(id, "no cpu");
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id, ull(gte_get_exec_count()));
    // Prints the stored words of the 32 control registers, and then the 32 data registers,
    // straight from the CPU state; no GTE read or command is performed, so the request doesn't
    // disturb the guest.
    for (int i = 0; i < 32; ++i) debug_text_appendf(t, "%s\"0x%08X\"", i ? "," : "", cpu->cop2_ctrl[i]);
    t += "],\"gte_data\":[";
    for (int i = 0; i < 32; ++i) debug_text_appendf(t, "%s\"0x%08X\"", i ? "," : "", cpu->cop2_data[i]);
    t += "]}";
    debug_server_send_line(t.c_str());
}


// The count acts through the buffer size, since the producer receives just the buffer and its
// capacity: 64 entries at 720 bytes plus 256 make 46336 bytes, and the limit of 4096 makes
// 2949376.
void handle_gte_ring_dump(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 64), 4096);
    std::string head;
    debug_text_appendf(head, "\"total\":%llu,", ull(gte_rtp_ring_total()));
    send_gte_dump(id, head, "", "entries", size_t(count) * 720 + 256, gte_rtp_ring_dump_json);
}

void handle_gte_intpl_dump(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 64), 512);
    long offset = json_get_int(line, "offset", 0);
    // A negative offset is treated as 0. The value is returned to the client in the mid keys and
    // is not an argument of the producer.
    if (offset < 0) offset = 0;
    std::string head, mid;
    debug_text_appendf(head, "\"total\":%llu,", ull(gte_intpl_ring_total()));
    debug_text_appendf(mid, ",\"offset\":%d", static_cast<int>(offset));
    send_gte_dump(id, head, mid, "entries", size_t(count) * 420 + 256, gte_intpl_ring_dump_json);
}

void handle_gte_frame_stats(int id, const char *line) {
    // Clamped before use because the number sizes the buffer and is also handed to the producer;
    // the default of 120 frames gives 11776 bytes.
    const int frames = static_cast<int>(debug_clamp_count(json_get_int(line, "frames", 120), 512));
    // The lambda carries frames along, as send_gte_dump calls its producer with two arguments and
    // this one takes three. Head and mid are empty, so the reply has just "emitted" and the
    // "frames" array.
    send_gte_dump(id, "", "", "frames", size_t(frames) * 96 + 256,
                  [frames](char *buf, int cap) { return gte_fstat_dump_json(buf, cap, frames); });
}

void handle_gte_latch_dump(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 64), 256);
    std::string head;
    // The key is "latch_total" here, not "total" as in the ring dumps, so clients must look for
    // that name.
    debug_text_appendf(head, "\"latch_total\":%llu,", ull(gte_latch_total()));
    send_gte_dump(id, head, "", "entries", size_t(count) * 720 + 256, gte_latch_dump_json);
}

}  // extern "C"
