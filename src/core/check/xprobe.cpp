// The cross-probe exists to catch the onset of unbounded native/interpreted nesting (each
// crossing costs host stack), so its notes are cheap appends into fixed rings and its halt
// fires once, at the first frame that crosses an armed threshold.
#include "core/check/xprobe.h"

#include <cstdlib>
#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/scheduler.h"
#include "core/debug_hooks.h"
#include "core/time/cycles.h"
#include "core/trace/fatal.h"
#include "util/json_out.h"
#include "util/number_reader.h"
#include "platform/env.h"
#include "platform/thread.h"

namespace {

// Notes calls to watched guest addresses and reports on them. Each note adds to the running counts
// of its frame and appends a record to the detail ring; the first note of another frame files
// those counts in the summary ring. Both rings are addressed by a sequence number that only grows,
// taken modulo the ring size, so a reader goes from the oldest sequence still held up to the
// newest. Separate from this, a single-record instruction log is overwritten by each instruction
// or marker logged.
constexpr u32 kAddrMask = 0x1FFFFFFFu;
constexpr u32 kA954 = 0x8001A954u;
constexpr u32 kNoFrame = 0xFFFFFFFFu;

u8 s_xprobe_tripped = 0;
u32 s_xprobe_watch[PSX_XPROBE_WATCH_MAX] = {};
int s_xprobe_watch_n = 0;
// Set by an explicit watch list as well as by the first lookup, so the environment's list cannot
// replace one that was set before it was read.
u8 s_xprobe_watch_env_done = 0;
u8 s_xprobe_env_thresholds_done = 0;

// Counts for the frame in s_xf_frame only; the first note of another frame starts them again.
u32 s_xf_frame = kNoFrame;
u32 s_xf_crossings = 0;
u32 s_xf_a954 = 0;
u32 s_xf_depth_max = 0;
u32 s_xf_stk_max_kb = 0;
u64 s_xf_cyc_start = 0;
// Unlike the counts above, these two keep the first nesting seen in the whole run: neither a new
// frame nor re-arming clears them.
u32 s_xf_first_depth_frame = kNoFrame;
u64 s_xf_first_depth_cycle = 0;

// The count goes back to 0 first, so a new text replaces the old list, and a null or empty text
// leaves nothing watched. Addresses read before the text stops being numeric are kept, and those
// beyond the table's 32 places are dropped.
void parse_watch_list(const char *text) {
    s_xprobe_watch_n = 0;
    if (!text) return;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
        if (*p == '\0') return;
        const NumRead<u32> v = num_read<u32>(p, kNumCUnsigned);
        if (!v.is_number()) return;  // not a number: the list ends here
        // A number past 32 bits is no address: it is passed over, not stored as its low bits.
        if (v.ok() && s_xprobe_watch_n < static_cast<int>(PSX_XPROBE_WATCH_MAX))
            s_xprobe_watch[s_xprobe_watch_n++] = v.value & kAddrMask;
        // Moves past the number even when it was not stored; otherwise the loop would read the
        // same digits again.
        p += v.used;
    }
}

// Copies the running counts without clearing them; a caller that starts a new frame must reset
// them itself.
void push_summary() {
    XprobeSummary &s = g_xsum[g_xsum_seq % PSX_XPROBE_SUMMARY_RING];
    // A state load or the self-check's reload can put guest time back behind the frame's first
    // crossing; the span is then unknown and reads 0 rather than wrapping.
    const u64 span = psx_cycle_count > s_xf_cyc_start ? psx_cycle_count - s_xf_cyc_start : 0;
    s = XprobeSummary{s_xf_frame, s_xf_crossings, s_xf_a954, s_xf_depth_max, s_xf_stk_max_kb, span};
    ++g_xsum_seq;
}

// Measures from the stack's upper bound down to a local variable, which stands in for the stack
// pointer: 300,000 bytes in use give 292. It gives 0 when the bounds are unknown, and the
// host-stack threshold then cannot trip.
u32 host_stack_kb() {
    uintptr_t low = 0, base = 0;
    if (!platform_thread_stack_bounds(&low, &base)) return 0;
    char here = 0;
    const uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
    return base > sp ? static_cast<u32>((base - sp) >> 10) : 0u;
}

