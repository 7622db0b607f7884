// Debug commands that report host, mod and netplay status (mod counters, launch timings,
// resident packs, the netplay interface, render-thread and frame-generation status, kernel
// blessing), take and release the capture mark and read the presented-image ring; and the disc
// rows: the roster with disc selection and the lid cycle, the interrupt-overwrite counters,
// read bursts, read timing, accelerated loading with its audio sink and the load transitions.
// Run on the emulation thread.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "config/launch_timing.h"
#include "content/debug_png.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/kernel_bless.h"
#include "util/debug_text.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_devices.h"
#include "diag/debug_server.h"
#include "diag/present_image_ring.h"
#include "framegen/fg_settings.h"
#include "framegen/passes/mod_render_pass.h"
#include "framegen/passes/openxr.h"
#include "framegen/passes/pass_gen_present.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_stereo.h"
#include "gpu/gpu_diag.h"
#include "host/host_audio.h"
#include "host/host_load_accel.h"
#include "mods/mod_counters.h"
#include "mods/resident/psx_resident.h"
#include "present/render_thread.h"
#include "savestate/netplay/session.h"

namespace {

// The replies print 64-bit values with %llu, and variadic calls convert nothing, so a u64 whose
// underlying type is another 64-bit integer must be cast to match the format exactly.
unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

// A writer's keys (no braces) inserted after "ok"; fallback when it writes nothing.
void send_inserted(int id, int (*writer)(char *, int), const char *fallback) {
    // The buffer starts as an empty string and its last byte is ended again after the call, so a
    // writer that stores nothing, or fills the buffer to the brim, still leaves text that %s can
    // print.
    char buf[4096];
    buf[0] = '\0';
    const int n = writer(buf, sizeof buf);
    buf[sizeof buf - 1] = '\0';
    // The comma before the inserted keys is fixed in the format, so there has to be at least one
    // key after it. That is why the fallback steps in on a zero or negative result or an empty
    // buffer; with "active":0 and id 7 the reply is {"id":7,"ok":true,"active":0}.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, n > 0 && buf[0] ? buf : fallback);
}

// The display ring's span over valid slots: the oldest 0 when none.
void display_ring_span(u32 *oldest, u32 *newest) {
    *oldest = *newest = 0;
    // Needed because 0 is a possible frame number as well as the empty result. The first valid
    // slot sets both ends whatever its frame: slots with frames 12, 10 and 15 move oldest from 12
    // to 10 and newest from 12 to 15.
    bool any = false;
    // The pixels of slot 0 stand for the whole ring: while they are null no slot is looked at and
    // both ends stay 0.
    for (u32 i = 0; s_disp_ring[0].pixels && i < DEBUG_DISP_RING; ++i) {
        if (!s_disp_ring[i].valid) continue;
        const u32 f = s_disp_ring[i].frame;
        if (!any || f < *oldest) *oldest = f;
        if (!any || f > *newest) *newest = f;
        any = true;
    }
}

// "\n" ended reply lines: several lines making one object and an empty line after.
void send_lines_end(void) {
    // Closes the array and the object that the caller opened in its first line, so a caller must
    // have sent that line and may not return early between the two.
    debug_server_send_line("]}");
    debug_server_send_line("");
}

}  // namespace

extern "C" {

void handle_mod_counters(int id, const char *line) {
    (void)line;
    const char *names[128];
    u64 values[128], last[128], overflow = 0;
    // The returned count is held to 0..128 below before it is used as an index limit, because the
    // three arrays have room for 128 entries each.
    int n = psx_mod_counters_snapshot(names, values, last, 128, &overflow);
    if (n > 128) n = 128;
    if (n < 0) n = 0;
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, ull(s_frame_count));
    for (int i = 0; i < n; ++i) {
        // Names lose control characters, quotes and backslashes, and keep at most 94 characters;
        // a byte that is no part of a UTF-8 character (a cut one too) is escaped, as in every reply.
        std::string name;
        // A null name becomes an empty one. The limit counts kept characters, so dropped ones do
        // not use it up, and the unsigned cast keeps UTF-8 bytes of 0x80 and above from comparing
        // as negative and being dropped with the control characters.
        for (const char *p = names[i] ? names[i] : ""; *p && name.size() < 94; ++p)
            if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') name += *p;
        debug_text_appendf(t, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "",
                           debug_json_text(name).c_str(), ull(values[i]), ull(last[i]));
    }
    debug_text_appendf(t, "],\"overflow\":%llu}", ull(overflow));
    debug_server_send_line(t.c_str());
}

