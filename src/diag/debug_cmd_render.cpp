// Debug commands that read renderer-side state (guest words, VRAM pixels, the coherence and
// present rings, the GPU timeline, precise-NCLIP statistics, GL frame timings, batch sites,
// the GL VRAM surface and its comparison with the CPU image) and the renderer switches (post
// anti-aliasing, FMV chroma, texture LOD, blending, filtering, bloom, dithering, ablation,
// texture-window batching) with the temporal blending report. Run on the emulation thread.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus/bus.h"
#include "core/gte/gte_precision.h"
#include "core/trace/gpu_timeline.h"
#include "util/debug_text.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_devices.h"
#include "gl/batch/gl_batch.h"
#include "gl/gl_renderer_hooks.h"
#include "gl/readback/gl_readback.h"
#include "gl/textured/gl_textured.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "host/host_frame_telemetry.h"
#include "platform/clock.h"
#include "present/frame_perf.h"
#include "present/interp.h"
#include "present/postfx.h"
#include "present/presentation.h"
#include "widescreen/ws_gte.h"

namespace {

// The newest n of total ring records, oldest first: get(index, text) appends one record (with
// its leading comma when not first) and answers false for a record no longer held. The walk
// stops once the text reaches limit characters.
template <class Get>
void walk_newest(std::string &t, u64 total, u64 n, size_t limit, Get get) {
    // The flag follows records actually written, not the index: get may refuse the first few, and
    // a comma ahead of the first accepted one would break the JSON.
    bool first = true;
    // With 10 records and n of 3 the walk visits 7, 8 and 9. With 2 records and n of 3 it starts
    // at 0, because the unsigned subtraction would otherwise wrap to a huge index.
    for (u64 i = total > n ? total - n : 0; i < total && t.size() < limit; ++i)
        if (get(i, first ? "" : ",")) first = false;
}

void append_hex16(std::string &t, const u16 *px, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    // Each pixel gives four digits, highest first, whatever the byte order of the host: 0x7C1F
    // becomes "7c1f". No separator is written, so a reader splits the text by width.
    for (size_t i = 0; i < n; ++i)
        for (int s = 12; s >= 0; s -= 4) t += kHex[(px[i] >> s) & 15];
}

// Holds a size to 1..128, so 0 becomes 1 and 500 becomes 128. The fixed buffers in
// handle_vram_peek and handle_gl_fbo_peek are sized for this upper bound, so raising it means
// enlarging both.
int clamp_dim(long v) {
    return static_cast<int>(v < 1 ? 1 : v > 128 ? 128 : v);
}

// Rectangle keys of the peek rows.
struct PeekRect {
    // The corner is kept as the request gave it, while w and h have already passed clamp_dim. Code
    // that takes a PeekRect can rely on the size but not on the corner lying inside VRAM.
    int x, y, w, h;
};
PeekRect read_rect(const char *line) {
    // The conversion to int relies on refuse_rect_past having run first. A request without any
    // keys reads eight pixels of one row at the origin.
    return {static_cast<int>(json_get_int(line, "x", 0)), static_cast<int>(json_get_int(line, "y", 0)),
            clamp_dim(json_get_int(line, "w", 8)), clamp_dim(json_get_int(line, "h", 1))};
}
// A corner past the 32-bit range is refused: held at its end it is another place, and the
// columns after it would pass an int.
bool refuse_rect_past(int id, const char *line) {
    // True means the request is finished and the caller must return without a reply of its own.
    // The short circuit stops at the first bad corner, so x and y together never cause two
    // refusals.
    return debug_refuse_int_past(id, line, "x") || debug_refuse_int_past(id, line, "y");
}

void append_diag(std::string &t) {
    // Shared by the framebuffer peek and the VRAM comparison. It writes bare members with no
    // surrounding braces or commas, so the caller supplies the separators on both sides.
    s32 dirty = 0;
    GlUploadDiag up{};
    GlPackDiag pack{};
    gl_renderer_diag(&dirty, &up, &pack);
    debug_text_appendf(t, "\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d]", dirty, up.count, up.x0,
                       up.y0, up.x1, up.y1, pack.valid, pack.x0, pack.y0, pack.x1, pack.y1);
}

const char *coh_kind(u8 k) {
    static const char *const kNames[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",   "peek", "diff"};
    // The table is indexed by the recorded kind number, so its order has to follow the values the
    // ring stores. There are twelve names; a kind of 12 or more gives "?" instead of reading past
    // the end.
    return k < sizeof kNames / sizeof kNames[0] ? kNames[k] : "?";
}

// The real-valued key idiom of the switches: the text after the first ':' that follows the key;
// -1 without the key or the colon. False for a value that is infinite or NaN.
bool read_real(const char *line, const char *key, float *out) {
    *out = -1.0f;
    // The quotes are part of the search, so a key is not matched inside a longer one. The buffer
    // holds names of up to 61 characters beside the two quotes and the terminator.
    char quoted[64];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char *p = std::strstr(line, quoted);
    if (!p) return true;
    // For "strength":0.5 the search lands on the key, steps over its closing quote to the colon,
    // and reads 0.5 from there. A missing key is no error: it returns true and leaves -1, which
    // handle_bloom passes on as it is.
    p = std::strchr(p + std::strlen(quoted), ':');
    if (!p) return true;
    return debug_read_real(p + 1, out) != 0;
}

}  // namespace

extern "C" {

void handle_mem_words(int id, const char *line) {
    u32 addr = 0;
    // The address has no default, so unlike most keys here anything but a clean read ends the
    // command.
    if (json_get_hex(line, "addr", &addr) != DEBUG_WORD_OK) return send_error(id, "missing addr");
    const long count = debug_clamp_count(json_get_int(line, "count", 16), 256);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    // The limit leaves ample room: 16 words allow 736 characters, and a word takes at most 13 with
    // its quotes and comma. In practice the count ends the loop. Changing the word format to
    // something longer than 32 characters would alter that.
    const size_t limit = size_t(count) * 32 + 256 - 32;
    // The address is computed in 32 bits, so a run that passes the top of the range goes on from
    // 0: after 0xFFFFFFFC comes 0x00000000.
    for (long i = 0; i < count && t.size() < limit; ++i)
        debug_text_appendf(t, "%s\"0x%08X\"", i ? "," : "", psx_read_word(addr + 4u * static_cast<u32>(i)));
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_vram_peek(int id, const char *line) {
    if (refuse_rect_past(id, line)) return;
    const PeekRect r = read_rect(line);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, r.x, r.y, r.w, r.h);
    // One row is gathered at a time, and 128 is the widest that clamp_dim lets through.
    u16 row[128];
    for (int j = 0; j < r.h; ++j) {
        // The coordinates are handed over as unsigned, so a negative corner arrives as a very
        // large number. What happens to a position outside VRAM is left to gpu_vram_peek, whereas
        // the framebuffer peek can refuse the whole rectangle.
        for (int i = 0; i < r.w; ++i) row[i] = gpu_vram_peek(static_cast<u32>(r.x + i), static_cast<u32>(r.y + j));
        append_hex16(t, row, size_t(r.w));
    }
    t += "\"}";
    debug_server_send_line(t.c_str());
}

void handle_gl_fbo_peek(int id, const char *line) {
    if (refuse_rect_past(id, line)) return;
    const PeekRect r = read_rect(line);
    // Sized for the largest rectangle clamp_dim allows: 16384 pixels, or 32 KiB of stack.
    u16 px[128 * 128];
    // The pixels are fetched before any text is built, so a failure sends only the error. One
    // message covers both an inactive pipeline and a bad rectangle, since the call reports them
    // alike.
    if (!gl_renderer_fbo_peek(r.x, r.y, r.w, r.h, px)) return send_error(id, "GL pipeline inactive or rect out of range");
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,", id, r.x, r.y, r.w, r.h);
    append_diag(t);
    t += ",\"hex\":\"";
    // The pixels are taken as tightly packed rows of r.w, with no gap up to 128. For a width of 8,
    // the second row begins at pixel 8 and at hex digit 32.
    append_hex16(t, px, size_t(r.w) * r.h);
    t += "\"}";
    debug_server_send_line(t.c_str());
}

void handle_gl_vram_diff(int id, const char *line) {
    (void)line;
    u32 count = 0;
    // The box starts inverted, with its minimum at 1024,512 and its maximum at -1,-1, the usual
    // form of an empty box that a first mismatch can shrink and grow. A client should read a box
    // with x1 below x0 as holding nothing.
    s32 box[4] = {1024, 512, -1, -1}, pos[16] = {};
    u16 values[16] = {};
    const int r = gl_renderer_vram_diff(&count, box, pos, values);
    // The result carries two meanings: zero or less is failure, and a positive value is one more
    // than the number of samples. A result of 1 is therefore a success without samples, and 4
    // means three.
    if (r <= 0) return send_error(id, "GL pipeline inactive");
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],", id, count, box[0], box[1],
                       box[2], box[3]);
    // Read after the comparison, so the dirty and pending values describe the renderer as the
    // comparison left it.
    append_diag(t);
    t += ",\"samples_xy_fbo_cpu\":[";
    // Each sample takes two places in pos and two in values (framebuffer first, then CPU), so
    // eight samples fill the arrays of 16.
    for (int i = 0; i < r - 1 && i < 8; ++i)
        debug_text_appendf(t, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", pos[2 * i], pos[2 * i + 1], values[2 * i],
                           values[2 * i + 1]);
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_gl_coh_ring(int id, const char *line) {
    const long n = debug_clamp_count(json_get_int(line, "n", 200), 8192);
    const long frame_min = json_get_int(line, "frame_min", -1);
    const u64 total = gl_renderer_coh_total();
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
    // The text limit grows with the request: 200 events allow 12736 characters. The index printed
    // with each event is its position in the whole history, so gaps left by refused records can be
    // seen.
    walk_newest(t, total, u64(n), size_t(n) * 64 - 64, [&](u64 i, const char *sep) {
        CohEntry e{};
        if (!gl_renderer_coh_get(i, &e)) return false;
        // The frame filter works inside the newest n records and does not reach further back to
        // make up the number. With n of 200 and 150 records too old, 50 are listed. The sign is
        // tested first because a negative value means no filter and would turn huge in the
        // unsigned comparison.
        if (frame_min >= 0 && e.frame < static_cast<u32>(frame_min)) return false;
        debug_text_appendf(t, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", sep, static_cast<unsigned long long>(i), e.frame,
                           coh_kind(e.kind), e.x0, e.y0, e.x1, e.y1);
        return true;
    });
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_gl_present_ring(int id, const char *line) {
    static const char *const kPaths[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    const long n = debug_clamp_count(json_get_int(line, "n", 300), 4096);
    const u64 total = gl_renderer_pres_total();
    std::string t;
    // The clock is cut to its low 32 bits, which wrap after about 49.7 days of milliseconds, so
    // differences should be taken in unsigned 32-bit arithmetic.
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
                       static_cast<unsigned long long>(total), static_cast<u32>(platform_mono_ms()));
    walk_newest(t, total, u64(n), size_t(n) * 112 - 64, [&](u64 i, const char *sep) {
        PresRingEntry e{};
        if (!gl_renderer_pres_get(i, &e)) return false;
        // The path number is checked against the six names before it is used as an index. The GL
        // error goes through 16 unsigned bits first, so a value stored as negative does not print
        // as a large 32-bit number.
        debug_text_appendf(t, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", sep,
                           static_cast<unsigned long long>(i), e.frame, e.path < 6 ? kPaths[e.path] : "?", e.ms, e.src_x,
                           e.src_y, e.src_w, e.src_h, e.pic_x, e.pic_y, e.pic_w, e.pic_h, e.win_rgb[0], e.win_rgb[1],
                           e.win_rgb[2], static_cast<u32>(static_cast<u16>(e.gl_error)), e.src_rgb[0], e.src_rgb[1],
                           e.src_rgb[2], e.src_sampled);
        return true;
    });
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_present_ring(int id, const char *line) {
    static const char *const kKinds[] = {"blank", "native43", "wide", "canonical"};
    const long n = debug_clamp_count(json_get_int(line, "n", 300), 4096);
    const u64 total = present_ring_total();
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
    // This format has the longest entries of the three rings, hence the allowance of 128
    // characters per record; 300 records allow 38368. A field added to the entry calls for another
    // look at that figure.
    walk_newest(t, total, u64(n), size_t(n) * 128 - 32, [&](u64 i, const char *sep) {
        PresentRingEntry e{};
        if (!present_ring_get(i, &e)) return false;
        // The ninth value is the record's fallback byte: 1 when a wide staging fell back to the
        // normal picture, which tells that "canonical" from an ordinary one; 0 otherwise.
        debug_text_appendf(t, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", sep, static_cast<unsigned long long>(i),
                           e.frame, e.path < 4 ? kKinds[e.path] : "?", e.present_width, e.display_width, e.present_height,
                           e.ws_game_mode, e.native43, e.fallback, static_cast<long>(e.frames_since_tag), e.nw_extra,
                           e.gte_verts, e.ovh_prims, e.backdrop);
        return true;
    });
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_gpu_timeline(int id, const char *line) {
    const u64 total = gpu_timeline_total();
    GpuTimelineEvent newest{}, oldest{};
    // Only the last 32768 events are considered. With a total of 40000 the walk begins at 7232.
    const u64 first = total > 32768 ? total - 32768 : 0;
    // The total is tested first, since total - 1 would wrap on an empty timeline. Both ends must
    // be readable; otherwise the reply gives its frame range as 0,0 and "to" defaults to 0.
    const bool any = total > 0 && gpu_timeline_get(total - 1, &newest) && gpu_timeline_get(first, &oldest);
    const long to = json_get_int(line, "to", any ? static_cast<long>(newest.frame) : 0);
    // The default window is eight frames, both ends included: if the newest is 100, it runs from
    // 93 to 100. Near the start, a "to" of 3 gives -4, which the next line raises to 0.
    long from = json_get_int(line, "from", to - 7);
    if (from < 0) from = 0;
    // A negative "to" also ends here, because "from" has already been raised to 0.
    if (to < from) return send_error(id, "to < from");
    std::string t;
    t.reserve(4096);
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
                       static_cast<unsigned long long>(total), any ? oldest.frame : 0, any ? newest.frame : 0);
    int listed = 0;
    // Three things end the walk: the end of the history, the text size, and 4096 events listed.
    // Events outside the frame window are skipped without counting, so a narrow window can still
    // be found late in the history.
    for (u64 i = first; i < total && t.size() <= 327807 && listed < 4096; ++i) {
        GpuTimelineEvent e{};
        if (!gpu_timeline_get(i, &e) || static_cast<long>(e.frame) < from || static_cast<long>(e.frame) > to) continue;
        debug_text_appendf(t, "%s[%llu,%llu,%u,\"%s\",%u,%u]", listed ? "," : "", static_cast<unsigned long long>(i),
                           static_cast<unsigned long long>(e.cycle), e.frame, gpu_timeline_kind_name(e.kind), e.a, e.b);
        ++listed;
    }
    // The flag is taken from the event count alone, so it also reads true when exactly 4096 events
    // matched and none were left out.
    debug_text_appendf(t, "],\"truncated\":%s}", listed == 4096 ? "true" : "false");
    debug_server_send_line(t.c_str());
}

void handle_nclip_stats(int id, const char *line) {
    // Static to keep two tables of 256 records off the stack. They are refilled on every call and
    // shared between calls, which is fine only because these commands run on one thread.
    static GteNclipStat funcs[256], sites[256];
    u64 hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    const int nf = gte_nclip_func_stats(funcs, 256), ns = gte_nclip_site_stats(sites, 256);
    std::string t;
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                       "\"disagreements\":%llu,\"funcs\":[",
                       id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), static_cast<unsigned long long>(hits),
                       static_cast<unsigned long long>(fallbacks), static_cast<unsigned long long>(disagreements));
    // The returned count is checked against 256 as well, so the loop stays within the table even
    // if the call reports more than it could store.
    for (int i = 0; i < nf && i < 256; ++i)
        debug_text_appendf(t, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", funcs[i].key, funcs[i].count, funcs[i].a,
                           funcs[i].b, funcs[i].last_frame);
    t += "],\"sites\":[";
    for (int i = 0; i < ns && i < 256; ++i)
        debug_text_appendf(t, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", sites[i].key, sites[i].count, sites[i].a,
                           sites[i].b, sites[i].last_frame);
    t += "]}";
    debug_server_send_line(t.c_str());
    // The reset and the "exact" switch come after the reply is sent, so the reply shows the
    // figures and the mode from before this request. A client can thus read and clear in one
    // command, and needs a second one to see the new mode.
    if (json_get_int(line, "reset", 0) != 0) gte_nclip_stats_reset();
    const long exact = json_get_int(line, "exact", -1);
    if (exact >= 0) gte_nclip_exact_set_enabled(static_cast<int>(exact));
}

void handle_frame_perf(int id, const char *line) {
    (void)line;
    GlFramePerfAggregate all{}, wide{}, a43{};
    // The first argument picks the frames: -1 for all, 1 for wide, 0 for 4:3. The struct size goes
    // along with it, so the aggregate must be passed with its own sizeof.
    const int samples = gl_renderer_perf_aggregate(-1, &all, sizeof all);
    // Only the aggregate over all frames decides on an error. A run that never showed one of the
    // two picture shapes still gets a full reply.
    if (samples <= 0 || all.samples <= 0)
        return send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    gl_renderer_perf_aggregate(1, &wide, sizeof wide);
    gl_renderer_perf_aggregate(0, &a43, sizeof a43);
    double tex = 0;
    gl_renderer_perf_prim_split(&tex);
    // Nine counters are filled through a bare pointer and printed by a loop with its own 9, so
    // array, loop and renderer must agree on the number.
    u64 bd[9] = {};
    gl_renderer_batch_diag(bd);
    // Turns milliseconds into microseconds per item: 2.0 ms over 500 primitives is 4.0. A count of
    // zero gives 0, because a division would put an infinity or NaN into the JSON.
    auto per = [](double ms, double n) { return n > 0 ? ms * 1000.0 / n : 0.0; };
    // The canonical share is what remains of the scene time once the mirror passes are taken out:
    // 5.0 ms less 2.0 ms is 3.0. Timings are noisy and the difference can fall below zero, so it
    // is printed as 0 in that case.
    const double canon = wide.scene_gpu_ms_avg - wide.mirror_gpu_ms_avg;
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
                          "\"ws_ablate\":%d,\"batch_diag\":[",
                       id, all.samples, wide.samples, a43.samples, tex, gl_renderer_get_ws_ablate());
    for (int i = 0; i < 9; ++i) debug_text_appendf(t, "%s%llu", i ? "," : "", static_cast<unsigned long long>(bd[i]));
    debug_text_appendf(t,
                       "],\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
                       "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,"
                       "\"prims_avg\":%.0f}",
                       all.total_ms_avg, all.total_ms_max, all.emu_cpu_ms_avg, all.present_wall_ms_avg, all.scene_gpu_ms_avg,
                       all.scene_gpu_ms_max, all.present_gpu_ms_avg, all.present_gpu_ms_max, all.prims_avg);
    debug_text_appendf(t,
                       ",\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                       "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                       "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
                       "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
                       "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f}",
                       wide.samples, wide.total_ms_avg, wide.emu_cpu_ms_avg, wide.scene_gpu_ms_avg, wide.scene_gpu_ms_max,
                       wide.present_gpu_ms_avg, wide.prims_avg, per(wide.scene_gpu_ms_avg, wide.prims_avg),
                       wide.mirror_gpu_ms_avg, wide.mirror_gpu_ms_max, canon > 0 ? canon : 0.0, wide.mirror_passes_avg,
                       per(wide.mirror_gpu_ms_avg, wide.mirror_passes_avg), wide.cpu_flush_ms_avg, wide.cpu_wide_ms_avg,
                       wide.batches_avg, wide.wide_sets_avg, wide.fbo_creates_avg);
    debug_text_appendf(t,
                       ",\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                       "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                       "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
                       a43.samples, a43.total_ms_avg, a43.emu_cpu_ms_avg, a43.scene_gpu_ms_avg, a43.scene_gpu_ms_max,
                       a43.present_gpu_ms_avg, a43.prims_avg, per(a43.scene_gpu_ms_avg, a43.prims_avg), a43.cpu_flush_ms_avg,
                       a43.batches_avg);
    debug_server_send_line(t.c_str());
}