// An unset or empty variable leaves the slot as it is, so a value armed earlier survives.
void env_threshold(const char *name, s32 *slot) {
    const char *v = platform_env_get(name);
    // Held within 32 bits: 4294967301 is the largest threshold, not 5.
    if (v && *v) *slot = num_saturate<s32>(v, kNumCDec, 0);
}

// The transfer kinds by op number. A resume (RES) is recorded only in the watched list; the
// detail list names the first six and shows anything else as "?".
constexpr const char *kOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
constexpr u8 kWatchedOps = 7, kDetailOps = 6;
// kinds must not exceed the number of names in the table, since it is the only bound on the index.
const char *op_name(u8 op, u8 kinds) { return op < kinds ? kOpNames[op] : "?"; }

}  // namespace

extern "C" {
s32 g_xprobe_frame_trip = 0;
s32 g_xprobe_stk_kb = 0;
s32 g_xprobe_warmup = 0;
XprobeSummary g_xsum[PSX_XPROBE_SUMMARY_RING] = {};
u64 g_xsum_seq = 0;
XprobeDetail g_xdet[PSX_XPROBE_DETAIL_RING] = {};
u64 g_xdet_seq = 0;
DirtyRamInsnLog g_dirty_ram_insn_log = {};
u64 g_dirty_ram_insn_log_seq = 0;

// Clearing the latch lets the halt fire once more; the rings and the frame's counts are kept.
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
    s_xprobe_tripped = 0;
}

void dirty_ram_xprobe_watch_set(const char *text) {
    s_xprobe_watch_env_done = 1;
    parse_watch_list(text);
}

// The address comes back as stored, with its top three bits cleared: 0x8001A954 reads as
// 0x0001A954.
int dirty_ram_xprobe_watch_get(int i, u32 *address) {
    if (i < 0 || i >= s_xprobe_watch_n) return 0;
    if (address) *address = s_xprobe_watch[i];
    return 1;
}

int dirty_ram_xprobe_watch_count(void) { return s_xprobe_watch_n; }

int g_xprobe_watch(u32 address) {
    if (!s_xprobe_watch_env_done) {
        s_xprobe_watch_env_done = 1;
        parse_watch_list(platform_env_get("PSX_XPROBE_WATCH"));
    }
    // Both sides are masked, so one entry matches the same physical address through each of its
    // segment mirrors, such as 0x8001A954 and 0xA001A954.
    const u32 a = address & kAddrMask;
    for (int i = 0; i < s_xprobe_watch_n; ++i)
        if (s_xprobe_watch[i] == a) return 1;
    return 0;
}