void handle_host_launch_timings(int id, const char *line) {
    // The limit of 256 is the same number the reply gives as capacity. The result sizes the array,
    // the snapshot request and the loop, so all three must keep using it.
    const long count = debug_clamp_count(json_get_int(line, "count", 256), 256);
    using QuillmereV4::HostLaunchTimingRecord;
    // The nothrow form turns a failed allocation into null, which is answered as an error reply
    // instead of an exception leaving a C-linkage handler.
    std::unique_ptr<HostLaunchTimingRecord[]> recs(new (std::nothrow) HostLaunchTimingRecord[count]);
    if (!recs) return send_error(id, "alloc failed");
    u64 total = 0, overwritten = 0;
    const u32 got = QuillmereV4::host_launch_timing_snapshot(recs.get(), static_cast<u32>(count), &total, &overwritten);
    std::string t;
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
                       "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                       id, ull(total), ull(overwritten));
    // Bounded by both the snapshot's result and the array size, so records beyond those returned
    // are not read.
    for (u32 i = 0; i < got && i < static_cast<u32>(count); ++i) {
        const HostLaunchTimingRecord &r = recs[i];
        // The format ends inside the open quote of the package value; the escaped label is
        // appended straight to the string and the next literal closes the quote.
        debug_text_appendf(t, "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                              "\"duration_us\":%llu,\"ok\":%u,\"package\":\"",
                           i ? "," : "", ull(r.seq), ull(r.scope_id), ull(r.parent_id), QuillmereV4::host_launch_timing_stage_name(r.stage),
                           ull(r.start_us), ull(r.duration_us), r.ok);
        debug_text_json_escaped(t, r.package, 384);
        t += "\",\"feature\":\"";
        debug_text_json_escaped(t, r.feature, 384);
        debug_text_appendf(t, "\",\"labels_truncated\":%u}", r.labels_truncated);
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

// The writer returns zero when it cannot fill the buffer, and the loop then tries again with four
// times the room: 4096, 16384 and so on up to 4194304 bytes, six sizes in all. Each buffer is
// freed before the next is allocated.
void handle_resident_status(int id, const char *line) {
    (void)line;
    for (u32 size = 4096; size <= 4u * 1024 * 1024; size *= 4) {
        std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
        if (!buf) return send_error(id, "resident status too large");
        if (!psx_resident_status_json(buf.get(), size)) continue;
        std::string t;
        // The writer's text is a complete JSON value here, so it goes in whole behind the key and
        // the reply needs its own closing brace.
        debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"packs\":", id);
        t += buf.get();
        t += "}";
        return debug_server_send_line(t.c_str());
    }
    send_error(id, "resident status too large");
}

void handle_resident_events(int id, const char *line) {
    long lo = json_get_int(line, "frame_lo", 0), hi = json_get_int(line, "frame_hi", -1);
    const long count = json_get_int(line, "count", 4096);
    // Refused before the cast to u32 below, where a negative count would turn into a huge one.
    if (count <= 0) return send_error(id, "count must be positive");
    if (lo < 0) lo = 0;
    // Any negative upper frame becomes -1, which the conversion to u64 turns into the largest
    // value, so a request without frame_hi has no upper end.
    if (hi < 0) hi = -1;
    // Same growing retry as for the resident status, with larger steps: 64 KiB to 16 MiB in five
    // sizes.
    for (u32 size = 64 * 1024; size <= 16u * 1024 * 1024; size *= 4) {
        std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
        if (!buf) return send_error(id, "resident events too large");
        if (!psx_resident_events_json(buf.get(), size, static_cast<u64>(lo), static_cast<u64>(static_cast<s64>(hi)),
                                      static_cast<u32>(count)))
            continue;
        std::string t;
        debug_text_appendf(t, "{\"id\":%d,\"ok\":true,", id);
        // The writer's text is an object of its own. Dropping its opening brace joins its keys to
        // the reply, and its closing brace ends the reply: {"a":1} with id 3 gives
        // {"id":3,"ok":true,"a":1}.
        t += buf[0] == '{' ? buf.get() + 1 : buf.get();
        return debug_server_send_line(t.c_str());
    }
    send_error(id, "resident events too large");
}

void handle_netplay_status(int id, const char *line) {
    (void)line;
    // Two separate escape buffers are required because both escaped strings are used in the same
    // send call. Each is more than twice its source, leaving room for every character to gain a
    // backslash.
    char arch[32] = {0}, stall[64] = {0}, arch_esc[80], stall_esc[160];
    // Everything starts at zero or empty, so values that the calls below leave untouched are
    // reported as such and not as stack contents.
    int max_players = 0, players = 0, remote_lead = 0;
    u32 tick = 0, dtick = 0, lh = 0, rh = 0;
    psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &remote_lead);
    const int desync = psx_netplay_input_desync(&dtick, &lh, &rh);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                          "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                          "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                          id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(),
                          debug_json_escape(arch, arch_esc, sizeof arch_esc), max_players, players, tick,
                          psx_netplay_resolved_through(), debug_json_escape(stall, stall_esc, sizeof stall_esc), remote_lead,
                          desync, dtick, lh, rh);
}

