// Debug commands over how the guest uses the BIOS and the memory cards: calls to addresses
// without code, BIOS function calls, the guest's TTY output, the BIOS image in use, the BIOS
// call interception ring, card transactions, read summaries and data writes, SIO interrupt
// events, the BIOS event table in guest RAM, I_MASK writes and the card hand-off ring; and the
// fixed answers of the card and event-walk traces nothing records. Run on the emulation thread.
#include <cstring>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/trace/card_trace.h"
#include "core/trace/crash_trace.h"
#include "util/debug_text.h"
#include "devices/sio/sio_diag.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_devices.h"
#include "diag/debug_server.h"
#include "diag/debug_watch_state.h"

namespace {

// Handlers here take optional arguments from the request line, ask a recorder for its counters or
// ring, and answer with a JSON object that carries the request id. A reply is either built in a
// string and sent once, or streamed piece by piece through the debug server, so errors are sent
// before the object is opened. Ring dumps step back from the newest record and list oldest first,
// and their filters usually run inside that window, so fewer entries than asked can come back.
// kCallRing caps the tail of the unknown-dispatch and BIOS call dumps.
constexpr u64 kCallRing = 65536;

// Takes an offset into the RAM image, not a guest address, so segment bits have to be stripped by
// the caller. The result is also 0 when there is no image or the range check fails, so a zero does
// not prove that the guest holds one. The copy through memcpy allows unaligned offsets.
u32 ram_word(u32 addr) {
    if (!g_psx_ram || addr + 4 > g_psx_ram_size) return 0;
    u32 v;
    std::memcpy(&v, g_psx_ram + addr, 4);
    return v;
}

// The card transaction object: one line of its fields and its first bytes sent and received.
void emit_card_txn_json(const SioCardTxnRecord &r, bool live) {
    // Indexed by end_reason. The test against 6 below goes with these seven names; a reason added
    // without raising it would print as "unknown".
    static const char *const kReasons[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                           "abort_slot", "abort_bad_cmd", "abort_other"};
    // The object is streamed in parts: this call leaves the tx array open, and the later sends
    // close it, fill rx and close the object. Commas between transactions are up to the caller.
    debug_server_send_fmt(
        "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,\"start_byte_seq\":%u,"
        "\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\",\"end_reason\":\"%s\",\"terminal_state\":%u,"
        "\"live\":%s,\"tx\":[",
        r.txn_seq, r.slot, r.cmd, r.sector, r.bytes, r.acks, r.start_byte_seq, r.end_byte_seq, r.start_func, r.end_func,
        r.end_reason <= 6 ? kReasons[r.end_reason] : "unknown", r.terminal_state, live ? "true" : "false");
    // The bytes field counts the whole transaction while tx and rx keep no more than
    // SIO_TXN_KEEP_BYTES, so the arrays in the reply can be shorter than the bytes value beside
    // them. Without this limit a long transaction would read past the arrays.
    const unsigned n = r.bytes < static_cast<unsigned>(SIO_TXN_KEEP_BYTES) ? r.bytes : static_cast<unsigned>(SIO_TXN_KEEP_BYTES);
    for (unsigned i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", r.tx[i]);
    }
    debug_server_send_line("],\"rx\":[");
    for (unsigned i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", r.rx[i]);
    }
    debug_server_send_line("]}");
}

// Shared by the dump and the window command, so both give entries of the same shape. It writes no
// comma; the callers do that, since they know whether an entry came before. ctrl is cut to 16 bits
// to stay at four hex digits.
void sio_irq_entry(const SioIrqRecord &r) {
    debug_server_send_fmt(
        "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
        "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
        r.seq, r.src == 1 ? "card" : r.src == 2 ? "pad" : "unknown", r.slot, r.delay, r.byte_seq, r.mc_state,
        r.active_device, r.ctrl & 0xFFFFu, r.func, r.counter_7514, r.i_stat_before, r.i_stat_after);
}

}  // namespace

