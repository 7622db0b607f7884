// Debug commands over the interrupt controller, the video timing, the root counters, the
// CD-ROM controller and the DMA controller. They only read (or clear) what the device models
// keep; every ring entry carries its own sequence, and an entry whose sequence differs from the
// one looked for has been overwritten and is skipped. Run on the emulation thread.
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/time/device_service.h"
#include "core/time/scheduled_events.h"
#include "util/debug_text.h"
#include "devices/dma/dma.h"
#include "devices/sio/sio.h"
#include "devices/timers/timers.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_devices.h"
#include "diag/debug_server.h"
#include "gpu/gpu_display.h"

namespace {

// The running index of the oldest record the ring can still hold, or 0 while it has not wrapped.
// With total 70 and capacity 64 the answer is 6, so records 6 to 69 remain; with total 10 it is 0.
// The comparison comes first because both values are unsigned and 10 - 64 would wrap to a huge
// index.
u64 oldest_of(u64 total, u64 capacity) { return total > capacity ? total - capacity : 0; }

// The device rings' shared walk: the head with "total" and "oldest", the records still held
// (their seq is their running index) from `from` (raised to the oldest held) up to the newest,
// oldest first, or from the newest down to `from`, newest first; fmt(t, record, separator)
// appends a record and answers whether it was listed; at most count are listed; then "emitted".
template <class Rec, class Fmt>
void send_ring_walk(int id, const Rec *ring, u64 total, u64 capacity, u64 from, bool newest_first, long count, Fmt fmt) {
    const u64 oldest = oldest_of(total, capacity);
    // A start before the oldest held record would send the walk over slots that now belong to
    // later records, one wasted visit each. Callers that want the whole ring therefore just pass
    // 0.
    if (from < oldest) from = oldest;
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                       static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest));
    int emitted = 0;
    // The slot comes from the running index modulo capacity, so capacity must be the ring's real
    // length. The separator depends on how many records were listed before, which is why fmt must
    // test its filters before it appends anything: a refused record that had already written text
    // would break the JSON. Refused records don't add to emitted, so a filter does not use up
    // count.
    const auto visit = [&](u64 s) {
        const Rec &r = ring[s % capacity];
        if (r.seq == s && fmt(t, r, emitted ? "," : "")) ++emitted;
    };
    // Going down, s stays one above the record it visits. With total 3 and from 0 the visits are
    // 2, 1, 0 and the loop ends at s == 0; an unsigned index that named the record itself could
    // not step below 0 to stop. A null ring ends either loop at once and still gives a valid reply
    // with empty entries.
    if (newest_first)
        for (u64 s = total; ring && s > from && emitted < count; --s) visit(s - 1);
    else
        for (u64 s = from; ring && s < total && emitted < count; ++s) visit(s);
    debug_text_appendf(t, "],\"emitted\":%d}", emitted);
    debug_server_send_line(t.c_str());
}

// Both bounds are inclusive and a negative bound means no bound, which is what the handlers pass
// (-1) for a missing key. With lo 100 and hi -1, frame 99 is refused and frame 100 and later ones
// pass. The sign is tested before the cast, since -1 cast to u32 would be the largest frame
// number.
bool frame_in(u32 frame, long lo, long hi) {
    return !(lo >= 0 && frame < static_cast<u32>(lo)) && !(hi >= 0 && frame > static_cast<u32>(hi));
}

// Case matters in these letters: 'S' is a sector and 's' a skipped one, 'D' a DMA record and 'd' a
// CDDA sector. An unlisted letter gets a fixed text rather than null, because the result goes
// straight into a %s.
const char *cd_trace_kind(u8 k) {
    switch (k) {
        case 'A': return "xa_audio";
        case 'C': return "cmd";
        case 'D': return "dma";
        case 'F': return "fire_irq";
        case 'I': return "set_irq";
        case 'N': return "init";
        case 'O': return "overwrite";
        case 'P': return "int1_lost";
        case 'R': return "read";
        case 'S': return "sector";
        case 'W': return "write";
        case 'X': return "xa_unsupported";
        case 'a': return "xa_skip";
        case 'd': return "cdda_sector";
        case 'f': return "irq_masked";
        case 's': return "sector_skip";
        default: return "unknown";
    }
}

// Appends the elements only; the caller writes the brackets, so n of 0 leaves an empty list. At
// most 16 bytes are printed even when n is larger, so a count sent beside the list may exceed its
// length.
void byte_list(std::string &t, const u8 *b, unsigned n) {
    for (unsigned i = 0; i < n && i < 16; ++i) debug_text_appendf(t, "%s\"0x%02X\"", i ? "," : "", b[i]);
}

