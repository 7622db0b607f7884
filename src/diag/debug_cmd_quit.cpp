// Debug commands: quit, the dispatch-miss reports and the function entry/exit trace. The
// function rings are allocated by the server's start, but nothing fills them yet, so those
// commands answer with their empty forms.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/run_end.h"
#include "core/trace/crash_trace.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers.h"
#include "diag/debug_server_start.h"
#include "diag/run_report.h"
#include "host/host_frontend.h"
#include "platform/env.h"

namespace {

// Both rings use this count for allocation and clearing. With the usual alignment a slot is 32
// bytes (one 64-bit and six 32-bit fields), so each ring spans 8 MiB. handle_fn_stats writes the
// same 262144 as literal text in its reply, so a change here must be made there as well.
constexpr u32 kFnRing = 262144;
struct FnTraceSlot {
    u64 seq;
    u32 target, ra, sp, a0, a1, frame;
};
// calloc: untouched pages cost nothing until a record is written.
FnTraceSlot *s_fn_entry = nullptr;
FnTraceSlot *s_fn_exit = nullptr;
// The bounds start at the whole address range while the active flag is off, so the range alone
// does not say whether a filter was asked for; handle_fn_stats reports all three.
u32 s_fn_trace_filter_lo = 0;
u32 s_fn_trace_filter_hi = 0xFFFFFFFFu;
int s_fn_trace_active = 0;

const char *miss_kind(u32 kind) { return psx_segment_miss_kind_name(kind); }

// The dump keys shared by fn_entry_dump and fn_exit_dump; returns the count before clamping.
long fn_dump_parse(const char *line, u64 *seq_lo, u64 *seq_hi, u32 *addr_lo, u32 *addr_hi, long *count) {
    *seq_lo = 0;
    *seq_hi = 0;
    // The outputs are given their defaults before the keys are read, so a request without them
    // leaves a range that covers every address.
    json_get_auto(line, "seq_lo", seq_lo);
    json_get_auto(line, "seq_hi", seq_hi);
    *addr_lo = 0;
    *addr_hi = 0xFFFFFFFFu;
    json_get_hex(line, "addr_lo", addr_lo);
    json_get_hex(line, "addr_hi", addr_hi);
    long c = json_get_int(line, "count", 256);
    // Zero and negative counts become 1 here, and the upper bound is applied only after the value
    // is saved. A count of 5000 thus stores 2048 and returns 5000, while -3 stores 1 and returns
    // 1.
    if (c < 2) c = 1;
    const long before = c;
    if (c > 2048) c = 2048;
    *count = c;
    return before;
}

void fn_dump(int id, const char *line, const FnTraceSlot *ring) {
    u64 seq_lo = 0, seq_hi = 0;
    u32 addr_lo = 0, addr_hi = 0;
    long count = 0;
    fn_dump_parse(line, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
    // A null ring means it was not created or its allocation failed. It is answered as an error,
    // so a client can tell it from a ring that exists and holds no entries.
    if (!ring) {
        send_error(id, "not initialized");
        return;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":%llu,\"seq_hi\":0,\"entries\":[],\"emitted\":0}", id,
        static_cast<unsigned long long>(seq_lo));
}

}  // namespace

extern "C" {

// Resets to the full, inactive range first, so each early return below leaves the filter off with
// nothing half set. With "16-32", lo is 16, the reading stops at the dash, and hi is read from the
// text after it.
void debug_server_fn_filter_from_env(void) {
    s_fn_trace_active = 0;
    s_fn_trace_filter_lo = 0;
    s_fn_trace_filter_hi = 0xFFFFFFFFu;
    const char *v = platform_env_get("PSX_FN_FILTER");
    if (!v || !*v) return;
    // Each bound a 32-bit word: one past 32 bits is the last address, not its low bits.
    const NumRead<u32> lo_read = num_read<u32>(v, kNumCUnsigned);
    const u32 lo = lo_read.value;
    const char *end = v + lo_read.used;
    while (*end == ' ' || *end == '\t') ++end;
    // strchr also finds the terminating zero of its set, so at the end of the text it returns
    // non-null. The separate test of *end is what rejects a lone number with no second bound.
    if (!std::strchr(",-:;", *end) || !*end) return;
    const u32 hi = debug_read_word(end + 1, 0);
    // Equal bounds are refused too, so "16-16" leaves the filter off just as "32-16" does. The
    // three statics are written only once both bounds have passed.
    if (hi <= lo) return;
    s_fn_trace_filter_lo = lo;
    s_fn_trace_filter_hi = hi;
    s_fn_trace_active = 1;
}

void debug_server_function_rings_create(void) {
    // Each ring is tested on its own, so a second call keeps the rings that exist and tries again
    // only for one whose allocation failed. Nothing in this code frees them.
    if (!s_fn_entry) s_fn_entry = static_cast<FnTraceSlot *>(std::calloc(kFnRing, sizeof(FnTraceSlot)));
    if (!s_fn_exit) s_fn_exit = static_cast<FnTraceSlot *>(std::calloc(kFnRing, sizeof(FnTraceSlot)));
}

void handle_quit(int id, const char *) {
    // The reply has to be queued before the shutdown below, since this handler ends the process
    // and has no later point at which to answer.
    send_ok(id);
    psx_crash_trace_set_exit_origin("tcp_quit");
    // The registered shutdown (the runtime's ordered one) stops the server as its last step,
    // which hands this reply to the client before the I/O thread ends. The host's end follows,
    // as at every end of a run: the render and present threads are joined and the watchdog
    // stopped before the exit destroys what they wait on or read.
    debug_server_run_registered_shutdown();
    host_frontend_shutdown();
    psx_run_exit(0);
}

// Gathers three separate sources in one reply: the static hit counter, the unknown-dispatch log of
// the crash trace, and the segment-miss log. The two miss families have their own totals and
// unique counts and are not added together.
void handle_dispatch_stats(int id, const char *) {
    u32 unique = 0;
    crash_trace_unknown_unique(&unique);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,\"segment_miss_total\":%llu,"
        "\"segment_miss_unique\":%u}",
        id, static_cast<unsigned long long>(g_dispatch_static_hits),
        static_cast<unsigned long long>(crash_trace_unknown_seq_get()), static_cast<int>(unique),
        static_cast<unsigned long long>(psx_segment_miss_total()), psx_segment_miss_unique());
}

// A positive "tail" lists single records; zero, a negative number or no key gives the summary
// grouped by address. Both branches open exactly one array, which the shared ending closes.
void handle_segment_misses(int id, const char *line) {
    const long tail = json_get_int(line, "tail", 0);
    const u64 total = psx_segment_miss_total();
    // The text stops growing near 512 KiB, where a fixed buffer of that size would end.
    constexpr size_t kSummaryStop = 524176, kEntriesStop = 524128;
    std::string text;
    char head[128];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id,
                  static_cast<unsigned long long>(total), psx_segment_miss_unique());
    text = head;
    if (tail <= 0) {
        // The static arrays keep 4000 bytes off the stack and are overwritten by each call, so
        // this handler must not run on two threads at once. The 200 passed to the summary call has
        // to match their length.
        static u32 pcs[200], homes[200], kinds[200];
        static u64 counts[200];
        const u32 n = psx_segment_miss_summary(pcs, homes, counts, kinds, 200);
        text += "\"summary\":[";
        // The size is tested before an entry is added, so the text can pass the limit by one entry
        // but never ends in the middle of one.
        for (u32 i = 0; i < n && text.size() < kSummaryStop; ++i) {
            char e[160];
            std::snprintf(e, sizeof e, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}",
                          i ? "," : "", pcs[i], homes[i], static_cast<unsigned long long>(counts[i]), miss_kind(kinds[i]));
            text += e;
        }
    } else {
        // The request is held to what was recorded and then to 4096. With 10000 misses and a tail
        // of 5000, n is 4096 and the walk covers 5904 to 9999; with 3 misses and a tail of 10 it
        // covers 0 to 2. Clamping to total also keeps total - n from wrapping below zero.
        u64 n = static_cast<u64>(tail);
        if (n > total) n = total;
        if (n > 4096) n = 4096;
        char t[48];
        std::snprintf(t, sizeof t, "\"tail\":%d,\"entries\":[", static_cast<int>(n));
        text += t;
        for (u64 s = total - n; s < total && text.size() < kEntriesStop; ++s) {
            const PSXSegmentMissRecord r = psx_segment_miss_get(static_cast<u32>(s));
            char e[224];
            std::snprintf(e, sizeof e,
                          "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"frame\":%u,\"kind\":\"%s\"}",
                          s > total - n ? "," : "", static_cast<unsigned long long>(r.seq), r.target, r.home, r.ra, r.sp,
                          r.frame, miss_kind(r.kind));
            text += e;
        }
    }
    text += "]}\n";
    debug_server_send_line(text.c_str());
}

