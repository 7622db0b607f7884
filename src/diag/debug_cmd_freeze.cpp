// Debug commands for finding out why the game stopped making progress: the freeze counters of
// the execution core, the SIO and the interrupt path in one reply, the small trace rings the
// core and the devices keep, the cycle watch, the PC probe, and the MMIO write and read traces
// (which nothing records into). Run on the emulation thread, which writes those rings.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/check/precise_slices.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "devices/dma/dma.h"
#include "devices/sio/sio_diag.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_watch.h"
#include "diag/debug_server.h"
#include "diag/debug_watch_state.h"

namespace {

// Drops the top three address bits, which select the MIPS segment, so the cached and uncached
// views of one location become one physical address: 0x80010000 and 0xA0010000 both give
// 0x00010000.
constexpr u32 kPhysMask = 0x1FFFFFFFu;

using ull = unsigned long long;

// Appends printf-formatted text to a reply under construction.
void add(std::string &s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string &s, const char *format, ...) {
    // One call can add at most 1023 characters, so a longer record has to be spread over several
    // calls, as handle_irqctx_ring does.
    char piece[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, not what it stored. A result
    // past the buffer is therefore cut to the 1023 characters really present, and a negative one
    // (a format error) adds nothing.
    if (n > 0) s.append(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
}

// The ring commands pass their count through here before casting it to u64, where -1 would turn
// into a huge number and 0 would leave an empty window.
long at_least_one(long v) { return v < 1 ? 1 : v; }
// A positive count cut to a ring's size.
size_t capped(long count, u32 ring) { return static_cast<u64>(count) < ring ? static_cast<size_t>(count) : ring; }
long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// The window of the newest n of total records (oldest first): the first sequence number.
u64 window_start(u64 total, u64 n, u64 ring) {
    // Limits the window to what was recorded and then to what the ring still holds, since older
    // slots have been overwritten. With total 100, n 32 and ring 32 the result is 68, so the
    // caller walks 68 to 99; with total 10 it is 0. As m cannot exceed total, the subtraction does
    // not wrap.
    u64 m = n < total ? n : total;
    if (m > ring) m = ring;
    return total - m;
}

// Both bounds are inclusive, and a negative one is no bound: lo 100 with hi -1 accepts frame 100
// and later ones.
bool in_frames(u32 frame, long lo, long hi) {
    return !(lo >= 0 && static_cast<long>(frame) < lo) && !(hi >= 0 && static_cast<long>(frame) > hi);
}

// Answers for a trace that nothing records into: the reply is a well-formed empty list if the ring
// exists, and the caller's error text if it does not.
void empty_trace_dump(int id, int ring, const char *error) {
    if (!debug_trace_ring_exists(ring)) {
        send_error(id, error);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

}  // namespace

extern "C" {

// Builds one snapshot from three kinds of source: the two diagnostic getters, which fill locals,
// the global counters, and a few single-value calls. It only reads state, so it can be repeated
// while a freeze lasts, and comparing two replies shows which counters still move.
void handle_freeze_check(int id, const char *line) {
    // The window is clamped and echoed back in the reply; no other field depends on it.
    const long window = clamp(json_get_int(line, "window", 256), 1, 65536);
    u64 checks = 0, entries = 0, reentry = 0;
    u32 dispatches = 0, in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &entries, &reentry);
    u32 sio_pending = 0, card_active = 0;
    s32 sio_countdown = 0;
    u16 sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    std::string s;
    s.reserve(8192);
    add(s, "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\"", id, g_debug_current_func_addr,
        g_debug_last_store_pc);
    // The ull casts here and below match %llu on platforms where a 64-bit integer is an unsigned
    // long, a different type to a variadic call even at the same size.
    add(s, ",\"total_checks\":%llu,\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d", ull(checks),
        dispatches, static_cast<int>(in_exc), static_cast<int>(cooldown));
    add(s, ",\"exception_entries\":%llu,\"exception_reentry_blocks\":%llu", ull(entries), ull(reentry));
    add(s, ",\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d",
        static_cast<int>(sio_pending), sio_countdown, sio_stat, sio_ctrl, static_cast<int>(card_active));
    // i_stat holds the pending interrupt sources and i_mask the enabled ones, so the two have to
    // be read together: i_stat 0x4 with i_mask 0x1 means a source is waiting that is not enabled.
    add(s, ",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\"",
        i_stat, i_mask, g_async_rfe_resume_pc, g_dirty_safe_resume_pc);
    add(s, ",\"async_rfe_set\":%llu,\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\"",
        ull(g_async_rfe_set_count), ull(g_async_rfe_fire_count), ull(g_sentinel_reach_dirty), ull(g_sentinel_reach_traps),
        g_sentinel_reach_async);
    add(s, ",\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu",
        ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts), ull(g_dirty_ram_guard_yields));
    add(s, ",\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\"",
        ull(g_slice_fired), ull(g_slice_irq_taken), g_slice_last_block, g_slice_last_first_pc);
    add(s, ",\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\"",
        g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat, g_slice_last_imask);
    add(s, ",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":0", g_slice_last_sr,
        g_slice_entry_deliverable);
    // With two null pointers sio_get_irq_ring is called just for the total it returns. The trace
    // sequence number is cut to its low 32 bits.
    add(s, ",\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,\"tx_writes\":%d",
        sio_get_irq_ring(nullptr, nullptr), static_cast<u32>(sio_trace_seq), static_cast<int>(sio_get_mc_max_state()),
        static_cast<int>(sio_get_mc_abort_count()), static_cast<int>(sio_get_mc_read_done()),
        static_cast<int>(sio_get_tx_writes()));
    // The cycle and frame counts come from the running machine, while paused, step_count, run_to
    // and client_connected are constants in the format text. Clients that parse the reply still
    // find these keys.
    add(s, ",\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,\"client_connected\":0",
        ull(psx_get_cycle_count()), ull(s_frame_count));
    add(s, ",\"window\":%ld,\"recent_func_min\":\"0x00000000\",\"recent_func_max\":\"0x00000000\",\"recent_total\":0", window);
    add(s, ",\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u", ull(g_pczero_count),
        g_pczero_addr, g_pczero_ra, g_pczero_in_exc);
    add(s, ",\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\"", g_pczero_async_rfe, g_pczero_dirty_safe);
    add(s, ",\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[]}",
        ull(g_nestgate_depth), ull(g_nestgate_rfepend), ull(g_nestgate_escreason), ull(g_nestgate_iec));
    debug_server_send_line(s.c_str());
}

void handle_d44_ring(int id, const char *) {
    const u64 total = g_d44_seq;
    std::string s;
    add(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    bool first = true;
    // A record's text is at most about 200 characters, so 32 of them come to some 6500 and the
    // 7936 limit does not shorten the list. The slot is the sequence number modulo 32: record 100
    // lies in slot 4.
    for (u64 seq = window_start(total, 32, 32); seq < total && s.size() < 7936; ++seq) {
        const PsxD44Record &r = g_d44_ring[seq % 32];
        add(s,
            "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"dma_depth\":%d,"
            "\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
            first ? "" : ",", ull(r.seq), r.frame, r.old_value, r.new_value, r.store_pc, static_cast<int>(r.dma_depth),
            static_cast<int>(r.dma_channel), r.dma_madr, r.dma_bcr);
        first = false;
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

void handle_irqctx_ring(int id, const char *line) {
    const long lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    // The upper limit keeps the window within the ring and also bounds the text budget computed
    // from count below.
    const long count = clamp(json_get_int(line, "count", 128), 1, PSX_IRQCTX_RING_SIZE);
    const u64 total = g_irqctx_seq;
    // A second limit beside the window: no new record is begun once the text has reached 480
    // characters per requested record, 61440 for the default 128. The walk goes from old to new,
    // so this limit ends the list on its newest side; emitted tells how many records were written.
    const size_t budget = static_cast<size_t>(count) * 480;
    std::string s;
    add(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (u64 seq = window_start(total, static_cast<u64>(count), PSX_IRQCTX_RING_SIZE); seq < total && s.size() < budget;
         ++seq) {
        const IrqCtxRecord &r = g_irqctx_ring[seq % PSX_IRQCTX_RING_SIZE];
        // The frame filter works inside the window of the newest count records and does not search
        // further back. To reach older frames a caller has to raise count as well. Skipped records
        // use none of the text budget.
        if (!in_frames(r.frame, lo, hi)) continue;
        add(s,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,\"dma_depth\":%d,"
            "\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\","
            "\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,",
            emitted ? "," : "", ull(r.seq), ull(r.cycle), r.frame, r.vblank, r.d44, r.cdrom_active, r.dma_depth, r.sr,
            r.istat, r.imask, r.take_pc, r.real_epc, r.exit_pc, r.exit_reason, r.same_thread, r.restored);
        // Second half of the same JSON object: the call above ends with a comma and leaves the
        // brace open, so the two must stay together and in this order.
        add(s,
            "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\","
            "\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,\"exit_cycle\":%llu}",
            r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved, r.ra_exit, r.ra_saved, r.redirects, r.entry_sp, r.pump_site,
            ull(r.exit_cycle));
        ++emitted;
    }
    add(s, "],\"emitted\":%d}", emitted);
    debug_server_send_line(s.c_str());
}

void handle_irq_exc_stats(int id, const char *) {
    // The names label the per-source arrays by index, so their order is part of the meaning. The
    // first eleven follow the bits of the PlayStation interrupt status register, from vblank at
    // bit 0 to lightpen at bit 10; sw comes after them.
    static const char *const kSources[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                             "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    std::string s;
    add(s, "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,\"src\":{",
        id, ull(psx_get_cycle_count()), ull(s_frame_count), ull(g_irq_deliver_count), ull(g_exc_exits_total),
        ull(g_exc_cycles_total));
    // For one source, cyc divided by n gives the mean cycles per delivery; n can be 0, so a client
    // has to test it first.
    for (int i = 0; i < 12; ++i)
        add(s, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i], ull(g_exc_src_deliveries[i]),
            ull(g_exc_src_cycles[i]));
    s += "}}";
    debug_server_send_line(s.c_str());
}

void handle_dma_hold_stats(int id, const char *) {
    DmaHoldStats st{};
    // Asks for the totals only; handle_dma_hold_ring calls the same function the other way round,
    // for the ring and its record count. st starts zeroed.
    dma_debug_get_gpu_hold(&st, nullptr);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
        "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
        id, ull(s_frame_count), ull(st.holds), ull(st.cycles), ull(st.host_us), ull(st.words), ull(st.steps),
        ull(st.exc_holds), ull(st.exc_cycles), ull(st.exc_host_us));
}

void handle_dma_hold_ring(int id, const char *line) {
    const long count = at_least_one(json_get_int(line, "count", 256));
    const long lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const DmaHoldRecord *ring = nullptr;
    const u64 total = dma_debug_get_gpu_hold(nullptr, &ring);
    // The floor of one on count matters here: a count of 0 would make 0 * 260 - 4 wrap to a huge
    // size. A count of 1 gives 256 characters, enough to get past the header and write one record,
    // which takes at most about 250.
    const size_t budget = capped(count, DMA_HOLD_RING_SIZE) * 260 - 4;
    std::string s;
    add(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    // The ring pointer is tested along with the range, so a null ring gives an empty list with its
    // total rather than a read through null.
    for (u64 seq = window_start(total, static_cast<u64>(count), DMA_HOLD_RING_SIZE); ring && seq < total && s.size() < budget;
         ++seq) {
        const DmaHoldRecord &r = ring[seq % DMA_HOLD_RING_SIZE];
        if (!in_frames(r.frame, lo, hi)) continue;
        add(s,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,\"host_us\":%u,"
            "\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
            emitted ? "," : "", ull(r.seq), ull(r.start_cycle), r.frame, r.cycles, r.words, r.steps, r.host_us, r.store_pc,
            r.madr2, r.in_exception, r.still_active);
        ++emitted;
    }
    add(s, "],\"emitted\":%d}", emitted);
    debug_server_send_line(s.c_str());
}

void handle_sp_ring(int id, const char *line) {
    const long count = at_least_one(json_get_int(line, "count", 64));
    const u64 total = g_spdom_seq;
    // A record's text takes at most about 180 characters, so 200 apiece leaves room for the whole
    // window. New fields in the format below need a larger figure, or the newest records would be
    // left out.
    const size_t budget = capped(count, PSX_SPDOM_RECORDS) * 200;
    std::string s;
    add(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    bool first = true;
    for (u64 seq = window_start(total, static_cast<u64>(count), PSX_SPDOM_RECORDS); seq < total && s.size() < budget; ++seq) {
        const PSXSpdomRecord &r = g_spdom_ring[seq % PSX_SPDOM_RECORDS];
        add(s,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\","
            "\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
            first ? "" : ",", ull(r.seq), ull(r.cycle), r.frame, r.prev_sp, r.new_sp, r.target, r.ra, r.tcb);
        first = false;
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

void handle_disp_ring(int id, const char *line) {
    const long count = at_least_one(json_get_int(line, "count", 64));
    const u64 total = g_disp_tail_seq;
    // A record here takes at most 116 characters; 130 apiece plus 56 for the header covers the
    // window.
    const size_t budget = capped(count, PSX_DISP_TAIL_RECORDS) * 130 + 56;
    std::string s;
    add(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    bool first = true;
    for (u64 seq = window_start(total, static_cast<u64>(count), PSX_DISP_TAIL_RECORDS); seq < total && s.size() < budget;
         ++seq) {
        const PSXDispTailRecord &r = g_disp_tail[seq % PSX_DISP_TAIL_RECORDS];
        // The sequence number printed is the loop's own, unlike in the other rings, where it is
        // read from the record.
        add(s, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}", first ? "" : ",",
            ull(seq), ull(r.cycle), r.target, r.ra, r.sp);
        first = false;
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

void handle_cyc_watch(int id, const char *line) {
    u32 pc = 0, end = 0;
    // The watch's addresses are read up to 63 characters, a longer cut than other address keys.
    // Past 32 bits neither is the address asked.
    if (json_get_hex_sized(line, "pc", &pc, 64) != DEBUG_WORD_OK) {
        send_error(id, "cyc_watch requires pc");
        return;
    }
    if (json_get_hex_sized(line, "end", &end, 64) == DEBUG_WORD_PAST) return debug_send_past_error(id, "end");
    // A limit above the ring size would let hits overwrite one another, so the request is clamped
    // to what the ring can hold.
    const long n = clamp(json_get_int(line, "n", DEBUG_CYC_WATCH_DEFAULT_HITS), 1, DEBUG_CYC_WATCH_RING);
    // The last argument arms the watch, where handle_cyc_watch_clear passes 0. The reply below
    // prints the stored state, so it has to come after this call. If end was not given it is 0,
    // and region 0 then means a single address.
    debug_server_cyc_watch_reset(pc, end, static_cast<u32>(n), 1);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
        "\"region\":%d,\"max_hits\":%u}",
        id, s_cyc_watch_anchor, s_cyc_watch_anchor_phys, s_cyc_watch_end, s_cyc_watch_end_phys, end != 0 ? 1 : 0,
        s_cyc_watch_max_hits);
}

void handle_cyc_watch_dump(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
        "\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
        id, s_cyc_watch_anchor, s_cyc_watch_anchor_phys, s_cyc_watch_end, s_cyc_watch_end_phys, s_cyc_watch_end != 0 ? 1 : 0,
        s_cyc_watch_armed, s_cyc_watch_max_hits, s_cyc_watch_hits);
    // Passing the ring size as the wanted number asks for whatever is still held: the hits from 0
    // on while they fit, otherwise the newest ringful.
    const u64 start = window_start(s_cyc_watch_hits, DEBUG_CYC_WATCH_RING, DEBUG_CYC_WATCH_RING);
    for (u64 i = start; i < s_cyc_watch_hits; ++i) {
        const DebugCycWatchHit &h = s_cyc_watch_ring[i % DEBUG_CYC_WATCH_RING];
        // The first index need not be 0, so the comma depends on start and not on i being zero.
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i == start ? "" : ",", h.hit, h.phys,
                              ull(h.cycles));
    }
    debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char *) {
    // Zeroes both addresses and disarms the watch, but hands the current hit limit back so that it
    // survives the clear.
    debug_server_cyc_watch_reset(0, 0, s_cyc_watch_max_hits, 0);
    send_ok(id);
}

void handle_pc_probe_arm(int id, const char *line) {
    // The list whole; a PC past 32 bits is refused before anything changes (0xFFFFFFFF would
    // probe an address nobody asked for).
    std::string pcs;
    const DebugText listed = debug_request_text(line, "pcs", pcs);
    if (listed == DebugText::ok && pc_probe_list_past(pcs.c_str()) > 0)
        return send_error(id, "pcs: a PC lies outside the 32-bit range");
    // From here on the previous probe set is given up. The range check has to stay above this
    // line, because a request it refuses must leave the old set in place.
    pc_probe_clear();
    s_pc_probe_sample_max = static_cast<u32>(clamp(json_get_int(line, "n", 32), 1, 64));
    const long intro = json_get_int(line, "qx_intro", 0);
    // The two sources add up: the default set chosen by qx_intro goes in first, then the PCs
    // listed in the request.
    pc_probe_add_default_set(intro);
    if (listed == DebugText::ok) pc_probe_parse_list(pcs.c_str());
    // An empty table is refused before arming. Unlike the range error above, this one comes after
    // pc_probe_clear has run.
    if (s_pc_probe_n == 0) {
        send_error(id, "pc_probe_arm needs pcs=... and/or qx_intro=1..5");
        return;
    }
    // Arming comes last, once the table and the sample limit are both set.
    pc_probe_set_armed(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%u,\"sample_max\":%u,\"qx_intro\":%ld}", id,
                          s_pc_probe_n, s_pc_probe_sample_max, intro);
}

void handle_pc_probe_dump(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%u,\"sample_max\":%u,\"samples_n\":0,\"slots\":[", id,
                          s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max);
    // Gives the hit count and the values last seen for one PC per slot; the samples list that
    // follows is sent empty, in line with samples_n 0.
    for (u32 i = 0; i < s_pc_probe_n; ++i) {
        const DebugPcProbe &p = s_pc_probe[i];
        debug_server_send_fmt(
            "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\",\"last_fp\":\"0x%08X\","
            "\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\",\"last_ot_base\":\"0x%08X\","
            "\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
            i ? "," : "", p.pc, ull(p.count), p.t0_zero, p.t0_nonzero, p.last_t0, p.last_fp, p.last_v0, p.last_mode,
            p.last_depth, p.last_ot_base, p.last_ot_index, p.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char *) {
    pc_probe_clear();
    send_ok(id);
}

void handle_mmio_dump(int id, const char *) { empty_trace_dump(id, DEBUG_RING_MMIO_WRITE, "mmio trace not initialized"); }

void handle_mmio_clear(int id, const char *) {
    debug_trace_ring_zero(DEBUG_RING_MMIO_WRITE);
    send_ok(id);
}

void handle_capture_freeze(int id, const char *line) {
    if (debug_refuse_int_past(id, line, "frame")) return;
    const long frame = json_get_int(line, "frame", -1);
    // A missing or negative frame leaves the setting alone, so the command then only reports.
    // Frame 0 is stored and switches the freeze off, since the frozen test below requires a
    // nonzero value.
    if (frame >= 0) g_capture_freeze_frame = static_cast<u32>(frame);
    const u32 cur = static_cast<u32>(s_frame_count);
    // frozen becomes 1 as soon as the current frame reaches the chosen one: with freeze_frame 480
    // it is 1 at frame 480 or 500 and 0 at frame 479.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, cur, g_capture_freeze_frame != 0 && g_capture_freeze_frame <= cur ? 1 : 0);
}

void handle_rtrace_dump(int id, const char *) { empty_trace_dump(id, DEBUG_RING_MMIO_READ, "rtrace not initialized"); }

void handle_rtrace_clear(int id, const char *) {
    // Zeroes the ring's records only; the ranges set by handle_rtrace_arm and their count stay.
    debug_trace_ring_zero(DEBUG_RING_MMIO_READ);
    send_ok(id);
}

void handle_rtrace_arm(int id, const char *line) {
    // The table is checked for room first, because the slot taken below is written without a
    // further bounds test.
    if (s_mmio_rtrace_range_count >= DEBUG_RTRACE_RANGES) {
        send_error(id, "max ranges reached");
        return;
    }
    u32 lo = 0, hi = 0;
    if (!debug_read_lo_hi(id, line, &lo, &hi)) return;
    // The slot is claimed only after both bounds were read, so a refused request uses none. Slots
    // are handed out in order and the commands here do not give them back.
    const u32 slot = s_mmio_rtrace_range_count++;
    // Bounds are stored in physical form, and the reply shows that form: a lo of 0xBF801070 comes
    // back as 0x1F801070.
    s_mmio_rtrace_ranges[slot] = DebugRange{lo & kPhysMask, hi & kPhysMask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_mmio_rtrace_ranges[slot].lo, s_mmio_rtrace_ranges[slot].hi);
}

void handle_rtrace_ranges(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, s_mmio_rtrace_range_count);
    for (u32 i = 0; i < s_mmio_rtrace_range_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_mmio_rtrace_ranges[i].lo,
                              s_mmio_rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void handle_rtrace_stats(int id, const char *) {
    // The totals and sequence numbers are constant zeros because nothing records into this ring;
    // the capacity and the number of ranges are real values.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%u,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%u}", id,
        debug_trace_ring_capacity(DEBUG_RING_MMIO_READ), s_mmio_rtrace_range_count);
}

}  // extern "C"