// Counts notes rather than calls: a call noted both before and after the dispatcher adds two
// crossings. The record is stored before the thresholds are tested, so the note that trips the
// halt is already in the ring.
int dirty_ram_xprobe_call_note(CPUState *ctx, u32 target, u32 return_address, u32 site) {
    if (!g_xprobe_watch(target)) return 0;
    const u32 f = static_cast<u32>(s_frame_count);
    if (f == s_xf_frame) {
        ++s_xf_crossings;
    } else {
        // A frame is filed only when a watched call arrives in a different one, so frames without
        // such calls leave no summary.
        if (s_xf_frame != kNoFrame) push_summary();
        s_xf_frame = f;
        s_xf_crossings = 1;
        s_xf_a954 = 0;
        s_xf_depth_max = 0;
        s_xf_stk_max_kb = 0;
        s_xf_cyc_start = psx_cycle_count;
        // This depth is shared with RAM code dispatch. Nesting is counted afresh per frame, so the
        // first note of a frame records depth 0.
        g_mixed_depth = 0;
    }
    if (target == kA954) ++s_xf_a954;
    const s32 depth = g_mixed_depth;
    if (depth > 0 && static_cast<u32>(depth) > s_xf_depth_max) s_xf_depth_max = static_cast<u32>(depth);
    if (depth > 0 && s_xf_first_depth_frame == kNoFrame) {
        s_xf_first_depth_frame = f;
        s_xf_first_depth_cycle = psx_cycle_count;
    }
    const u32 stk = host_stack_kb();
    if (stk > s_xf_stk_max_kb) s_xf_stk_max_kb = stk;

    XprobeDetail &d = g_xdet[g_xdet_seq % PSX_XPROBE_DETAIL_RING];
    d.frame = f;
    d.cycle = psx_cycle_count;
    d.src = return_address;
    d.tgt = target;
    d.ds = ctx ? ctx->gpr[site == 0 ? 4 : 2] : 0;
    d.sp = ctx ? ctx->gpr[29] : 0;
    d.ra = ctx ? ctx->gpr[31] : 0;
    d.stk_kb = stk;
    d.istat = i_stat;
    d.imask = i_mask;
    // The field holds 16 bits: a negative depth is stored as 0 and 70,000 as 65,535, not as its
    // low bits.
    d.depth = static_cast<u16>(depth < 0 ? 0 : (depth > 0xFFFF ? 0xFFFF : depth));
    // The watched report accepts this op without looking at the list, so these records still show
    // after the list has changed.
    d.op = 6;
    d.site = static_cast<u8>(site == 0 ? 20 : 21);
    ++g_xdet_seq;

    if (!s_xprobe_env_thresholds_done) {
        s_xprobe_env_thresholds_done = 1;
        env_threshold("PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip);
        env_threshold("PSX_XPROBE_STK_KB", &g_xprobe_stk_kb);
        env_threshold("PSX_XPROBE_WARMUP", &g_xprobe_warmup);
    }
    // Both limits must be exceeded, not just reached: a frame trip of 100 fires on the 101st note
    // of a frame. The latch is set before the halt so that later notes cannot raise it again.
    if (!s_xprobe_tripped && f >= static_cast<u32>(g_xprobe_warmup) &&
        ((g_xprobe_frame_trip > 0 && s_xf_crossings > static_cast<u32>(g_xprobe_frame_trip)) ||
         (g_xprobe_stk_kb > 0 && stk > static_cast<u32>(g_xprobe_stk_kb)))) {
        s_xprobe_tripped = 1;
        psx_fatal_halt(
            "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
            "threshold — see xprobe rings)");
    }
    // The value has no meaning for a watched target beyond "noted".
    return 1;
}

int dirty_ram_xprobe_json(char *buf, int size) {
    // Files the frame still being counted so that the report includes it. Its counts run on, so
    // the same frame can appear again later with higher numbers.
    if (s_xf_frame != kNoFrame) push_summary();
    PsxJsonOut o(buf, size);
    o.put("{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n"
          "    \"first_depth_frame\": %u, \"first_depth_cycle\": %llu,\n"
          "    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
          s_xprobe_tripped, s_xf_frame, g_mixed_depth, s_xf_first_depth_frame,
          static_cast<unsigned long long>(s_xf_first_depth_cycle), g_xprobe_frame_trip, g_xprobe_stk_kb,
          g_xprobe_warmup);

    // Closing text that must still fit after the entries of each list.
    static const char kWatchedEnd[] = "],\n";
    static const char kSummaryHead[] = "    \"summary\": [";
    static const char kDetailHead[] = "    \"detail\": [";
    static const char kReportEnd[] = "]\n  }";
    // Each reserve covers all the text still to come after its list, with one byte for the
    // terminator: 6 for the detail list, 24 for the summary and 43 for the watched list. A change
    // to the fixed text must keep this chain complete.
    const size_t keep_detail = sizeof kReportEnd;
    const size_t keep_summary = (sizeof kWatchedEnd - 1) + (sizeof kDetailHead - 1) + keep_detail;
    const size_t keep_watched = (sizeof kWatchedEnd - 1) + (sizeof kSummaryHead - 1) + keep_summary;

    o.put("    \"watched\": [");
    // Older records have been overwritten: after 20,000 notes the oldest one left is 3,616.
    const u64 det_oldest = g_xdet_seq > PSX_XPROBE_DETAIL_RING ? g_xdet_seq - PSX_XPROBE_DETAIL_RING : 0;
    const char *sep = "";
    for (u64 s = det_oldest; s < g_xdet_seq; ++s) {
        const XprobeDetail &d = g_xdet[s % PSX_XPROBE_DETAIL_RING];
        if (d.op != 6 && !g_xprobe_watch(d.tgt)) continue;
        if (!o.entry(240, keep_watched,
                     "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
                     "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u}",
                     sep, d.frame, static_cast<unsigned long long>(d.cycle), op_name(d.op, kWatchedOps), d.site, d.src,
                     d.tgt, d.ds, d.sp, d.ra, d.depth, d.stk_kb))
            break;
        sep = ",";
    }
    o.put("%s", kWatchedEnd);

    o.put("%s", kSummaryHead);
    const u64 sum_oldest = g_xsum_seq > PSX_XPROBE_SUMMARY_RING ? g_xsum_seq - PSX_XPROBE_SUMMARY_RING : 0;
    sep = "";
    for (u64 s = sum_oldest; s < g_xsum_seq; ++s) {
        const XprobeSummary &e = g_xsum[s % PSX_XPROBE_SUMMARY_RING];
        if (!o.entry(160, keep_summary, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", sep,
                     e.frame, e.crossings, e.a954, static_cast<int>(e.depth_max), e.stk_max_kb,
                     static_cast<unsigned long long>(e.cycles)))
            break;
        sep = ",";
    }
    o.put("%s", kWatchedEnd);

    // The detail window: the lead-in to the frame being counted, or the newest entries.
    u64 start = g_xdet_seq >= 24 ? g_xdet_seq - 24 : 0;
    // Walks back over the newest records that belong to the counted frame. With 1,000 records and
    // that frame starting at 950, the window opens at 926; with none of its records at the end, it
    // opens at 976.
    u64 frame_first = g_xdet_seq;
    while (frame_first > det_oldest && g_xdet[(frame_first - 1) % PSX_XPROBE_DETAIL_RING].frame == s_xf_frame)
        --frame_first;
    if (frame_first < g_xdet_seq) start = frame_first >= 24 ? frame_first - 24 : 0;
    if (start < det_oldest) start = det_oldest;
    o.put("%s", kDetailHead);
    sep = "";
    for (u64 s = start; s < g_xdet_seq; ++s) {
        const XprobeDetail &d = g_xdet[s % PSX_XPROBE_DETAIL_RING];
        if (!o.entry(240, keep_detail,
                     "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
                     "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u,\"ist\":\"0x%X\","
                     "\"imk\":\"0x%X\"}",
                     sep, d.frame, static_cast<unsigned long long>(d.cycle), op_name(d.op, kDetailOps), d.site, d.src,
                     d.tgt, d.ds, d.sp, d.ra, d.depth, d.stk_kb, d.istat, d.imask))
            break;
        sep = ",";
    }
    o.put("%s", kReportEnd);
    return o.length();
}

// Writes one member with a trailing comma, not a whole JSON object, so the caller must supply what
// surrounds it. The counter must not be null; a null name gives an empty key.
int site_json(char *buf, int size, const char *name, const SiteCounter *c) {
    PsxJsonOut o(buf, size);
    static const char kEnd[] = "]},\n";
    o.put("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name ? name : "",
          c->max_per_frame, c->frame, c->count);
    const u64 oldest = c->seq > 32 ? c->seq - 32 : 0;
    const char *sep = "";
    for (u64 s = oldest; s < c->seq; ++s) {
        const SiteCounterHistory &h = c->history[s % 32];
        if (!o.entry(96, sizeof kEnd, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", sep, h.frame, h.count,
                     static_cast<unsigned long long>(h.cycle)))
            break;
        sep = ",";
    }
    o.put("%s", kEnd);
    return o.length();
}

// Each part starts where the last one ended, over its terminator, and gets only the space left.
int dirty_ram_re954_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    int n = site_json(buf, size, "reentry_interp_8001A954", &g_site_interp);
    n += site_json(buf + n, size - n, "dispatch_8001A954", &g_site_dd954);
    n += site_json(buf + n, size - n, "dispatch_80046264", &g_site_dd264);
    return n;
}

