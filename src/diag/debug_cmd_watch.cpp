// Debug commands for the byte watchpoints, the write-trace range table and the write-trace,
// boot, all-writes, transition and call-focus rings, and the CD-ROM read-timing ring. Nothing
// in this system evaluates the watchpoints or records into those rings, so their dumps list
// nothing and their statistics count zero; the timing ring is the CD-ROM controller's own.
#include <cstdio>

#include "cdrom/cdrom_diag.h"
#include "core/bus/bus.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_watch.h"
#include "diag/debug_watch_state.h"
#include "diag/debug_server_start.h"

namespace {

// Keeps the low 29 bits of an address, so 0x80010000 and 0xA0010000 both become 0x00010000. The
// write-trace ranges are stored in this form; watchpoint addresses are not masked.
constexpr u32 kPhysMask = 0x1FFFFFFFu;

// Keys read and then left unused by an empty ring's dump are not read at all: they change
// nothing in the reply.
bool ring_or_error(int id, int ring, const char *error) {
    if (debug_trace_ring_exists(ring)) return true;
    // The error reply goes out here, so a caller that gets false must return without sending
    // another.
    send_error(id, error);
    return false;
}

// Unlike the dumps, a reset does not test that the ring exists: the reply is ok either way.
void reset_ring(int id, int ring) {
    debug_trace_ring_zero(ring);
    send_ok(id);
}

// The text lands inside a quoted JSON string, hence the escaping. The caller's buffer has to
// outlive the formatting of the reply.
const char *env_error_text(char *buf, size_t size) { return debug_json_escape(g_wtrace_env_error, buf, size); }

}  // namespace

extern "C" {

// Returns 1 with both bounds parsed, or 0 once the error reply has been sent, after which the
// caller must just return. The bounds come back unmasked; both callers apply kPhysMask themselves.
int debug_read_lo_hi(int id, const char *line, u32 *lo, u32 *hi) {
    // A bound past 32 bits is none of the range's addresses: held at 0xFFFFFFFF it would arm
    // another range than the one asked.
    if (json_get_hex(line, "lo", lo) != DEBUG_WORD_OK) {
        send_error(id, "missing lo");
        return 0;
    }
    if (json_get_hex(line, "hi", hi) != DEBUG_WORD_OK) {
        send_error(id, "missing hi");
        return 0;
    }
    return 1;
}

// Takes the first free slot: with 0 and 2 in use, the new watchpoint gets 1. There is no search
// for the same address, so arming it twice uses two slots.
void handle_watch(int id, const char *line) {
    u32 addr = 0;
    if (json_get_hex(line, "addr", &addr) != DEBUG_WORD_OK) {
        send_error(id, "missing addr");
        return;
    }
    for (u32 i = 0; i < DEBUG_WATCHPOINTS; ++i) {
        DebugWatchpoint &w = s_watchpoints[i];
        if (w.active) continue;
        w.addr = addr;
        // The byte now at the address becomes the slot's starting value, filled in before the slot
        // is marked active.
        w.value = static_cast<u8>(psx_read_byte(addr));
        w.active = 1;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    // The 8 is written out in the text, so it has to be changed together with DEBUG_WATCHPOINTS.
    send_error(id, "all watchpoint slots full (max 8)");
}

// The address must equal the armed one bit for bit, since neither is masked. Only the first match
// is released, so an address armed twice needs two calls.
void handle_unwatch(int id, const char *line) {
    u32 addr = 0;
    if (json_get_hex(line, "addr", &addr) != DEBUG_WORD_OK) {
        send_error(id, "missing addr");
        return;
    }
    for (DebugWatchpoint &w : s_watchpoints) {
        if (!w.active || w.addr != addr) continue;
        // Clearing the flag is enough to free the slot. The others stay where they are, so slot
        // numbers already handed out remain valid.
        w.active = 0;
        send_ok(id);
        return;
    }
    send_error(id, "watchpoint not found");
}

// The full-table test comes before parsing, so a full table is reported even when the bounds are
// missing too.
void handle_wtrace_arm(int id, const char *line) {
    if (s_wtrace_range_count >= DEBUG_WTRACE_RANGES) {
        send_error(id, "all write-trace range slots full (max 64)");
        return;
    }
    u32 lo = 0, hi = 0;
    if (!debug_read_lo_hi(id, line, &lo, &hi)) return;
    // The slot is claimed only after both bounds have parsed, so a rejected request leaves the
    // count alone. With three ranges armed, the new one gets slot 3 and the count becomes 4.
    const u32 slot = s_wtrace_range_count++;
    s_wtrace_ranges[slot] = DebugRange{lo & kPhysMask, hi & kPhysMask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_wtrace_ranges[slot].lo, s_wtrace_ranges[slot].hi);
}

void handle_wtrace_disarm(int id, const char *line) {
    // A missing slot key reads as -1 and is turned down with the other invalid numbers.
    const long slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= static_cast<long>(s_wtrace_range_count)) {
        send_error(id, "invalid slot");
        return;
    }
    // Closes the gap so that the live ranges stay in 0..count-1. With four ranges and slot 1
    // removed, 2 and 3 move to 1 and 2. Later ranges are thus renumbered, and a client must list
    // them again before disarming another by slot.
    for (u32 i = static_cast<u32>(slot); i + 1 < s_wtrace_range_count; ++i) s_wtrace_ranges[i] = s_wtrace_ranges[i + 1];
    --s_wtrace_range_count;
    send_ok(id);
}

void handle_wtrace_disarm_all(int id, const char *) {
    // The old entries stay in the array, but nothing past the count is listed, and the next arm
    // overwrites from slot 0.
    s_wtrace_range_count = 0;
    send_ok(id);
}

// Empties the ring only; the armed ranges stay.
void handle_wtrace_reset(int id, const char *) { reset_ring(id, DEBUG_RING_WTRACE); }

void handle_wtrace_ranges(int id, const char *) {
    // An entry takes at most 48 characters with its comma, so 64 of them need 3072 and fit beside
    // the short head. The size left is computed from n, which must therefore never pass the
    // buffer's size: a larger table needs a larger buffer.
    char text[4096];
    int n = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, s_wtrace_range_count);
    for (u32 i = 0; i < s_wtrace_range_count; ++i)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}",
                           i ? "," : "", i, s_wtrace_ranges[i].lo, s_wtrace_ranges[i].hi);
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "]}");
    debug_server_send_line(text);
}