void handle_capture_mark(int id, const char *line) {
    char op[16];
    // A request without op is a plain query and leaves the mark alone. Marking and releasing
    // happen before the values are gathered, so the reply shows the state after the action.
    if (!json_get_str(line, "op", op, sizeof op)) std::snprintf(op, sizeof op, "status");
    if (std::strcmp(op, "mark") == 0) {
        debug_server_capture_mark();
    } else if (std::strcmp(op, "release") == 0) {
        debug_server_capture_release();
    } else if (std::strcmp(op, "status") != 0) {
        return send_error(id, "op must be status|mark|release");
    }
    s32 gp_first = 0, gp_last = 0;
    gpu_gp0_ring_frame_span(&gp_first, &gp_last);
    // Must stay ahead of display_ring_span, which reads the slots' valid flags and frames without
    // any lock of its own.
    gl_renderer_render_thread_sync("display_ring");
    u32 d_old = 0, d_new = 0;
    display_ring_span(&d_old, &d_new);
    char path[1100];
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
                          "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
                          id, s_capture_frozen ? 1 : 0, ull(s_capture_mark_frame), ull(s_capture_mark_count),
                          debug_json_escape(s_capture_wide_path, path, sizeof path), s_capture_wide_ok, d_old, d_new,
                          static_cast<u32>(gp_first), static_cast<u32>(gp_last), ull(s_frame_count));
}

void handle_present_image_ring_stats(int id, const char *line) {
    (void)line;
    // One sync ahead of both span calls, so the frame range and the sequence range are read after
    // the same point in the render thread's work.
    gl_renderer_render_thread_sync("present_image_ring");
    u32 oldest = 0, newest = 0, count = 0, so = 0, sn = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&so, &sn);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
                          "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":600,\"height\":120}",
                          id, oldest, newest, static_cast<int>(count), so, sn, present_image_ring_frozen());
}