// The 32-bit counterpart of byte_list, with the same cap of 16 elements and the same duty on the
// caller to write the brackets.
void word_list(std::string &t, const u32 *w, unsigned n) {
    for (unsigned i = 0; i < n && i < 16; ++i) debug_text_appendf(t, "%s\"0x%08X\"", i ? "," : "", w[i]);
}

}  // namespace

extern "C" {

void handle_irq_state(int id, const char *) {
    // Register 12 of coprocessor 0 is the MIPS status register. Without a CPU state it reads as 0
    // here, so IEc, IM2 and BEV then show 0 as well; that reply alone does not tell a missing CPU
    // from a cleared register.
    const u32 sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
    DmaDebugState d{};
    dma_debug_get_state(&d);
    // An interrupt counts as pending only if its bit is set in both registers: i_stat 0x0D with
    // i_mask 0x09 gives 0x09. The three flags are bits 0, 10 and 22 of the status register, so
    // 0x00400401 shows all of them as 1. They are sent beside pending because the CPU takes an
    // interrupt only when its own enable bits allow it too.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\",\"cop0_sr\":\"0x%08X\","
        "\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
        id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u, d.dpcr, dma_get_dicr());
}

// The counters go out as they stand and no rate is worked out here; a client gets one by asking
// twice and dividing the difference by the time between.
void handle_vblank_rate(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
        "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
        "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
        id, static_cast<unsigned long long>(g_vblank_raise_count), static_cast<unsigned long long>(g_vblank_deliver_count),
        static_cast<unsigned long long>(g_pollhack_vblank_count), g_doff_min_last, g_doff_max_last, g_doff_cnt_last,
        psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles, g_psx_hblank_cycles, g_psx_lines_per_frame,
        psx_video_timing_generation());
}

void handle_cycles_to_next_event(int id, const char *) {
    // Each device as cycles_to_next_event asks it: the drive and the counters brought to the
    // devices' cycle first, every answer counted from the current cycle.
    const u32 m = i_mask;
    // The drive and the counters are asked through psx_device_cycles_to_irq, DMA and SIO through
    // their own functions, and each of these four answers passes through
    // psx_devices_distance_from_now so that they share one origin and can be compared. They also
    // share the mask read above. C++ does not fix the order in which these arguments are
    // evaluated, so none may rely on another having run first.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
        "\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
        id, i_stat, m, cycles_to_next_event(), psx_devices_distance_from_now(psx_device_cycles_to_irq(PSX_LAZY_TIMERS, m)),
        psx_devices_distance_from_now(psx_device_cycles_to_irq(PSX_LAZY_CDROM, m)),
        psx_devices_distance_from_now(dma_cycles_to_irq(m)), psx_devices_distance_from_now(sio_cycles_to_irq(m)));
}

void handle_timers_state(int id, const char *) {
    // The arrays start uninitialised, and all three elements of each are printed below, so
    // timers_get_snapshot has to fill every one of them.
    u16 values[3], targets[3];
    u32 modes[3], toggles[3], rem[3];
    timers_get_snapshot(values, modes, targets, toggles, rem);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    // Some names on the wire differ from the arrays: toggles is sent as irq_line and rem as frac.
    // The mode is cut to its low 16 bits to fit the four hex digits.
    for (int c = 0; c < 3; ++c)
        debug_text_appendf(t, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                           c ? "," : "", c, values[c], modes[c] & 0xFFFFu, targets[c], static_cast<int>(toggles[c]), rem[c]);
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_cdrom_state(int id, const char *) {
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    // Format and arguments are matched by position only, so a field has to be added to or removed
    // from both at the same place. read_hold_cycles and read_hold_events are literal zeros in the
    // text and have no argument. A pending_in below zero is shown as 0, and i_stat is the
    // snapshot's copy, not the live register that handle_irq_state prints.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
        "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
        "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":0,\"read_hold_events\":0,"
        "\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,"
        "\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,"
        "\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,"
        "\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%d,\"mode\":\"0x%02X\","
        "\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
        id, static_cast<unsigned long long>(s.trace_seq), cdrom_has_disc() ? 1 : 0, s.index_reg, s.stat_reg,
        s.request_reg, s.irq_enable, s.irq_flag, s.mode_reg, s.param_count, s.response_read, s.response_count,
        s.data_available, s.slot_pos, s.slot_size, s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd,
        s.read_delay, static_cast<unsigned long long>(s.int1_pended), static_cast<unsigned long long>(s.int1_lost),
        s.pending_dataready, static_cast<unsigned long long>(s.accel_consumer_waits),
        static_cast<unsigned long long>(s.accel_consumer_wait_cycles), static_cast<unsigned long long>(s.ring_starved),
        static_cast<unsigned long long>(s.ring_dropped), s.filter_file, s.filter_channel, s.cd_muted, s.seek_min,
        s.seek_sec, s.seek_sect, s.pending_cmd, s.pending_active, s.pending_in > 0 ? s.pending_in : 0,
        s.pending_scheduled, s.last_sector_lba, s.last_sector_size, s.last_sector_frame, s.last_sector_mode,
        s.last_sector_have_raw, s.i_stat);
}

