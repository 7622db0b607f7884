// Debug commands over the SIO port and its memory-card protocol, the memory-card slots, the SPU
// (registers, voices, sound RAM, event ring), the audio trace and the host audio output, the
// SIO byte trace and the guest thread-context ring; and the fixed empty answers of the traces
// that nothing records in this system. Run on the emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/cpu/scheduler.h"
#include "core/trace/audio_trace.h"
#include "util/debug_text.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "devices/sio/sio_diag.h"
#include "devices/sio/sio_internal.h"
#include "devices/spu/spu.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_devices.h"
#include "diag/debug_server.h"
#include "host/host_audio.h"

namespace {

// The 128 KiB of a memory card image, which bounds the offset and length in
// handle_card_buffer_dump.
constexpr u32 kCardBytes = 131072;
// The 512 KiB of sound RAM; handle_spu_ram reads nothing from an address at or past it.
constexpr u32 kSpuRamBytes = 524288;

// A buffer of n elements, or null when it cannot be had (the "alloc" answers).
template <class T>
std::unique_ptr<T[]> try_alloc(size_t n) {
    // A request for no elements still gets one, so null means a failed allocation and nothing
    // else. Plain types are left unset, so callers print only as many elements as the filling call
    // reports.
    return std::unique_ptr<T[]>(new (std::nothrow) T[n ? n : 1]);
}

// Answers under the key "err". The sound RAM, SPU event, WAV and audio event commands use it for
// their failures, so their clients look there.
void send_err_key(int id, const char *text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, debug_json_text(text).c_str());
}

// Adds one named member without a comma or outer braces; handle_mc_status puts those around the
// two slots.
void slot_json(std::string &t, int slot) {
    const char *path = nullptr;
    u8 first[2] = {0, 0};
    s32 present = 0, dirty = 0;
    memcard_debug_info(slot, &path, first, &present, &dirty);
    char esc[1024];
    // The slot may have no path, in which case an empty string is shown.
    debug_json_escape(path ? path : "", esc, sizeof esc);
    const auto shown = [](u8 c) { return c >= 32 && c <= 126 ? static_cast<char>(c) : '?'; };
    char magic[3] = {shown(first[0]), shown(first[1]), 0};
    char magic_esc[8];
    // A quote or a backslash counts as printable above, so the two characters still need escaping
    // before they go into the reply.
    debug_json_escape(magic, magic_esc, sizeof magic_esc);
    debug_text_appendf(t, "\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}",
                       slot, present ? "true" : "false", dirty ? "true" : "false", esc, magic_esc, first[0], first[1]);
}

void sio_entry(std::string &t, const SioTraceRecord &r) {
    // Appends to t without clearing it and adds no comma; both are left to the two trace commands
    // that use it.
    debug_text_appendf(t,
                       "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
                       "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
                       "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
                       r.seq, r.tx, r.rx, r.mc_pre, r.mc_post, r.dev_pre, r.dev_post, r.ctrl, r.func, r.abort, r.irq_cd,
                       r.in_exc, r.ctr, r.sr, r.slot0, r.slot1);
}

// A required non-negative "byte_seq"; false (after the error) when absent.
bool need_byte_seq(int id, const char *line, long *out) {
    *out = json_get_int(line, "byte_seq", -1);
    // Zero is a valid number, so the default of -1 marks a missing one, and any negative value is
    // refused in the same way.
    if (*out >= 0) return true;
    send_error(id, "missing byte_seq");
    return false;
}

}  // namespace

extern "C" {

void handle_sio_state(int id, const char *) {
    // A width such as %04X pads but does not cut, so the abort control word is masked to 16 bits
    // to stay at four digits.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\",\"pad_buttons\":\"0x%04X\","
        "\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\","
        "\"mc_aborts\":%u,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%u,\"tx_writes\":%u,"
        "\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), sio_get_mc_probe_count(),
        sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(), static_cast<int>(sio_get_mc_read_done()),
        sio_get_mc_last_caller(), sio_get_mc_abort_count(), static_cast<int>(sio_get_mc_abort_state()),
        sio_get_mc_abort_ctrl() & 0xFFFFu, sio_get_mc_max_state(), sio_get_tx_writes(), static_cast<int>(sio_get_tx_gated()),
        sio_get_last_ctrl_on_tx());
}