void handle_dispatch_check(int id, const char *line) {
    u32 addr = 0;
    if (json_get_auto32(line, "addr", &addr) == DEBUG_WORD_PAST) return debug_send_past_error(id, "addr");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}\n", id, addr,
                          addr == 0 ? "true" : "false");
}

void handle_dispatch_tail(int id, const char *line) {
    json_get_int(line, "count", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}\n");
}

void handle_card_mgr_trace(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
}

void handle_card_mgr_clear(int id, const char *) { send_ok(id); }

void handle_fn_filter(int id, const char *line) {
    json_get_hex(line, "lo", &s_fn_trace_filter_lo);
    json_get_hex(line, "hi", &s_fn_trace_filter_hi);
    s_fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}\n", id,
                          s_fn_trace_filter_lo, s_fn_trace_filter_hi);
}

void handle_fn_disable(int id, const char *) {
    // Only the flag changes. The bounds stay as they were and handle_fn_stats goes on showing
    // them.
    s_fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void handle_fn_clear(int id, const char *) {
    // The rings are zeroed in place and stay allocated, and the filter is untouched. A ring that
    // was never created is skipped, and the command still answers ok.
    if (s_fn_entry) std::memset(s_fn_entry, 0, kFnRing * sizeof(FnTraceSlot));
    if (s_fn_exit) std::memset(s_fn_exit, 0, kFnRing * sizeof(FnTraceSlot));
    send_ok(id);
}

void handle_fn_stats(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
        "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":0,\"direct_no_cpu\":0,"
        "\"direct_filtered\":0}\n",
        id, s_fn_trace_filter_lo, s_fn_trace_filter_hi, s_fn_trace_active);
}

void handle_fn_entry_dump(int id, const char *line) { fn_dump(id, line, s_fn_entry); }

void handle_fn_entry_tail(int id, const char *line) {
    json_get_int(line, "count", 64);
    if (!s_fn_entry) {
        send_error(id, "not initialized");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}", id);
}

void handle_fn_exit_dump(int id, const char *line) { fn_dump(id, line, s_fn_exit); }

}  // extern "C"