extern "C" {

// Works in two modes. A positive tail lists the newest records in order; otherwise the reply is a
// summary of targets ranked by how often they were hit.
void handle_unknown_dispatch_log(int id, const char *line) {
    const long tail = json_get_int(line, "tail", 0);
    const u64 total = crash_trace_unknown_seq_get();
    u32 unique = 0;
    const CrashTraceUniqueTarget *table = crash_trace_unknown_unique(&unique);
    std::string t;
    if (tail > 0) {
        // The tail is limited first by the ring and then by what was ever recorded, which keeps
        // total - n from going below zero. With a total of 10 and a tail of 3, sequences 7, 8 and
        // 9 are listed.
        u64 n = static_cast<u64>(tail) < kCallRing ? static_cast<u64>(tail) : kCallRing;
        if (total < n) n = total;
        debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"tail\":%llu,\"entries\":[", id,
                           static_cast<unsigned long long>(total), unique, static_cast<unsigned long long>(n));
        // The size is tested before an entry is added, and the limit is 256 bytes short of 2 MiB.
        // A reply that reaches it drops the newest entries but still gets its closing brackets
        // below.
        for (u64 s = total - n; s < total && t.size() <= 2096896; ++s) {
            // Zeroed first, so fields the getter leaves alone print as zeros. The sequence number
            // in the reply comes from s, not from the record.
            CrashTraceUnknownRecord r{};
            crash_trace_unknown_get(&r, s);
            debug_text_appendf(t,
                               "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                               "\"a1\":\"0x%08X\",\"frame\":%u}",
                               s == total - n ? "" : ",", static_cast<unsigned long long>(s), r.addr, r.phys, r.ra, r.a0,
                               r.a1, r.frame);
        }
    } else {
        debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"summary\":[", id,
                           static_cast<unsigned long long>(total), unique);
        // A working copy, because the ranking below strikes out a count once it is listed and the
        // recorder's table must stay as it is.
        std::vector<u64> counts(1024);
        for (u32 i = 0; i < 1024; ++i) counts[i] = table[i].count;
        // Picks the largest remaining count on each pass, for at most 200 targets; best == 1024
        // means nothing is left. The comparison is strict, so the lower slot wins a tie: counts 5,
        // 9, 9, 2 come out as slots 1, 2, 0, 3.
        for (int k = 0; k < 200 && t.size() <= 2097024; ++k) {
            u32 best = 1024;
            for (u32 i = 0; i < 1024; ++i)
                if (counts[i] && (best == 1024 || counts[i] > counts[best])) best = i;
            if (best == 1024) break;
            debug_text_appendf(t, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", k ? "," : "", table[best].phys,
                               static_cast<unsigned long long>(counts[best]));
            counts[best] = 0;
        }
        // Runs after the table has been read out, so the reply shows the counts from before the
        // rebuild. Listing with a tail does not trigger it.
        crash_trace_unknown_rebuild();
    }
    t += "]}\n";
    debug_server_send_line(t.c_str());
}