void handle_present_image_ring_get(int id, const char *line) {
    // -1 marks a missing selector. When both are given the sequence wins, as the choices below
    // test seq first.
    const long frame = json_get_int(line, "frame", -1), seq = json_get_int(line, "sequence", -1);
    std::string path, error;
    DebugText got = DebugText::absent;
    // Building the path may allocate, and the exception has to be stopped here because the handler
    // is called through C linkage.
    try {
        got = debug_request_path(line, "path", 511, path, error);
    } catch (const std::bad_alloc &) {
        // A picture whose name cannot be had is one that could not be written.
        return send_error(id, "png write failed");
    }
    // A missing selector is reported ahead of a bad path, so a request with both mistakes gets
    // this message.
    if (frame < 0 && seq < 0) return send_error(id, "need frame or sequence and path");
    if (got == DebugText::invalid) return send_error(id, error.c_str());
    if (got == DebugText::absent) return send_error(id, "need frame or sequence and path");
    gl_renderer_render_thread_sync("present_image_ring");
    u8 *rgb = nullptr;
    u32 w = 0, h = 0, got_frame = static_cast<u32>(frame < 0 ? 0 : frame);
    // A lookup by sequence writes the frame it found into got_frame, while a lookup by frame takes
    // got_frame as its input.
    const int ok = seq >= 0 ? present_image_ring_get_sequence_rgb(static_cast<u32>(seq), &rgb, &w, &h, &got_frame)
                            : present_image_ring_get_rgb(got_frame, &rgb, &w, &h);
    if (!ok || !rgb) return send_error(id, "image not in presented-image ring");
    const char *err = debug_png_publish(path.c_str(), rgb, w, h);
    // The pixels belong to this handler once the lookup succeeds and are released with free. Doing
    // so before err is tested covers both the written and the failed case.
    std::free(rgb);
    if (err) return send_error(id, "png write failed");
    // Sequence 5 answers with the frame found for it and sequence 5; frame 100 answers with frame
    // 100 and sequence -1.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id,
                          seq >= 0 ? got_frame : static_cast<u32>(frame), seq >= 0 ? static_cast<int>(seq) : -1,
                          static_cast<int>(w), static_cast<int>(h));
}

void handle_render_thread(int id, const char *line) {
    (void)line;
    // The fallback makes a renderer that writes nothing read as an inactive render thread.
    send_inserted(id, gl_renderer_render_thread_json, "\"active\":0");
}

void handle_frame_gen(int id, const char *line) {
    (void)line;
    send_inserted(id, gl_renderer_frame_gen_json, "\"enabled\":0");
}

void handle_kernel_bless(int id, const char *line) {
    (void)line;
    PSXKernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    // Some keys differ from the fields behind them: entries is body_count, clean is blessed and
    // mismatch is mismatched.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                          "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
                          id, ull(s.body_count), ull(s.blessed), ull(s.mismatched), ull(s.native_hits), ull(s.verifies),
                          ull(s.invalidations), ull(s.patch_ranges), ull(s.patch_skips));
}

// ---- Disc, CD-ROM and loading ----

void handle_disc_select(int id, const char *line) {
    // Disc numbers start at 1, which leaves 0, also the default, free to mean list without
    // selecting.
    const long n = json_get_int(line, "n", 0);
    const int count = cdrom_disc_roster_count();
    if (count <= 0) return send_error(id, "no multi-disc roster registered");
    // A refused selection sets ok to false but still returns the whole roster and the disc now
    // selected, so the caller can see what was on offer.
    const int ok = n != 0 ? cdrom_disc_select(static_cast<int>(n)) : 1;
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, ok ? "true" : "false", count,
                       cdrom_disc_selected());
    // The size is tested before each path, so the text may pass 32 KiB by one entry and then stops
    // growing. The discs array can therefore be shorter than count.
    for (int i = 1; i <= count && t.size() < 32 * 1024; ++i) {
        t += i > 1 ? ",\"" : "\"";
        debug_text_json_escaped(t, cdrom_disc_roster_path(i), 2047);
        t += "\"";
    }
    // Asked after the selection, so these describe the disc as mounted once the request has been
    // carried out.
    debug_text_appendf(t, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
                       cdrom_mounted_sector_count(), cdrom_mounted_track_count());
    debug_server_send_line(t.c_str());
}

void handle_cd_reinsert(int id, const char *line) {
    (void)line;
    // Runs before has_disc is read, so the reply gives the drive's state after the reinsertion was
    // requested.
    debug_force_cd_reinsert();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, cdrom_has_disc() ? "true" : "false");
}