void handle_wtrace_dump(int id, const char *line) {
    if (!ring_or_error(id, DEBUG_RING_WTRACE, "trace not initialized")) return;
    // The two bounds are only echoed in the reply; with a constant empty entry list they filter
    // nothing.
    u32 pc_lo = 0, pc_hi = 0xFFFFFFFFu;
    json_get_hex(line, "pc_lo", &pc_lo);
    json_get_hex(line, "pc_hi", &pc_hi);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[],"
        "\"emitted\":0}",
        id, pc_lo, pc_hi);
}

void handle_cdrom_timing_dump(int id, const char *line) {
    long tail = json_get_int(line, "tail", 1024);
    // Held to 1..4096: 0 or a negative number gives 1, and 9000 gives 4096.
    tail = tail < 2 ? 1 : tail > 4096 ? 4096 : tail;
    // A negative bound means no limit on that side, so either may be given alone. The filter works
    // within the tail, so fewer rows than asked can come back.
    const long lba_lo = json_get_int(line, "lba_lo", -1), lba_hi = json_get_int(line, "lba_hi", -1);
    const u64 total = cdrom_timing_total();
    // Taking the smaller of the two keeps total - n from wrapping below zero. A total of 5000 with
    // a tail of 1024 lists 3976 to 4999; a total of 10 lists 0 to 9.
    const u64 n = total < static_cast<u64>(tail) ? total : static_cast<u64>(tail);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
    bool first = true;
    for (u64 seq = total - n; seq < total; ++seq) {
        CdromTimingRecord r{};
        // A sequence number whose record cannot be had is skipped. Since any row may drop out, the
        // comma depends on a flag and not on the loop position.
        if (!cdrom_timing_record(seq, &r)) continue;
        if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
        // Some keys differ from their fields: due is scheduled, buffer is actual, irq_arm is armed
        // and intc is exposed. The flag bits run from bit 0 for data to bit 5 for intc_seen, so
        // flags of 5 give data 1 and pended 1.
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
            "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
            first ? "" : ",", static_cast<unsigned long long>(r.seq), r.lba, r.frame,
            static_cast<unsigned long long>(r.scheduled), static_cast<unsigned long long>(r.actual),
            static_cast<unsigned long long>(r.armed), static_cast<unsigned long long>(r.exposed), r.flags & 1u,
            (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u, (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
        first = false;
    }
    debug_server_send_line("]}");
    debug_server_send_line("");
}

void handle_wtrace_stats(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%u,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%u}", id,
        debug_trace_ring_capacity(DEBUG_RING_WTRACE), s_wtrace_range_count);
}