// A positive tail lists single calls from the ring; otherwise the reply gives call counts per
// function. The table and index filters work in both modes, alone or together.
void handle_bioscall_dump(int id, const char *line) {
    const long tail = json_get_int(line, "tail", 0);
    const long index = json_get_int(line, "index", -1);
    u32 table = 0;
    // Whether a table was given is kept apart from its value, so table 0 can be asked for. The
    // index uses -1 for "no filter" instead.
    const bool by_table = json_get_auto32(line, "table", &table) != 0;
    const auto pass = [&](u32 tb, u32 ix) { return (!by_table || tb == table) && (index < 0 || ix == static_cast<u32>(index)); };
    const u64 total = crash_trace_bioscall_seq_get();
    std::string t;
    if (tail > 0) {
        u64 n = static_cast<u64>(tail) < kCallRing ? static_cast<u64>(tail) : kCallRing;
        if (total < n) n = total;
        debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id,
                           static_cast<unsigned long long>(total), static_cast<unsigned long long>(n));
        // The loop position cannot tell whether a comma is due, because the filter may skip the
        // first records; this flag marks the first entry really written.
        bool first = true;
        // The filter runs inside the tail window and does not reach further back to make up the
        // number: a tail of 100 in which 3 calls match gives 3 entries.
        for (u64 s = total - n; s < total && t.size() <= 2096640; ++s) {
            CrashTraceBiosCallRecord r{};
            crash_trace_bioscall_get(&r, s);
            if (!pass(r.table, r.index)) continue;
            debug_text_appendf(t,
                               "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                               "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                               "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                               first ? "" : ",", static_cast<unsigned long long>(r.seq), r.table, r.index, r.func, r.a0,
                               r.a1, r.a2, r.a3, r.ra, r.current_func, r.in_exception, r.frame);
            first = false;
        }
    } else {
        u32 unique = 0;
        const CrashTraceUniqueCall *calls = crash_trace_bioscall_unique(&unique);
        debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"counts\":[", id,
                           static_cast<unsigned long long>(total), unique);
        bool first = true;
        // Goes through all 2048 slots and skips unused ones, whose count is 0. Entries come in
        // slot order, not ranked, and the unique value sent above is the recorder's own, before
        // the filter.
        for (u32 i = 0; i < 2048 && t.size() <= 2096896; ++i) {
            if (!calls[i].count || !pass(calls[i].table, calls[i].index)) continue;
            debug_text_appendf(t, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", calls[i].table,
                               calls[i].index, static_cast<unsigned long long>(calls[i].count));
            first = false;
        }
    }
    t += "]}\n";
    debug_server_send_line(t.c_str());
}

void handle_guest_tty_dump(int id, const char *line) {
    long tail = json_get_int(line, "tail", 4096);
    if (tail > 65536) tail = 65536;
    if (tail < 0) tail = 0;
    // The extra byte keeps the vector from being empty when tail is 0, so data() still points at
    // real storage for the hex step.
    std::vector<char> bytes(static_cast<size_t>(tail) + 1);
    u64 total = 0;
    // With a tail of 0 the snapshot is still called for its total, with no buffer, and the comma
    // expression then yields 0 bytes. The tail in the reply is the number of bytes obtained, not
    // the number asked for.
    const u32 got = tail > 0 ? psx_guest_tty_snapshot(bytes.data(), static_cast<u32>(tail), &total)
                             : (psx_guest_tty_snapshot(nullptr, 0, &total), 0u);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%u,\"hex\":\"", id,
                       static_cast<unsigned long long>(total), got);
    // Sent as hex because guest output may hold quotes, control codes or bytes that are not valid
    // text, which would break a plain JSON string.
    debug_text_hex(t, reinterpret_cast<const u8 *>(bytes.data()), got);
    t += "\"}\n";
    debug_server_send_line(t.c_str());
}

void handle_bios_info(int id, const char *) {
    const PSXBiosImage &b = psx_bios_image;
    char id_esc[256], sha_esc[160];
    // An absent id or hash is sent as an empty string, so the reply keeps the same fields
    // whichever image is described.
    debug_json_escape(b.image_id ? b.image_id : "", id_esc, sizeof id_esc);
    debug_json_escape(b.sha256 ? b.sha256 : "", sha_esc, sizeof sha_esc);
    // The match field compares this sum with the image_wordsum of the image description. Both are
    // printed so that a mismatch can be looked into; crc32 and sha256 are passed on without being
    // checked here.
    const u32 loaded = memory_get_bios_checksum();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%u,"
        "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\","
        "\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
        id, id_esc, sha_esc, b.crc32, b.size, b.bundled, b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off,
        b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded, b.image_wordsum == loaded ? 1 : 0);
}