void handle_mc_status(int id, const char *) {
    // Both slots are gathered into one text, so that the reply leaves in a single send.
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,", id);
    slot_json(t, 0);
    t += ",";
    slot_json(t, 1);
    t += "}";
    debug_server_send_line(t.c_str());
}

void handle_spu_status(int id, const char *) {
    SpuDebugInfo d{};
    spu_debug_info(&d);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // One bit for each of the 24 voices makes six hex digits, and 20 bits of address make five;
    // the masks keep the printed fields to those widths.
    constexpr u32 m24 = 0xFFFFFFu, m20 = 0xFFFFFu;
    // The counters and levels come from the debug record, the voice masks, reverb and noise from
    // the global state. The CD levels are read as signed 16-bit values, so 0xFFFF is shown as -1.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%u,\"peak\":%u,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.ctrl, d.active_mask & m24, d.main_l, d.main_r, static_cast<s16>(d.cd_l), static_cast<s16>(d.cd_r),
        d.key_on_count, static_cast<unsigned long long>(d.render_frames),
        static_cast<unsigned long long>(d.nonzero_frames), d.last_peak, d.peak, d.cd_frames,
        static_cast<unsigned long long>(d.cd_push_frames), static_cast<unsigned long long>(d.cd_overflow_frames),
        static_cast<unsigned long long>(d.cd_underflow_frames), g.pmon & m24, g.non & m24, g.eon & m24, g.endx & m24,
        g.irq_flag, g.irq_addr & m20, g.reverb_on, g.reverb_mbase & m20, g.reverb_cur & m20, g.capture_pos & 0xFFFu,
        g.noise_lfsr, g.sweep_l_mask & m24, g.sweep_r_mask & m24, g.sweep_main);
}

void handle_spu_voices(int id, const char *) {
    SpuGlobalState g{};
    spu_get_global_state(&g);
    constexpr u32 m24 = 0xFFFFFFu, m20 = 0xFFFFFu;
    std::string t;
    // Room taken up front for the header and the 24 voices, so the text need not grow step by
    // step; it is not a limit.
    t.reserve(16 * 1024);
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                       "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                       "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                       id, g.ctrl, g.main_l, g.main_r, g.kon & m24, g.koff & m24, g.pmon & m24, g.non & m24, g.eon & m24,
                       g.endx & m24, g.active_mask & m24);
    for (u32 v = 0; v < 24; ++v) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // Start and loop are held in units of 8 bytes and are multiplied to give byte addresses:
        // 0x0200 is shown as 0x01000. The current and repeat addresses are printed without
        // scaling.
        debug_text_appendf(t,
                           "%s{\"v\":%u,\"active\":%u,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                           "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                           "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                           "\"phase\":%u,\"env\":\"0x%04X\",\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                           v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, (s.start * 8u) & m20,
                           (s.loop * 8u) & m20, s.adsr_lo, s.adsr_hi, s.cur_addr & m20, s.repeat_addr & m20, s.flags,
                           s.sample_idx, s.phase, s.env, s.env_phase, s.vol_cur_l, s.vol_cur_r);
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_spu_ram(int id, const char *line) {
    if (debug_refuse_int_past(id, line, "addr")) return;
    const long addr = json_get_int(line, "addr", 0);
    // The count asked for is limited to 4096 bytes before the buffer is sized from it.
    const long len = debug_clamp_count(json_get_int(line, "len", 16), 4096);
    auto buf = try_alloc<u8>(static_cast<size_t>(len));
    if (!buf) return send_err_key(id, "alloc");
    const u32 a = static_cast<u32>(addr);
    // A negative address turns into a very large unsigned one, so a single test refuses it too: -1
    // becomes 4294967295. The answer is then still ok, with "len" 0 and an empty "hex".
    const u32 got = a < kSpuRamBytes ? spu_ram_peek(a, buf.get(), static_cast<u32>(len)) : 0;
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, a, got);
    // Only the bytes reported as read are printed; the rest of the buffer was never set.
    debug_text_hex(t, buf.get(), got, true);
    t += "\"}";
    debug_server_send_line(t.c_str());
}

