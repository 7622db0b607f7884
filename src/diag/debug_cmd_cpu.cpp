// Debug commands for the frame counter, the frame fingerprint ring, the one-frame recording,
// the guest registers and guest RAM, and ping. Run on the emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/dispatch/fntrace.h"
#include "core/trace/crash_trace.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers.h"
#include "diag/debug_server.h"

namespace {

// These commands answer from state shared with the debug server: the frame counter, the
// fingerprint ring, the recording buffer and the CPU pointer. A recording is first armed for a
// frame, which empties the buffer, and is then paged out by the two dump commands, whose offsets
// count differently. Guest memory is read from the RAM image where possible and otherwise through
// the bus. The names in this table follow the kind stored in a recorded entry, and kind 3, mmior,
// is the one the reads dump picks out.
const char *rec_kind_name(u32 kind) {
    static const char *const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind <= 4 ? kNames[kind] : "?";
}

long clamp_long(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

extern "C" {

void handle_ping(int id, const char *) {
    u32 unique = 0;
    // Called just for the number of distinct targets; the table it returns is not needed here.
    crash_trace_unknown_unique(&unique);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u,"
        "\"segment_miss_total\":%llu}",
        id, static_cast<unsigned long long>(s_frame_count),
        static_cast<unsigned long long>(crash_trace_unknown_seq_get()), unique,
        static_cast<unsigned long long>(psx_segment_miss_total()));
}

void handle_frame(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<unsigned long long>(s_frame_count));
}

void handle_frame_fingerprint(int id, const char *line) {
    // Arming the reset is a request of its own: it sets the flag and returns without listing any
    // records.
    if (json_get_int(line, "reset_on_load", 0) != 0) {
        s_fp_reset_on_load = 1;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
        return;
    }
    const long count = clamp_long(json_get_int(line, "count", 1024), 1, DEBUG_FP_RING);
    const long frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const u64 total = s_fp_total;
    const u64 ring = DEBUG_FP_RING;
    const u32 available = static_cast<u32>(total < ring ? total : ring);
    std::string text;
    char head[160];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                  static_cast<unsigned long long>(total), available);
    text = head;
    long listed = 0;
    // Goes from the oldest record and stops after count matches, so a small count gives the oldest
    // matches. To see recent frames a client has to raise frame_lo.
    for (u32 i = 1; i <= available && listed < count; ++i) {
        // Until the ring has filled, records lie from slot 0 on; after that s_fp_head is the
        // oldest slot. With 3 records the slots are 0, 1, 2; with a full ring and head 10 the walk
        // starts at 10 and ends at 9.
        const u32 idx = total < ring ? i - 1 : (s_fp_head + i - 1) % DEBUG_FP_RING;
        const DebugFpRecord &r = s_fp_ring[idx];
        const s32 f = static_cast<s32>(r.frame);
        // Either bound may be left out, since a negative value switches it off, and both ends are
        // included. Frames are compared as signed 32-bit numbers.
        if ((frame_lo >= 0 && f < static_cast<s32>(frame_lo)) || (frame_hi >= 0 && f > static_cast<s32>(frame_hi))) continue;
        char e[400];
        std::snprintf(e, sizeof e,
                      "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                      "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                      listed ? "," : "", r.frame, static_cast<unsigned long long>(r.words[0]),
                      static_cast<unsigned long long>(r.words[1]), static_cast<unsigned long long>(r.words[2]),
                      static_cast<unsigned long long>(r.words[3]), static_cast<unsigned long long>(r.words[4]),
                      static_cast<unsigned long long>(r.words[5]), static_cast<unsigned long long>(r.words[6]),
                      static_cast<unsigned long long>(r.words[7]), static_cast<unsigned long long>(r.words[8]),
                      static_cast<unsigned long long>(r.cycle));
        text += e;
        ++listed;
    }
    text += "]}\n";
    debug_server_send_line(text.c_str());
}

void handle_record_frame(int id, const char *line) {
    // Must come before the counters are cleared, so that a refused frame number leaves the earlier
    // recording intact.
    if (debug_refuse_int_past(id, line, "frame")) return;
    const long frame = json_get_int(line, "frame", -1);
    s_rec_count = 0;
    s_rec_overflow = 0;
    // All negative values, and a missing frame, become -1. The earlier recording is dropped in
    // that case too, because the counters are already zero.
    s_rec_frame = frame < 0 ? -1 : frame;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          static_cast<long long>(s_rec_frame), static_cast<unsigned long long>(s_frame_count));
}

void handle_record_frame_dump(int id, const char *line) {
    long offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    const long count = clamp_long(json_get_int(line, "count", 1500), 1, 4000);
    const long kind = json_get_int(line, "kind", -1);
    char head[200];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                  id, static_cast<long long>(s_rec_frame), s_rec_count, s_rec_overflow,
                  static_cast<int>(offset));
    std::string text = head;
    long listed = 0;
    // offset is a position in the buffer, counted before the kind filter. The next page therefore
    // starts at the last i received plus one, not at offset plus count: if a filtered page ends
    // with i 4200, ask for 4201. The test on s_rec_buf gives an empty list when there is no
    // buffer.
    for (u64 i = static_cast<u64>(offset); s_rec_buf && i < s_rec_count && listed < count; ++i) {
        const DebugRecEntry &e = s_rec_buf[i];
        if (kind >= 0 && e.kind != static_cast<u32>(kind)) continue;
        char t[200];
        std::snprintf(t, sizeof t,
                      "%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"cyc\":%llu}",
                      listed ? "," : "", static_cast<int>(i), rec_kind_name(e.kind), e.addr, e.value, e.pc, e.ra,
                      static_cast<unsigned long long>(e.cycle));
        text += t;
        ++listed;
    }
    text += "]}\n";
    debug_server_send_line(text.c_str());
}