void handle_cdrom_sector_dump(int id, const char *line) {
    long offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    // The length sizes the vector below, so it must not be negative: cast to size_t, a negative
    // value would ask for an enormous buffer. The same length is passed to the copy as its limit.
    const long len = debug_clamp_count(json_get_int(line, "len", 128), 2340);
    std::vector<u8> bytes(static_cast<size_t>(len));
    CdromSectorInfo info{};
    int got = cdrom_debug_copy_last_sector(static_cast<int>(offset), static_cast<int>(len), bytes.data(), &info);
    // A negative answer is turned into an empty dump rather than an error, so the reply keeps its
    // shape and still carries the sector fields from info.
    if (got < 0) got = 0;
    // An offset at or past the end of the last sector yields no bytes: with size 2048, offset 2047
    // may give one byte and 2048 none. The test uses the uncut long, so where long is wider than
    // int, an offset such as 0x100000000, which the cast above may turn into 0, does not show
    // bytes from the start of the sector.
    if (offset >= info.last_sector_size) got = 0;
    std::string t;
    // The len sent back is the number of bytes in hex, not the length asked for, so a client can
    // tell a short dump from a full one.
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
                       "\"size\":%d,\"frame\":%d,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%ld,\"len\":%d,\"hex\":\"",
                       id, info.data_available, info.slot_pos, info.slot_size, info.last_sector_lba,
                       info.last_sector_size, info.last_sector_frame, info.last_sector_mode, info.last_sector_have_raw,
                       offset, got);
    debug_text_hex(t, bytes.data(), static_cast<size_t>(got));
    t += "\"}";
    debug_server_send_line(t.c_str());
}

void handle_cdrom_sector_history(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 64), CDROM_HISTORY_SIZE);
    u32 lba = 0;
    const int lba_key = json_get_hex(line, "lba", &lba);
    // Past 32 bits the filter would be 0xFFFFFFFF, the LBA of a record that has none.
    if (lba_key == DEBUG_WORD_PAST) return debug_send_past_error(id, "lba");
    // Any answer but an absent key turns the filter on, so LBA 0 can be asked for explicitly and
    // is not confused with no filter at all.
    const bool by_lba = lba_key != DEBUG_WORD_ABSENT;
    const CdromSectorRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_sector_history(&ring);
    // Passing 0 as the start makes the whole held ring searchable, newest first. With an LBA
    // filter the walk goes on past other sectors until count matches are found or the ring is
    // exhausted.
    send_ring_walk(id, ring, total, CDROM_HISTORY_SIZE, 0, true, count,
                   [&](std::string &t, const CdromSectorRecord &r, const char *sep) {
                       // The record's LBA is signed and the key is not, so the record is cast and
                       // the bits compared. This comes before any text is appended, as the walk
                       // requires of a refusal.
                       if (by_lba && static_cast<u32>(r.lba) != lba) return false;
                       // The cap keeps the hex text to 256 characters a record. bytes_len reports
                       // this shortened length, while size remains the sector's own, so the two
                       // can differ.
                       const unsigned n = r.preview_len < 128 ? r.preview_len : 128;
                       debug_text_appendf(
                           t,
                           "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                           "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                           "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                           "\"bytes_len\":%u,\"hex\":\"",
                           sep, static_cast<unsigned long long>(r.seq), r.lba, r.size, r.frame, r.mode_reg, r.raw,
                           r.header_mode, r.subheader[0], r.subheader[1], r.subheader[2], r.subheader[3], r.delivered,
                           r.xa_decoded, r.xa_filtered, n);
                       debug_text_hex(t, r.preview, n);
                       t += "\"}";
                       return true;
                   });
}

void handle_cdrom_sector_history_clear(int id, const char *) {
    // The ring is only lent to these handlers through a const pointer, so emptying it is left to
    // the CD-ROM model that owns it.
    cdrom_debug_clear_sector_history();
    send_ok(id);
}