// The drive model never advances the interrupt-overwrite counters, so they read 0; the answer
// is what they hold all the same.
void handle_cd_overwrite(int id, const char *line) {
    (void)line;
    // The braces widen the interrupt numbers to the unsigned type that %u expects and would not
    // compile if a value could be lost.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,"
                          "\"frame\":%u},\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}",
                          id, g_cd_overwrite_count, unsigned{g_cd_overwrite_first_prev},
                          unsigned{g_cd_overwrite_first_new}, g_cd_overwrite_first_frame,
                          unsigned{g_cd_overwrite_last_prev}, unsigned{g_cd_overwrite_last_new},
                          g_cd_overwrite_last_frame);
    debug_server_send_line("");
}

void handle_cdrom_bursts(int id, const char *line) {
    // The limit equals the size of the array below; raise them together.
    const long count = debug_clamp_count(json_get_int(line, "count", 32), 128);
    CdromBurstRecord b[128];
    const int n = cdrom_get_bursts(b, static_cast<int>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), static_cast<int>(cdrom_get_instant_rate()));
    // Both end frames count, hence the + 1: a burst from frame 100 to 103 lasts 4 frames. A burst
    // within one frame gives 1.
    for (int i = 0; i < n && i < count; ++i)
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                              "\"divisor\":%u}",
                              i ? "," : "", b[i].first_frame, b[i].last_frame, b[i].last_frame - b[i].first_frame + 1,
                              ull(b[i].last_tick_ms - b[i].first_tick_ms), b[i].sectors, b[i].rate, b[i].divisor);
    send_lines_end();
}

void handle_cdrom_timing(int id, const char *line) {
    // The reset comes first, so a request with reset 1 is answered with the statistics as they
    // stand after clearing.
    if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
    char buf[2048];
    buf[0] = '\0';
    const int n = cdrom_timing_stats_json(buf, sizeof buf);
    // Without any text a plain ok is sent, since the comma in the format would have no key after
    // it.
    if (n > 0 && buf[0]) debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
    else send_ok(id);
    debug_server_send_line("");
}

void handle_turbo_loads(int id, const char *line) {
    // Only an exact 0 or 1 changes the switch. A missing n reads as -1, so that request, like one
    // with any other number, just reports.
    const long n = json_get_int(line, "n", -1);
    if (n == 0 || n == 1) g_turbo_loads_enabled = static_cast<int>(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}",
                          id, g_turbo_loads_enabled, cdrom_load_in_progress(), fntrace_is_game_started(),
                          ull(g_turbo_loads_frames));
    debug_server_send_line("");
}

void handle_turbo_audio_sink(int id, const char *line) {
    // Follows the same rule as handle_turbo_loads. This handler sets enabled only; active is
    // reported as found.
    const long n = json_get_int(line, "n", -1);
    if (n == 0 || n == 1) g_turbo_audio_sink_enabled = static_cast<int>(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                          g_turbo_audio_sink_enabled, g_turbo_audio_sink_active, ull(g_turbo_audio_sink_frames));
    debug_server_send_line("");
}

void handle_load_transitions(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 128), 512);
    const u64 total = load_transition_total();
    // The newest n entries are wanted, and n never exceeds total, so total - n cannot wrap. With a
    // total of 1000 and a count of 128 the loop covers 872 to 999; with a total of 5 it covers 0
    // to 4.
    const u64 n = total < static_cast<u64>(count) ? total : static_cast<u64>(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, ull(total));
    // The comma cannot depend on i, which seldom starts at 0, and the first entries may be
    // skipped.
    bool first = true;
    for (u64 i = total - n; i < total; ++i) {
        LoadTransition e{};
        // An entry that can no longer be fetched is left out, which shows as a gap in seq because
        // seq is the entry's own index.
        if (!load_transition_get(i, &e)) continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                              first ? "" : ",", ull(i), e.frame, e.ms, e.read, e.loading, e.acceleration, e.load_run);
        first = false;
    }
    send_lines_end();
}

}  // extern "C"