// The subtraction wraps as unsigned: b = 0x100 gives a target of 0xC8.
void dirty_ram_log_marker(u32 a, u32 value, u32 b) {
    if (g_insn_log_frozen) return;
    g_dirty_ram_insn_log = DirtyRamInsnLog{};
    g_dirty_ram_insn_log.seq = ++g_dirty_ram_insn_log_seq;
    g_dirty_ram_insn_log.pc = a;
    g_dirty_ram_insn_log.insn = value;
    g_dirty_ram_insn_log.frame = static_cast<u32>(s_frame_count);
    g_dirty_ram_insn_log.target = b - 56;
}

// Call it after the instruction has run, because s0_after and the other registers are read here;
// s0_before and target must be taken beforehand.
void dirty_ram_log_insn(const CPUState *cpu, u32 pc, u32 insn, u32 next_pc, u32 target, u32 s0_before,
                        u32 transferred) {
    if (g_insn_log_frozen || !cpu) return;
    const u32 *r = cpu->gpr;
    DirtyRamInsnLog &l = g_dirty_ram_insn_log;
    l = DirtyRamInsnLog{};
    l.seq = ++g_dirty_ram_insn_log_seq;
    l.pc = pc;
    l.insn = insn;
    l.next_pc = next_pc;
    l.target = target;
    l.s0_before = s0_before;
    l.s0_after = r[16];
    l.sp = r[29];
    l.ra = r[31];
    l.v0 = r[2];
    l.v1 = r[3];
    l.a0 = r[4];
    l.a1 = r[5];
    l.a2 = r[6];
    l.a3 = r[7];
    l.t0 = r[8];
    l.t1 = r[9];
    l.t2 = r[10];
    l.at = r[1];
    l.k0 = r[26];
    l.k1 = r[27];
    u32 header = 0, tcb = 0;
    // Follows two pointers: the fixed kernel word gives the header, whose first word is the block.
    // If a step fails or the header is 0, the field keeps the 0 it was cleared to.
    if (psx_peek_word(PSX_KERNEL_THREAD_HEADER_PTR, &header) && header != 0 && psx_peek_word(header, &tcb))
        l.current_tcb = tcb;
    l.frame = static_cast<u32>(s_frame_count);
    l.transferred = transferred;
}