void handle_record_reads_dump(int id, const char *line) {
    long offset = json_get_int(line, "offset", 0);
    if (offset < 1) offset = 0;
    const long count = clamp_long(json_get_int(line, "count", 1500), 1, 4000);
    char head[160];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                  static_cast<long long>(s_rec_frame), s_rec_count, static_cast<int>(offset));
    std::string text = head;
    long seen = 0, listed = 0;
    for (u32 i = 0; s_rec_buf && i < s_rec_count && listed < count; ++i) {
        const DebugRecEntry &e = s_rec_buf[i];
        if (e.kind != 3) continue;
        // Here offset counts MMIO reads, not buffer positions. With reads at 4, 9 and 12 and an
        // offset of 2, the first one listed is i 12, so the next page starts at offset plus the
        // number of entries received. The scan starts from the front of the buffer for each page.
        if (seen++ < offset) continue;
        char t[128];
        std::snprintf(t, sizeof t, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                      listed ? "," : "", i, e.addr, e.value, e.pc);
        text += t;
        ++listed;
    }
    text += "]}\n";
    debug_server_send_line(text.c_str());
}

void handle_get_registers(int id, const char *) {
    if (!s_cpu) {
        send_error(id, "no cpu");
        return;
    }
    // Large enough for the whole reply: the 32 registers take at most 13 characters apiece, 416 in
    // all. n is the running write position and relies on nothing being cut, because snprintf
    // returns the length it wanted, not the length it wrote.
    char text[4096];
    int n = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id,
                          static_cast<unsigned long long>(s_frame_count));
    for (int i = 0; i < 32; ++i)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s\"0x%08X\"", i ? "," : "", s_cpu->gpr[i]);
    // COP0 registers 12, 13 and 14 are the status, cause and exception return address. The
    // interrupt registers come from the bus side, not from the CPU state.
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                  "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                  "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  s_cpu->hi, s_cpu->lo, s_cpu->cop0[12], s_cpu->cop0[13], s_cpu->cop0[14], i_stat, i_mask, s_cpu->pc);
    debug_server_send_line(text);
}

void handle_read_ram(int id, const char *line) {
    u32 addr = 0;
    if (json_get_hex(line, "addr", &addr) != DEBUG_WORD_OK) {
        send_error(id, "missing addr");
        return;
    }
    long len = json_get_int(line, "len", 1);
    // Zero and negative lengths read one byte, as a missing len does.
    if (len < 2) len = 1;
    // Limits a reply to one RAM image, with 2 MiB assumed while the size is still 0.
    const long ram = static_cast<long>(g_psx_ram_size ? g_psx_ram_size : 0x200000u);
    if (len > ram) len = ram;
    char head[96];
    // The length is needed for the exact reservation below: the head, two digits per byte, and two
    // characters for the closing quote and brace.
    const int head_len = std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"",
                                       id, addr, static_cast<int>(len));
    // Written in place into the reply: a 4 MiB line needs no buffer of its own.
    char *out = debug_reply_space(static_cast<size_t>(head_len) + 2 * static_cast<size_t>(len) + 2);
    if (!out) return send_error(id, "alloc failed");
    std::memcpy(out, head, static_cast<size_t>(head_len));
    out += head_len;
    static const char kDigits[] = "0123456789abcdef";
    // Drops the top three address bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
    // Addresses from PSX_KSEG2_BASE up would fold onto RAM in the same way, which is why the
    // direct path also tests addr itself.
    const u32 phys = addr & 0x1FFFFFFFu;
    // Main RAM has no side effects on read: it is copied straight from the image (mirrors
    // folded as the bus folds them). Everything else goes through the bus byte by byte.
    const bool plain_ram = g_psx_ram && addr < PSX_KSEG2_BASE && phys < PSX_RAM_HOST_BYTES &&
                           phys + static_cast<u32>(len) <= PSX_RAM_HOST_BYTES;
    for (long i = 0; i < len; ++i) {
        // The mask is applied to each byte, so a range that crosses the end of a mirror continues
        // at the start of the image.
        const u32 b = plain_ram ? g_psx_ram[(phys + static_cast<u32>(i)) & g_psx_ram_mask]
                                : psx_read_byte(addr + static_cast<u32>(i)) & 0xFFu;
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 15];
    }
    // Fills the last two reserved bytes. The text is already in the reply, so there is no send
    // call here and no terminating zero.
    out[0] = '"';
    out[1] = '}';
}

void handle_write_ram(int id, const char *line) {
    // Past 32 bits neither is the number asked: 0xFFFFFFFF would write elsewhere, or 0xFF.
    u32 addr = 0, val = 0;
    if (json_get_hex(line, "addr", &addr) != DEBUG_WORD_OK) {
        send_error(id, "missing addr");
        return;
    }
    // Both arguments are checked before the write, so a request with a bad value leaves guest
    // memory unchanged.
    if (json_get_hex(line, "val", &val) != DEBUG_WORD_OK) {
        send_error(id, "missing val");
        return;
    }
    // Writes one byte and drops the higher bits of the value: 0x1FF stores 0xFF.
    psx_host_write_byte(addr, val & 0xFFu);
    send_ok(id);
}

}  // extern "C"