void handle_hle_dump(int id, const char *line) {
    const long tail = json_get_int(line, "tail", 0);
    const long fn = json_get_int(line, "fn", -1), route = json_get_int(line, "route", -1);
    const u64 total = psx_hle_ring_seq();
    // Without a positive tail the answer is just the backend, the boot switches and the record
    // count. That also means since has no effect unless a positive tail comes with it.
    if (tail <= 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%llu}\n",
                              id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                              psx_bios_hle_boot_turbo_active(), static_cast<unsigned long long>(total));
        return;
    }
    constexpr u64 kRing = 16384;
    u64 n = static_cast<u64>(tail) < kRing ? static_cast<u64>(tail) : kRing;
    if (total < n) n = total;
    u64 start = total - n;
    const long since = json_get_int(line, "since", -1);
    // A since value replaces the start worked out from tail and is raised to the oldest record the
    // ring can still hold. With a total of 20000 and since 1000, the start becomes 20000 - 16384 =
    // 3616; the reply carries that start, so a client can see the gap. A since at or past the
    // total gives an empty list.
    if (since >= 0) {
        start = static_cast<u64>(since);
        const u64 oldest = total > kRing ? total - kRing : 0;
        if (start < oldest) start = oldest;
    }
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                       static_cast<unsigned long long>(total), static_cast<unsigned long long>(start));
    bool first = true, truncated = false;
    for (u64 s = start; s < total; ++s) {
        // The limit is 512 bytes short of 8 MiB. The truncated flag tells a list cut here from a
        // complete one, and a client can go on with since set to the last sequence it received
        // plus one.
        if (t.size() > 8388096) {
            truncated = true;
            break;
        }
        const PSXHleRingEntry *e = psx_hle_ring_entry(s);
        // A sequence without an entry is skipped, as are records that fail the fn or route filter;
        // a negative filter value lets everything through.
        if (!e || (fn >= 0 && e->fn != static_cast<u32>(fn)) || (route >= 0 && e->outcome != route)) continue;
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                           "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                           "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                           first ? "" : ",", static_cast<unsigned long long>(e->seq),
                           static_cast<unsigned long long>(e->first_cycle), static_cast<unsigned long long>(e->last_cycle),
                           e->vector, e->fn, e->a0, e->a1, e->a2, e->a3, e->ra, e->result, e->repeat, e->tcb,
                           e->in_exception, e->outcome);
        first = false;
    }
    debug_text_appendf(t, "],\"truncated\":%d}\n", truncated ? 1 : 0);
    debug_server_send_line(t.c_str());
}

void handle_card_trace_dump(int id, const char *line) {
    const long count = json_get_int(line, "count", 200);
    char b[32];
    // The conditional applies to the whole "or", so either bound sets the flag. The text read into
    // b is not used, just the fact that an argument was there.
    const int filtered = json_get_str(line, "addr_lo", b, sizeof b) || json_get_str(line, "addr_hi", b, sizeof b) ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, 0ull,
                          static_cast<int>(count > 65536 ? 65536 : count), filtered);
}