void handle_cdrom_command_history(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 128), CDROM_HISTORY_SIZE);
    // A missing key becomes -1, which frame_in takes as an open end, so one bound can be given
    // without the other.
    const long lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const CdromCommandRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_command_history(&ring);
    // The frame filter runs over the whole held ring. With count 10 and a frame range, the reply
    // has the ten newest commands of that range, however many later commands lie outside it.
    send_ring_walk(id, ring, total, CDROM_HISTORY_SIZE, 0, true, count, [&](std::string &t, const CdromCommandRecord &r,
                                                                            const char *sep) {
        if (!frame_in(r.frame, lo, hi)) return false;
        const char *kind = r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown";
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\","
                           "\"param_count\":%u,\"params\":[",
                           sep, static_cast<unsigned long long>(r.seq),
                           static_cast<unsigned long long>(r.cycle), r.frame, kind, r.cmd, r.param_count);
        // param_count was sent in full just above, so a client can see when the list was cut at
        // 16.
        byte_list(t, r.params, r.param_count);
        debug_text_appendf(t,
                           "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                           "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                           "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                           "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
                           r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.seek_min, r.seek_sec,
                           r.seek_sect, r.read_min, r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd,
                           r.pending_active, r.queued_cmd, r.queued, r.func, r.store_pc, r.i_stat);
        // No response count is sent, so a response longer than 16 bytes looks the same as one of
        // exactly 16.
        byte_list(t, r.response, r.response_count);
        t += "]}";
        return true;
    });
}

void handle_cdrom_command_history_clear(int id, const char *) {
    cdrom_debug_clear_command_history();
    send_ok(id);
}

void handle_cdrom_trace_dump(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 256), CDROM_TRACE_SIZE);
    const long lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const CdromTraceRecord *ring = nullptr;
    const u64 total = cdrom_debug_get_trace(&ring);
    // The start of a window over the newest count records. With total 1000 and count 256 it is
    // 744, and the walk goes from 744 to 999. The comparison keeps the unsigned subtraction from
    // wrapping while fewer than count records exist.
    const u64 from = total > static_cast<u64>(count) ? total - static_cast<u64>(count) : 0;
    send_ring_walk(id, ring, total, CDROM_TRACE_SIZE, from, false, count, [&](std::string &t, const CdromTraceRecord &r,
                                                                              const char *sep) {
        // The filter works inside the window only, unlike in the command history: a frame range
        // older than the newest count records gives an empty list. Reaching further back takes a
        // larger count.
        if (!frame_in(r.frame, lo, hi)) return false;
        // The fields a, b and extra are sent as addr, val and w for every kind, so they have to be
        // read together with kind. Here pending_in goes out with its sign, whereas
        // handle_cdrom_state shows a negative one as 0.
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                           "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                           "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                           "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
                           "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,"
                           "\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                           sep, static_cast<unsigned long long>(r.seq), cd_trace_kind(r.kind), static_cast<u32>(r.a),
                           static_cast<u32>(r.b), r.extra, r.func, r.store_pc, r.frame, r.i_stat, r.index_reg,
                           r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.param_count,
                           r.response_read, r.response_count, r.data_available, r.slot_pos, r.slot_size,
                           r.pending_cmd, r.pending_active, r.pending_in, r.reading, r.read_cmd, r.read_delay);
        return true;
    });
}

void handle_cdrom_trace_clear(int id, const char *) {
    cdrom_debug_clear_trace();
    send_ok(id);
}