void handle_spu_events(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 256), 4096);
    auto ev = try_alloc<SpuEventRecord>(static_cast<size_t>(count));
    if (!ev) return send_err_key(id, "alloc");
    // The number returned, not the number asked for, bounds the loop below, as the ring may hold
    // fewer events.
    const u32 n = spu_event_get(ev.get(), static_cast<u32>(count));
    // Indexed by the kind stored in an event, so the order has to follow those values. A kind past
    // 5 is printed as "?" and does not index the table.
    static const char *const kKinds[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                       static_cast<unsigned long long>(spu_event_total()), n);
    for (u32 i = 0; i < n; ++i) {
        const SpuEventRecord &e = ev[i];
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                           "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                           i ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, e.kind <= 5 ? kKinds[e.kind] : "?",
                           e.v, e.pitch, e.addr & 0xFFFFFu, e.adsr_lo, e.adsr_hi, e.vol_l, e.vol_r);
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_spu_events_reset(int id, const char *) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_audio_stats(int id, const char *) {
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    // The position is the tap number, the same that handle_audio_wav takes as "tap": 1 is cd_in.
    static const char *const kTaps[] = {"spu_out", "cd_in", "host"};
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (u32 k = 0; k < 3; ++k)
        debug_text_appendf(t, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%d}",
                           k ? "," : "", kTaps[k], static_cast<unsigned long long>(s.frames[k]),
                           static_cast<unsigned long long>(s.nonzero[k]), static_cast<unsigned long long>(s.audible[k]),
                           s.peak[k], audio_trace_tap_rate(k));
    double fill = 0, target = 0, correction = 0;
    u64 underruns = 0, overruns = 0;
    int legacy = 0, rate = 0;
    // The variables start at zero so that the reply has defined numbers to print even if the call
    // leaves them alone; "active" carries its result.
    const int active = psx_audio_out_stats(&fill, &target, &underruns, &overruns, &correction, &legacy, &rate);
    // There are two "underruns" here: the outer one comes from the audio trace, the one inside
    // "out" from the host audio output.
    debug_text_appendf(t,
                       "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,"
                       "\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,"
                       "\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,"
                       "\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
                       static_cast<unsigned long long>(s.pump_calls), static_cast<unsigned long long>(s.pump_skips),
                       static_cast<unsigned long long>(s.underruns), s.queue_hiwater, s.queue_lowater,
                       static_cast<unsigned long long>(s.mute_events), static_cast<unsigned long long>(s.unmute_events),
                       static_cast<unsigned long long>(s.events_total), active, legacy ? "legacy-push" : "bridge-pull",
                       rate, fill, target, static_cast<unsigned long long>(underruns),
                       static_cast<unsigned long long>(overruns), correction, spu_output_available(),
                       static_cast<unsigned long long>(spu_output_overflow_drops()));
    debug_server_send_line(t.c_str());
}

void handle_audio_wav(int id, const char *line) {
    std::string path, error;
    // The same limit of 511 bytes that the picture commands put on their paths.
    const DebugText got = debug_request_path(line, "path", 511, path, error);
    if (got == DebugText::absent) return send_err_key(id, "missing path");
    if (got == DebugText::invalid) return send_err_key(id, error.c_str());
    const int tap = static_cast<int>(json_get_int(line, "tap", 0));
    char num[32];
    // Read as text so that a position beyond the int range can be given; one too large for 64 bits
    // is held at the limit. Without "start" the dump gets -1, which no real position can be.
    const s64 start = json_get_str(line, "start", num, sizeof num) ? num_saturate<s64>(num, kNumCAuto, 0) : -1;
    u64 count = 0;
    json_get_auto(line, "count", &count);
    const s64 frames = audio_trace_dump_wav(tap, path.c_str(), start, count);
    // The tap is not checked before the dump, which refuses a bad one with a negative result.
    // Returning here also keeps the rate and total below from being asked for such a tap.
    if (frames < 0) return send_err_key(id, "dump failed (bad tap/path or empty ring)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                          static_cast<long long>(frames), static_cast<unsigned>(audio_trace_tap_rate(static_cast<u32>(tap))),
                          static_cast<unsigned long long>(audio_trace_tap_total(static_cast<u32>(tap))));
}