// Must run before the instruction does, since a load or JALR may overwrite its own base register.
// A branch gives its target whether or not it will be taken.
u32 dirty_ram_insn_target(const CPUState *cpu, u32 pc, u32 insn) {
    const u32 op = insn >> 26, rs = (insn >> 21) & 31u, rt = (insn >> 16) & 31u;
    // Sign-extended, so offsets can go backwards: a branch at 0x80010000 with 0xFFFF targets
    // 0x80010004 − 4, which is itself.
    const u32 imm = static_cast<u32>(static_cast<s32>(static_cast<s16>(insn & 0xFFFFu)));
    if (op >= 0x20u && op <= 0x3Eu) return cpu->gpr[rs] + imm;  // loads and stores (LWC2, SWC2 too)
    // The top four bits come from the delay slot's address: at 0x80010000 a field of 0x6A55 gives
    // 0x8001A954.
    if (op == 2u || op == 3u) return ((pc + 4u) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);  // J, JAL
    if (op >= 4u && op <= 7u) return pc + 4u + (imm << 2);  // BEQ, BNE, BLEZ, BGTZ
    // The mask lets through rt values 0, 1, 16 and 17.
    if (op == 1u && (rt & 0x0Eu) == 0u) return pc + 4u + (imm << 2);  // BLTZ, BGEZ and their -AL forms
    if (op == 0u && ((insn & 0x3Fu) == 8u || (insn & 0x3Fu) == 9u)) return cpu->gpr[rs];  // JR, JALR
    return 0;
}
}