void handle_wtrace_boot_dump(int id, const char *) {
    if (!ring_or_error(id, DEBUG_RING_WTRACE_BOOT, "boot trace not initialized")) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_wtrace_boot_summary(int id, const char *) {
    if (!ring_or_error(id, DEBUG_RING_WTRACE_BOOT, "boot trace not initialized")) return;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}", id);
}

// The range count here is the boot ring's own, apart from the table that handle_wtrace_arm fills.
// The env values are the same ones the transition statistics report.
void handle_wtrace_boot_stats(int id, const char *) {
    char err[200];
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":%u,\"newest_seq\":0,\"ranges\":%u,\"full\":false,"
        "\"env_ranges\":%u,\"env_error\":\"%s\"}",
        id, debug_trace_ring_capacity(DEBUG_RING_WTRACE_BOOT), s_wtrace_boot_range_count, g_wtrace_env_ranges,
        env_error_text(err, sizeof err));
}

void handle_wtrace_boot_clear(int id, const char *) { reset_ring(id, DEBUG_RING_WTRACE_BOOT); }

void handle_wtrace_all_dump(int id, const char *) {
    if (!ring_or_error(id, DEBUG_RING_WTRACE_ALL, "wtrace_all not initialized")) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

// Answers without testing that the ring exists, where the dump would send an error.
void handle_wtrace_all_stats(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%u,\"oldest_seq\":0,\"newest_seq\":0}", id,
                          debug_trace_ring_capacity(DEBUG_RING_WTRACE_ALL));
}

void handle_wtrace_all_reset(int id, const char *) { reset_ring(id, DEBUG_RING_WTRACE_ALL); }

void handle_wtrace_trans_dump(int id, const char *) {
    if (!ring_or_error(id, DEBUG_RING_WTRACE_TRANS, "wtrace_trans not initialized")) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_wtrace_trans_stats(int id, const char *) {
    char err[200];
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%u,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%u,"
        "\"env_ranges\":%u,\"env_error\":\"%s\"}",
        id, debug_trace_ring_capacity(DEBUG_RING_WTRACE_TRANS), s_wtrace_trans_range_count, g_wtrace_env_ranges,
        env_error_text(err, sizeof err));
}

void handle_wtrace_trans_reset(int id, const char *) { reset_ring(id, DEBUG_RING_WTRACE_TRANS); }

void handle_call_focus_dump(int id, const char *) {
    if (!ring_or_error(id, DEBUG_RING_CALL_FOCUS, "call_focus not initialized")) return;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
        "\"emitted\":0}",
        id);
}

void handle_call_focus_stats(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%u,\"oldest_seq\":0,\"newest_seq\":0}", id,
                          debug_trace_ring_capacity(DEBUG_RING_CALL_FOCUS));
}

void handle_call_focus_reset(int id, const char *) { reset_ring(id, DEBUG_RING_CALL_FOCUS); }

// Replaces the whole table with one range: slot 0 is overwritten and the count drops to 1, so
// ranges armed earlier are gone.
void handle_wtrace_range(int id, const char *line) {
    u32 lo = 0, hi = 0;
    if (!debug_read_lo_hi(id, line, &lo, &hi)) return;
    lo &= kPhysMask;
    hi &= kPhysMask;
    s_wtrace_ranges[0] = DebugRange{lo, hi};
    // Equal bounds clear the table. They are compared after masking, so 0x80001000 and 0x00001000
    // count as equal. A range with equal bounds can be stored only through handle_wtrace_arm.
    s_wtrace_range_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

}  // extern "C"