void handle_audio_events(int id, const char *line) {
    // The count sizes the buffer, so it is limited first, here to 8192 events.
    const long count = debug_clamp_count(json_get_int(line, "count", 256), 8192);
    auto ev = try_alloc<AudioTraceEvent>(static_cast<size_t>(count));
    if (!ev) return send_err_key(id, "alloc");
    const u64 n = audio_trace_events_get(ev.get(), static_cast<u32>(count));
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%llu,\"events\":[", id,
                       static_cast<unsigned long long>(audio_trace_events_total()), static_cast<unsigned long long>(n));
    for (u64 i = 0; i < n; ++i) {
        const AudioTraceEvent &e = ev[i];
        debug_text_appendf(t, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":%d,\"b\":\"0x%X\"}",
                           i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.smp),
                           e.frame, audio_trace_kind_name(e.kind), e.a, e.b);
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_card_buffer_dump(int id, const char *line) {
    const long slot = json_get_int(line, "slot", 0);
    const long offset = json_get_int(line, "offset", 0);
    const long len = json_get_int(line, "len", 256);
    if (slot != 0 && slot != 1) return send_error(id, "bad slot");
    // An offset equal to the card size passes this test; the length then shrinks to 0 and the
    // answer is that of a failed read.
    if (offset > static_cast<long>(kCardBytes)) return send_error(id, "bad offset");
    if (len <= 0) return send_error(id, "bad len");
    // A negative offset lies before the image: the card reads nothing there, and the answer is
    // the failed read's.
    u32 size = static_cast<u32>(len < static_cast<long>(kCardBytes) ? len : kCardBytes);
    // Shortens the read to the end of the image: offset 131000 with a length of 256 leaves 72
    // bytes. The sign is tested first, because a negative offset cast to unsigned would make the
    // subtraction wrap.
    if (offset >= 0 && size > kCardBytes - static_cast<u32>(offset)) size = kCardBytes - static_cast<u32>(offset);
    // A size of 0 still gets a buffer, so it is not mistaken for a lack of memory.
    auto buf = try_alloc<u8>(size);
    if (!buf) return send_error(id, "alloc failed");
    const u32 got = size ? memcard_debug_read_buffer(static_cast<int>(slot), static_cast<u32>(offset), size, buf.get()) : 0;
    if (got < 1) return send_error(id, "slot empty or read failed");
    std::string t;
    // "len" is the number of bytes read, which can be less than was asked for.
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"slot\":%ld,\"offset\":%ld,\"len\":%u,\"hex\":\"", id, slot, offset, got);
    debug_text_hex(t, buf.get(), got);
    t += "\"}";
    debug_server_send_line(t.c_str());
}

void handle_sio_arm_audit(int id, const char *) {
    SioCardArmAudit a{};
    sio_get_card_arm_audit(&a);
    // The reply goes out in pieces: this head, one member for each device and the closing braces.
    // They are one JSON object only when joined, so no early return may be put between them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    // Runs parallel to the names below; a row added or moved in one has to be added or moved in
    // the other.
    const SioCardArmAuditEntry *rows[] = {&a.card, &a.pad, &a.none};
    static const char *const kNames[] = {"card", "pad", "none"};
    for (int i = 0; i < 3; ++i) {
        if (i) debug_server_send_line(",");
        const SioCardArmAuditEntry &e = *rows[i];
        debug_server_send_fmt(
            "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
            "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
            kNames[i], e.tx_total, e.armed, e.no_ack, e.no_ackirqen, e.ctrl_last & 0xFFFFu, e.stat_pre_last & 0xFFFFu,
            e.stat_post_last & 0xFFFFu);
    }
    debug_server_send_line("}}\n");
}