void handle_dma_state(int id, const char *) {
    DmaDebugState d{};
    dma_debug_get_state(&d);
    DmaGpuOtStats g{};
    dma_debug_get_gpu_ot_stats(&g);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, d.dpcr,
                       dma_get_dicr());
    // The PlayStation's DMA controller has seven channels, 0 to 6, and the list keeps their order.
    for (int c = 0; c < 7; ++c)
        debug_text_appendf(t,
                           "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                           "\"remaining_words\":%u,\"cycles_accum\":%u}",
                           c ? "," : "", c, d.ch[c].madr, d.ch[c].bcr, d.ch[c].chcr, d.ch[c].active, d.ch[c].remaining,
                           d.ch[c].cycles);
    // At most eight cancelled walks can be read back, while cancelled_recorded keeps counting. The
    // reply sends that uncapped number as cancel_ring_count, so a value above 8 means older ones
    // are gone.
    const u32 cancels = g.cancelled_recorded < 8 ? g.cancelled_recorded : 8;
    debug_text_appendf(t,
                       "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
                       "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
                       "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
                       "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
                       static_cast<unsigned long long>(g.walks_started), static_cast<unsigned long long>(g.starts_refused),
                       static_cast<unsigned long long>(g.walks_completed),
                       static_cast<unsigned long long>(g.walks_cancelled), g.last_nodes, g.max_nodes, g.last_words,
                       g.max_words, static_cast<unsigned long long>(g.last_cycles),
                       static_cast<unsigned long long>(g.max_cycles), g.walk_active,
                       static_cast<unsigned long long>(g.chcr2_reads), static_cast<unsigned long long>(g.chcr2_reads_in_walk),
                       g.cancelled_recorded, g.initiator_pc);
    for (u32 i = 0; i < cancels; ++i) {
        // The newest up to eight, oldest first; the recorder keeps them in a ring of eight.
        const u32 slot = (g.cancelled_recorded - cancels + i) % 8;
        // With 11 recorded, cancels is 8 and the slots run 3, 4, 5, 6, 7, 0, 1, 2, which are
        // records 3 to 10. With 3 recorded the slots are simply 0, 1, 2.
        const DmaCancelledWalk &c = g.cancelled[slot];
        debug_text_appendf(t, "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                           i ? "," : "", c.store_pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_dma_trace_dump(int id, const char *line) {
    // This number is given again to send_ring_walk as the capacity and is used there as the
    // modulus. Both must equal the length of the ring the DMA model hands out, or records would be
    // looked up in the wrong slots.
    const long count = debug_clamp_count(json_get_int(line, "count", 256), 16384);
    const DmaTraceRecord *ring = nullptr;
    const u64 total = dma_debug_get_trace(&ring);
    const u64 from = total > static_cast<u64>(count) ? total - static_cast<u64>(count) : 0;
    // There is no filter on frames or channels, so each record still held in the window is listed.
    send_ring_walk(id, ring, total, 16384, from, false, count, [&](std::string &t, const DmaTraceRecord &r, const char *sep) {
        const char *kind = r.kind == 'W' ? "write" : r.kind == 'S' ? "start" : r.kind == 'C' ? "complete" : "unknown";
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\","
                           "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                           "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                           "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                           sep, static_cast<unsigned long long>(r.seq), r.frame, kind, r.channel, r.words,
                           r.madr, r.bcr, r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.istat_before, r.istat_after,
                           r.func, r.store_pc);
        return true;
    });
}

void handle_dma_trace_clear(int id, const char *) {
    dma_debug_clear_trace();
    send_ok(id);
}

void handle_dma_cdrom_history(int id, const char *line) {
    // As in handle_dma_trace_dump, the literal has to match the model's ring length, both here and
    // in the walk below.
    const long count = debug_clamp_count(json_get_int(line, "count", 256), 8192);
    const long lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const DmaCdromHistoryRecord *ring = nullptr;
    const u64 total = dma_debug_get_cdrom_history(&ring);
    // Oldest first from the oldest held, or, with "newest", from the newest count.
    const u64 from = newest && total > static_cast<u64>(count) ? total - static_cast<u64>(count) : 0;
    // With total 10000 and count 256, the default starts at record 1808, the oldest of the 8192
    // held, and newest starts at 9744. By default the frame filter can therefore search the whole
    // ring and returns the earliest matches; with newest it sees only the last 256 records.
    send_ring_walk(id, ring, total, 8192, from, false, count, [&](std::string &t, const DmaCdromHistoryRecord &r,
                                                                  const char *sep) {
        // Only the starting frame is tested. A transfer that began in frame 99 and ended in 100 is
        // left out by frame_lo 100.
        if (!frame_in(r.frame_start, lo, hi)) return false;
        // The moved words are worked out by the DMA model from the record, beside the requested
        // count, so a transfer that stopped early can be recognised. The casts to s32 print a
        // stored 0xFFFFFFFF as -1 instead of 4294967295.
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                           "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                           "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                           "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                           "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                           "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
                           "\"completed\":%u,\"first_words\":[",
                           sep, static_cast<unsigned long long>(r.seq), r.frame_start, r.frame_end,
                           r.addr_start, r.addr_end, r.words, dma_cdrom_history_moved_words(&r),
                           r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.istat_start, r.istat_end, r.func,
                           r.store_pc, r.cd_lba, static_cast<s32>(r.cd_data_size), static_cast<s32>(r.cd_pos_start),
                           static_cast<s32>(r.cd_pos_end), r.cd_mode, r.cd_avail_start, r.cd_avail_end, r.outcome);
        // The two lists carry their own counts, each cut at 16 by word_list; a count of 0 leaves
        // that list empty.
        word_list(t, r.first_words, r.first_count);
        t += "],\"last_words\":[";
        word_list(t, r.last_words, r.last_count);
        t += "]}";
        return true;
    });
}

}  // extern "C"