// Lists the newest closed transactions, oldest first, and then the one still in progress, if there
// is one.
void handle_card_txn_dump(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 16), SIO_TXN_RING);
    const long slot = json_get_int(line, "slot", -1);
    const SioCardTxnRecord *ring = nullptr;
    u32 next = 0;
    u8 open = 0;
    const u32 closed = sio_get_card_txns(&ring, &next, &open);
    const u32 n = closed < static_cast<u32>(count) ? closed : static_cast<u32>(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[",
                          id, closed, open ? "true" : "false", static_cast<int>(slot), static_cast<int>(n));
    int emitted = 0;
    for (u32 i = 0; ring && i < n; ++i) {
        // next - n is unsigned and can wrap below zero; the remainder still lands on the right
        // slot as long as SIO_TXN_RING is a power of two. Changing the ring to another size would
        // need the ring length added first, as the interrupt dump does.
        const SioCardTxnRecord &r = ring[(next - n + i) % SIO_TXN_RING];
        if (slot >= 0 && r.slot != slot) continue;
        if (emitted++) debug_server_send_line(",");
        emit_card_txn_json(r, false);
    }
    // The running transaction is not part of count but is part of emitted, so emitted can be one
    // higher than count. With a slot filter it can also be lower.
    const SioCardTxnRecord *live = sio_get_card_txn_live();
    if (live && (slot < 0 || live->slot == slot)) {
        if (emitted++) debug_server_send_line(",");
        emit_card_txn_json(*live, true);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_card_read_summary(int id, const char *) {
    const CardReadSummaryRecord *recs = nullptr;
    const u32 count = card_read_summary_get(&recs);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":32,\"entries\":[", id, count);
    // Records are read straight from index 0, with no ring arithmetic. The loop stops once the
    // text reaches 15872 bytes, so count may name more records than the list holds.
    for (u32 i = 0; recs && i < count && t.size() <= 15871; ++i) {
        const CardReadSummaryRecord &r = recs[i];
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                           "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                           "\"data_peek\":\"",
                           i ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                           r.slot, r.cmd, r.sector, r.checksum, r.data_idx, r.current_func, r.last_store_pc, r.dest_ram);
        // The format above leaves the data_peek string open; the 16 data bytes go in as hex, and
        // the next line closes both the string and the entry.
        debug_text_hex(t, r.data, 16, true);
        t += "\"}";
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_card_read_summary_reset(int id, const char *) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_card_data_writes(int id, const char *line) {
    // The limit of 4096 is the ring length used in the slot arithmetic below; the two have to
    // change together.
    const long count = debug_clamp_count(json_get_int(line, "count", 256), 4096);
    const CardDataWriteRecord *ring = nullptr;
    u64 total = 0;
    u32 head = 0;
    const u32 valid = card_data_writes_get(&ring, &total, &head);
    const u32 n = valid < static_cast<u32>(count) ? valid : static_cast<u32>(count);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[", id,
                       static_cast<unsigned long long>(total), valid, n);
    // Entries run from old to new, so when the size limit ends the list early it is the newest
    // writes that are left out, while count still gives the number selected.
    for (u32 i = 0; ring && i < n && t.size() < 65024; ++i) {
        // head is the slot after the newest record. Adding 4096 keeps the sum from going negative:
        // with head 2 and n 5 the slots are 4093, 4094, 4095, 0 and 1.
        const CardDataWriteRecord &r = ring[(head - n + i + 4096) % 4096];
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                           "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                           i ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                           r.addr, r.value, r.width, r.card_state, r.data_idx, r.slot, r.store_pc, r.current_func);
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_card_data_writes_reset(int id, const char *) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Selects by position in the ring, newest count records first and then the src filter. Unlike the
// window command it does not look at the undone mark, so records undone by a load can appear here.
// shown is the number before the filter and emitted the number after it.
void handle_sio_irq_dump(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 64), SIO_IRQ_RING);
    const long src = json_get_int(line, "src", -1);
    const SioIrqRecord *ring = nullptr;
    u32 next = 0;
    const u32 total = sio_get_irq_ring(&ring, &next);
    const u32 n = total < static_cast<u32>(count) ? total : static_cast<u32>(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total,
                          static_cast<int>(n), static_cast<int>(src));
    int emitted = 0;
    for (u32 i = 0; ring && i < n; ++i) {
        const SioIrqRecord &r = ring[(next - n + i + SIO_IRQ_RING) % SIO_IRQ_RING];
        if (src >= 0 && r.src != src) continue;
        if (emitted++) debug_server_send_line(",");
        sio_irq_entry(r);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_sio_irq_window(int id, const char *line) {
    // The byte sequence is required, and a negative one is treated as missing.
    const long bs = json_get_int(line, "byte_seq", -1);
    if (bs < 0) return send_error(id, "missing byte_seq");
    long before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    const long src = json_get_int(line, "src", -1);
    const SioIrqRecord *ring = nullptr;
    // The write position is not needed, because a record's slot follows from its sequence number:
    // sequence s lies in slot s % SIO_IRQ_RING.
    const u32 total = sio_get_irq_ring(&ring, nullptr);
    const u32 available = total < SIO_IRQ_RING ? total : SIO_IRQ_RING;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id, total,
        available, static_cast<int>(bs), static_cast<int>(src));
    // The lower end stops at 0 instead of wrapping, and the sums are done in 64 bits so that the
    // upper end cannot overflow. With the defaults, byte_seq 100 covers 92 to 116 and byte_seq 5
    // covers 0 to 21.
    const u64 lo = before < bs ? static_cast<u64>(bs - before) : 0;
    const u64 hi = static_cast<u64>(bs) + static_cast<u64>(after);
    int emitted = 0;
    // Goes over all sequences the ring can still hold, since records are ordered by their own
    // sequence and the byte range cannot be turned into slots.
    for (u64 s = total - available; ring && s < total; ++s) {
        const SioIrqRecord &r = ring[s % SIO_IRQ_RING];
        // A slot holds sequence s only when it was recorded (the rings may have been off), and
        // a byte sequence is the current timeline's only when no load undid it since.
        if (r.seq != static_cast<u32>(s) || r.undone) continue;
        // Both ends of the byte range count as inside.
        if (r.byte_seq < lo || r.byte_seq > hi || (src >= 0 && r.src != src)) continue;
        if (emitted++) debug_server_send_line(",");
        sio_irq_entry(r);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// Reads the table as it stands in guest RAM at the time of the command, along with a few current
// registers; no trace ring is involved.
void handle_evcb_snapshot(int id, const char *) {
    if (!debug_cpu_ptr) return send_error(id, "no cpu ptr");
    const CPUState &c = *debug_cpu_ptr;
    // RAM words 0x120 and 0x124 hold the address of the event table and its length in bytes.
    const u32 base = ram_word(0x120), size = ram_word(0x124);
    // Has its own bounds check because it is a single byte, while ram_word fetches four.
    const u32 flag_755a = g_psx_ram && g_psx_ram_size > 0x755A ? g_psx_ram[0x755A] : 0;
    // An entry takes 28 bytes and at most 32 are listed: a size of 27 gives none, 112 gives 4, and
    // 1000 would give 35 but is cut to 32. The cap also keeps a garbage size in RAM from producing
    // an endless reply.
    const u32 entries = size > 27 ? (size / 28 < 32 ? size / 28 : 32) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // Both sequence fields are sent as all ones and the tag is fixed, because this snapshot has no
    // recorded sequence. Registers 4, 5 and 2 are a0, a1 and v0.
    debug_server_send_fmt(
        "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"entry\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
        "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
        "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
        ~0ull, ~0ull, base, size, size / 28 < 32 ? size / 28 : 32, c.gpr[4], c.gpr[5], c.gpr[2], ram_word(0x7514),
        flag_755a, ram_word(0x75C0), static_cast<u32>(s_frame_count));
    // The base is a guest address, so the segment bits must go before it can serve as an offset
    // for ram_word: with 2 MiB of RAM, 0xA000E028 becomes 0xE028.
    const u32 at = base & g_psx_ram_mask & 0x7FFFFFu;
    for (u32 i = 0; i < entries; ++i) {
        const u32 a = at + 28 * i;
        if (i) debug_server_send_line(",");
        // Sends the first five words of the entry; the last eight of its 28 bytes are not shown.
        debug_server_send_fmt(
            "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
            i, ram_word(a), ram_word(a + 4), ram_word(a + 8), ram_word(a + 12), ram_word(a + 16));
    }
    debug_server_send_line("]}");
    debug_server_send_line("}\n");
}

void handle_evcb_walk_dump(int id, const char *) {
    // The walk ring comes with the server's start; nothing records into it.
    if (!debug_trace_ring_exists(DEBUG_RING_EVCB_WALK)) return send_error(id, "evcb ring not allocated");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,\"snapshots\":[",
                          id, 0ull, 0ull, 0ull, 0);
    debug_server_send_line("]}\n");
}

// Constant answer that keeps the reply's fields in place for clients. Unlike the walk dump it does
// not ask whether the ring exists.
void handle_evcb_walk_stats(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
        "\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
        id, 0ull, 0ull, 0ull, 0ull, 0, 4096, 32);
}

void handle_imask_trace(int id, const char *line) {
    const long count = json_get_int(line, "count", 64);
    const bool only_b7c = json_get_int(line, "only_b7c", 0) != 0;
    int next = 0, total = 0;
    const ImaskTraceRecord *ring = memory_get_imask_trace(&next, &total);
    // The order of these limits matters. A count of 0 or less is raised to 1, then cut to the ring
    // length, and the test on total comes last so that an empty trace gives 0 instead of a slot
    // that was never written.
    long n = total < count ? total : count;
    if (n < 1) n = 1;
    if (n > static_cast<long>(PSX_IMASK_TRACE_SIZE)) n = PSX_IMASK_TRACE_SIZE;
    if (total <= 0) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[",
                          id, static_cast<int>(memory_get_imask_bit7_set_count()),
                          static_cast<int>(memory_get_imask_bit7_clear_count()), total, static_cast<int>(n));
    int emitted = 0;
    for (long i = 0; ring && i < n; ++i) {
        const ImaskTraceRecord &r = ring[(next - n + i + PSX_IMASK_TRACE_SIZE) % PSX_IMASK_TRACE_SIZE];
        // Applied within the chosen window, so the count sent above can be higher than the number
        // of entries.
        if (only_b7c && !r.bit7_cleared) continue;
        if (emitted++) debug_server_send_line(",");
        debug_server_send_fmt(
            "{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,\"b7c\":%d,\"exc\":%d}",
            r.before, r.after, r.func, r.store_pc, r.width, r.bit7_set, r.bit7_cleared, r.in_exception);
    }
    debug_server_send_line("]}\n");
}

void handle_card_handoff(int id, const char *line) {
    const long count = json_get_int(line, "count", 64);
    u32 next = 0, total = 0;
    const SioCardHandoffRecord *ring = sio_get_card_handoff(&next, &total);
    // total keeps growing after the ring has wrapped, so the number of records still held is
    // capped at the ring length.
    const long held = total < SIO_HANDOFF_RING ? static_cast<long>(total) : static_cast<long>(SIO_HANDOFF_RING);
    // A count of 0 or less gives an empty list here, whereas the I_MASK trace still shows one
    // record.
    long n = count < held ? count : held;
    if (n < 0) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed(), static_cast<int>(total), static_cast<int>(n));
    // Indexed by kind; 0 and values above 5 both print as "?". A new kind needs a name here and a
    // higher bound in the test below.
    static const char *const kKinds[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    for (long i = 0; ring && i < n; ++i) {
        // The ring length comes first in the sum so that next - n does not drop below zero before
        // the remainder is taken.
        const SioCardHandoffRecord &r = ring[(SIO_HANDOFF_RING + next - n + i) % SIO_HANDOFF_RING];
        if (i) debug_server_send_line(",");
        debug_server_send_fmt(
            "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"ctrl\":\"0x%04X\","
            "\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
            r.kind <= 5 ? kKinds[r.kind] : "?", r.byte, r.imask, r.pc, r.func, r.ctrl & 0xFFFFu, r.stat & 0xFFFFu,
            r.card_state, static_cast<unsigned long long>(r.cyc));
    }
    debug_server_send_line("]}\n");
}

}  // extern "C"