void handle_sio_burst_stats(int id, const char *) {
    SioBurstStats b{};
    sio_get_burst_stats(&b);
    // The reason code is the index, so the order matters; a code past 3 is printed as "n/a".
    static const char *const kReasons[] = {"n/a", "idle", "mode_clear", "capped"};
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
        "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
        "\"last_break_reason\":\"%s\"}\n",
        id, static_cast<unsigned long long>(b.calls), static_cast<unsigned long long>(b.iters_total),
        static_cast<unsigned long long>(b.iter_max), static_cast<unsigned long long>(b.break_idle),
        static_cast<unsigned long long>(b.break_mode_clear), static_cast<unsigned long long>(b.break_capped),
        static_cast<unsigned long long>(b.fires_in_burst), static_cast<unsigned long long>(b.last_iters),
        b.last_break_reason <= 3 ? kReasons[b.last_break_reason] : "n/a");
}

void handle_pace_state(int id, const char *) {
    SioPaceState p{};
    sio_get_pace_state(&p);
    static const char *const kOwners[] = {"none", "card", "pad"};
    // Model 0 is named access_legacy and any other cycle_paced. The two remaining counts are
    // printed signed, so one that has run below zero is readable, and an owner past 2 becomes
    // "unknown".
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%lld,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%lld,"
        "\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
        "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
        "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
        id, p.sio_model == 0 ? "access_legacy" : "cycle_paced", static_cast<unsigned long long>(p.sio_quantum_cycles),
        static_cast<int>(g_sio_timing_active), static_cast<unsigned long long>(p.shift_active),
        static_cast<long long>(p.shift_remaining), static_cast<unsigned long long>(p.tx_buffered),
        static_cast<unsigned long long>(p.ack_active), static_cast<long long>(p.ack_remaining),
        p.bus_owner <= 2 ? kOwners[p.bus_owner] : "unknown", static_cast<unsigned long long>(p.bus_byte_index),
        static_cast<unsigned long long>(p.tx_writes_buffered), static_cast<unsigned long long>(p.tx_writes_dropped_busy),
        static_cast<unsigned long long>(p.tx_writes_dropped_cross_device),
        static_cast<unsigned long long>(p.tx_buffer_promoted),
        static_cast<unsigned long long>(p.tx_buffer_promoted_during_card),
        static_cast<unsigned long long>(p.pad_byte_processed_in_card_data),
        static_cast<unsigned long long>(p.cross_device_pad_during_card));
}