void handle_batch_sites(int id, const char *line) {
    (void)line;
    s32 keys[128];
    u64 counts[128];
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true", id);
    for (int table = 0; table < 2; ++table) {
        const int n = gl_renderer_batch_sites(table, keys, counts, 128);
        // The second pass closes the first array as it opens its own, and the line after the loop
        // closes that one. The brackets stay balanced even when a table is empty.
        t += table == 0 ? ",\"tex\":[" : "],\"flat\":[";
        // The text bound is shared by both tables. If the first list uses it up, the second is
        // still written, as an empty array.
        for (int i = 0; i < n && i < 128 && t.size() <= 8127; ++i)
            debug_text_appendf(t, "%s[%d,%llu]", i ? "," : "", keys[i], static_cast<unsigned long long>(counts[i]));
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

// ---- Switches: a key applied when it reads as a number >= 0, then the state read back ----

void handle_post_aa(int id, const char *line) {
    const long mode = json_get_int(line, "mode", -1);
    if (mode >= 0) gl_renderer_set_post_aa(static_cast<int>(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id, gl_renderer_post_aa(),
                          static_cast<unsigned long long>(gl_renderer_post_aa_passes()), gl_renderer_post_aa_gpu_us());
}

void handle_fmv_chroma(int id, const char *line) {
    // An explicit 0 switches smoothing off, while a missing key reads as -1 and only asks for the
    // state. That is why the default cannot be 0 in these commands.
    const long on = json_get_int(line, "on", -1);
    if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(static_cast<int>(on));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                          static_cast<unsigned long long>(gl_renderer_fmv_chroma_frames()));
}

void handle_accurate_blending(int id, const char *line) {
    const long on = json_get_int(line, "on", -1);
    if (on >= 0) gl_renderer_set_accurate_blending(static_cast<int>(on));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_accurate_blending());
}

void handle_texture_filter(int id, const char *line) {
    const long mode = json_get_int(line, "mode", -1);
    // This switch goes through the gr_ interface, while its neighbours call the GL renderer
    // directly.
    if (mode >= 0) gr_set_texture_filter(static_cast<int>(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

void handle_dithering(int id, const char *line) {
    const long mode = json_get_int(line, "mode", -1);
    if (mode >= 0) gl_renderer_set_dithering(static_cast<int>(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_dithering());
}

void handle_gl_ws_ablate(int id, const char *line) {
    const long mode = json_get_int(line, "mode", -1);
    if (mode >= 0) gl_renderer_set_ws_ablate(static_cast<unsigned>(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void handle_gl_texwin_batch(int id, const char *line) {
    const long on = json_get_int(line, "on", -1);
    if (on >= 0) gl_renderer_set_texture_window_batching(static_cast<int>(on));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_texture_window_batching());
}

void handle_texture_lod(int id, const char *line) {
    long mode = json_get_int(line, "mode", -1), aniso = json_get_int(line, "aniso", -1);
    // One setter takes both values, so a key left out is filled with the current setting; passing
    // -1 on would overwrite it. With the mode at 2, a request for only "aniso" 8 sets 2 and 8.
    if (mode >= 0 || aniso >= 0) {
        if (mode < 0) mode = gl_renderer_texture_lod();
        if (aniso < 0) aniso = gl_renderer_anisotropy();
        gl_renderer_set_texture_lod(static_cast<int>(mode), static_cast<int>(aniso));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void handle_bloom(int id, const char *line) {
    float strength = -1.0f, threshold = -1.0f;
    // Both numbers are checked before the renderer is touched, so a bad threshold does not leave a
    // new strength already applied.
    if (!read_real(line, "strength", &strength)) return send_error(id, "strength must be a finite number");
    if (!read_real(line, "threshold", &threshold)) return send_error(id, "threshold must be a finite number");
    BloomDebugStats st{};
    // The same call passes the settings in and fills the statistics, so the reply needs no
    // separate getters. Keys that were not given go in as -1.
    gl_renderer_bloom_debug(strength, threshold, static_cast<int>(json_get_int(line, "time", -1)), &st);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                          "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                          id, st.strength, st.threshold, static_cast<unsigned long long>(st.runs),
                          static_cast<unsigned long long>(st.timed_runs), st.mean_us,
                          static_cast<unsigned long long>(st.timed_generated_runs), st.generated_mean_us,
                          static_cast<unsigned long long>(st.reused));
}

// Temporal blending's state and its source.
void handle_gl_interp(int id, const char *line) {
    (void)line;
    int enabled = 0, suspended = 0, history = 0, flip_source = 0, flip_period = 0;
    u64 host_bits = 0, swaps = 0, captures = 0, duplicates = 0;
    double target_hz = 0.0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_bits, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&flip_source, &flip_period, &captures, &duplicates);
    double host_hz = 0.0;
    // The refresh rate arrives as the raw bits of a double in a 64-bit integer. Copying the bytes
    // restores it, where a cast would convert the integer's value: 0x404E000000000000 is 60.0 once
    // copied.
    std::memcpy(&host_hz, &host_bits, sizeof host_hz);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
                          "\"duplicates\":%llu}",
                          id, enabled, suspended, history, host_hz, target_hz, static_cast<unsigned long long>(swaps),
                          flip_source ? "flip" : "vblank", static_cast<u32>(flip_period),
                          static_cast<unsigned long long>(captures), static_cast<unsigned long long>(duplicates));
}

}  // extern "C"