void handle_chain_trace(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

// ---- SIO byte trace, thread contexts and the traces nothing records ----

void handle_sio_trace(int id, const char *line) {
    // Limited to the size of the ring, since a larger count would go round it and list records
    // twice.
    const long count = debug_clamp_count(json_get_int(line, "count", 64), SIO_TRACE_RING);
    const SioTraceRecord *ring = nullptr;
    u32 next = 0;
    // Gives the number of records made so far and, through next, the slot after the newest one.
    const u32 total = sio_get_trace(&ring, &next);
    const u32 n = total < static_cast<u32>(count) ? total : static_cast<u32>(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, static_cast<int>(n));
    std::string e;
    // The ring may be null, in which case the list stays empty even though "count" was already
    // sent.
    for (u32 i = 0; ring && i < n; ++i) {
        if (i) debug_server_send_line(",");
        e.clear();
        // Lists the oldest of the n records first. Adding the ring size undoes the wrap below
        // zero: with 8 slots, next 2 and n 4, the slots are 6, 7, 0 and 1.
        sio_entry(e, ring[(next - n + i + SIO_TRACE_RING) % SIO_TRACE_RING]);
        debug_server_send_line(e.c_str());
    }
    debug_server_send_line("]}\n");
}

void handle_sio_trace_window(int id, const char *line) {
    const long seq = json_get_int(line, "seq", -1);
    if (seq < 0) return send_error(id, "missing seq");
    long before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
    // A negative reach counts as none, so the window still covers the record asked for.
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    const SioTraceRecord *ring = nullptr;
    const u32 total = sio_get_trace(&ring, nullptr);
    // Records are numbered from 0, so once the ring is full the oldest one left is the total less
    // the ring size.
    const u64 oldest = total > SIO_TRACE_RING ? total - SIO_TRACE_RING : 0;
    u64 hi = static_cast<u64>(seq) + static_cast<u64>(after);
    // Held at 0 if the reach goes past the start: seq 5 with 8 before begins at 0 instead of -3.
    u64 lo = before > seq ? 0 : static_cast<u64>(seq - before);
    if (lo < oldest) lo = oldest;
    // Ends at the newest record: of 100 records, seq 95 with 16 after stops at 99. A seq well past
    // the end leaves lo above hi, and the list is empty.
    if (hi >= total) hi = total ? total - 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                          static_cast<u32>(oldest), static_cast<int>(seq));
    int emitted = 0;
    std::string e;
    // With no records both ends are 0, which would still pass s <= hi, so the total is tested as
    // well.
    for (u64 s = lo; ring && total && s <= hi; ++s) {
        const SioTraceRecord &r = ring[s % SIO_TRACE_RING];
        // The slot must hold the very record wanted; one with another number is left out and not
        // shown in its place.
        if (r.seq != static_cast<u32>(s)) continue;
        // The comma depends on what has been sent and not on s, because records can be skipped,
        // the first one included.
        if (emitted) debug_server_send_line(",");
        e.clear();
        sio_entry(e, r);
        debug_server_send_line(e.c_str());
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_sio_pc_trace(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
    debug_server_send_line("]}\n");
}

void handle_sio_pc_window(int id, const char *line) {
    long bs;
    // The number is still required and repeated in the answer although the list is empty, so a
    // request without it fails here as it does in handle_restore_trace_window.
    if (!need_byte_seq(id, line, &bs)) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id, 0ull,
                          0ull, static_cast<int>(bs));
    debug_server_send_line("],\"emitted\":0}\n");
}

void handle_sio_ctrl_reg_trace(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
    debug_server_send_line("]}\n");
}

void handle_bare_ok(int id, const char *) { send_ok(id); }

void handle_restore_trace(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[]}", id, 0ull, 0ull);
}

void handle_restore_trace_window(int id, const char *line) {
    long bs;
    if (!need_byte_seq(id, line, &bs)) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}",
                          id, 0ull, 0ull, static_cast<int>(bs));
}

void handle_thread_trace(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[],\"emitted\":%d,\"oldest_seq\":%llu}",
                          id, 0ull, 0ull, 0, 0ull);
}

void handle_thread_ctx_ring(int id, const char *line) {
    long count = json_get_int(line, "count", 64);
    // A count of 0 is allowed and answers the totals with an empty list.
    if (count < 0) count = 0;
    if (count > 256) count = 256;
    // Read once, so the totals in the head and the bounds of the loop come from the same value.
    const u64 total = g_thread_ctx_ring_seq;
    const u64 available = total < 256 ? total : 256;
    // The count is at most 256, the size of the ring, so no slot is listed twice.
    const u64 n = total < static_cast<u64>(count) ? total : static_cast<u64>(count);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                       static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    // Oldest first: with a total of 300 and a count of 64 it runs from 236 to 299, which is slots
    // 236 to 255 and then 0 to 43.
    for (u64 s = total - n; s < total; ++s) {
        const ThreadCtxRecord &r = g_thread_ctx_ring[s % 256];
        // The loop does not start at 0, so the first entry is known by its number when the comma
        // is left out. Any kind other than 0 is shown as a restore.
        debug_text_appendf(t,
                           "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                           "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                           s == total - n ? "" : ",", r.seq, r.frame, r.kind ? "restore" : "save", r.tcb, r.resume_pc, r.sp,
                           r.ra, r.sr, r.epc);
    }
    t += "]}\n";
    debug_server_send_line(t.c_str());
}

void handle_sreg_trace_dump(int id, const char *) {
    // The fields are all there with zeros and an empty list, so a client can read the answer in
    // the usual way.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[],\"emitted\":%d}", id,
        0ull, 0ull, 0ull, 0);
}

void handle_sreg_trace_find(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void handle_sreg_trace_stats(int id, const char *) {
    // The capacity is a fixed number in the answer; no ring stands behind it here.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id, 0ull, 0ull, 262144u);
}

}  // extern "C"
