// Debug commands for the instruction watches of the execution core: the instruction-log gate
// and freeze, the freeze target and its snapshot, the s3 and ra watches and the call/return
// recorder. Each reply but the call/return dump ends with a newline of its own, so an empty
// line follows it.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/check/xprobe.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/insn_watch.h"
#include "core/dispatch/ram_dispatch.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_watch.h"

namespace {

// The mask keeps the low 29 bits, which drops the MIPS segment: 0x80010000 and 0xA0010000 both
// become 0x00010000.
constexpr u32 kPhysMask = 0x1FFFFFFFu;

// The index is the MIPS register number, so the order has to match the register arrays given to
// regs_object.
const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The "regs" object of a register snapshot.
std::string regs_object(const u32 gpr[32]) {
    std::string s = "{";
    for (int i = 0; i < 32; ++i) {
        // The longest entry is 19 characters, so it fits with room to spare; a much longer name
        // would be cut and break the JSON.
        char piece[32];
        std::snprintf(piece, sizeof piece, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
        s += piece;
    }
    return s + "}";
}

const char *flag(bool b) { return b ? "true" : "false"; }

// "disarm" as a number (non-zero disarms) or as the word true, which the replies tell clients
// to send.
bool disarm_requested(const char *line) {
    // The number form is tried first, and the word form has to be exactly true in lower case. An
    // absent key or a 0 does not disarm.
    if (json_get_int(line, "disarm", 0) != 0) return true;
    char word[8];
    return json_get_str(line, "disarm", word, sizeof word) && std::strcmp(word, "true") == 0;
}

// Equal bounds make an empty window. Resetting the sequence also empties the dump, as callret_dump
// takes its entry count from it.
void callret_disarm() {
    g_callret_lo = 0;
    g_callret_hi = 0;
    g_callret_seq = 0;
}

void callret_dump(int id) {
    // The sequence counts the records since the last arm or disarm and is also the next one's
    // number. Once it passes the ring size, only the newest PSX_CALLRET_RING records remain: at
    // ring size + 3 the dump starts with record 3. The reply's total still counts the overwritten
    // ones.
    const u64 total = g_callret_seq;
    const u64 ring = PSX_CALLRET_RING;
    const u64 n = total < ring ? total : ring;
    char head[200];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[",
                  id, flag(callret_armed()), g_callret_lo, g_callret_hi, static_cast<unsigned long long>(total));
    // The whole text is had at once (512 bytes a record and 512 more); when it cannot be, the
    // command answers "oom" from its table row.
    std::string text;
    text.reserve(static_cast<size_t>(n) * 512 + 512);
    text = head;
    // Records go out oldest first. The modulo maps a running number to its place in the ring, so
    // the walk carries on across the wrap.
    for (u64 seq = total - n; seq < total; ++seq) {
        const CallRetRecord &r = g_callret_ring[seq % PSX_CALLRET_RING];
        char e[640];
        std::snprintf(e, sizeof e,
                      "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                      "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                      "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
                      "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
                      seq == total - n ? "" : ",", static_cast<unsigned long long>(r.cycle), r.frame, r.call_pc, r.target,
                      r.outcome, r.sp, r.ra, r.s0, r.s3, r.ret_pc, r.ret_ra, r.ret_sp, r.ret_s0, r.ret_s3, r.ret_v0, r.bail,
                      r.rfe_escape_pending, r.exc_escape_reason, r.in_exception, r.static_hits, r.interps, r.exc_entries,
                      r.func_addr);
        text += e;
    }
    text += "]}";
    debug_server_send_line(text.c_str());
}

}  // namespace

extern "C" {

void handle_dirty_insn_gate(int id, const char *line) {
    // The present bounds are the starting values, so sending one key moves one end, and sending
    // neither sets the same gate again. The reply reads the globals back after the call.
    u32 lo = g_insn_gate_lo, hi = g_insn_gate_hi;
    json_get_hex(line, "lo", &lo);
    json_get_hex(line, "hi", &hi);
    insn_gate_set(lo, hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

void handle_insn_freeze(int id, const char *line) {
    // Neither key takes a number past 32 bits: held at its end it names another address or
    // count than the one asked.
    u32 addr = 0;
    const int addr_key = json_get_hex(line, "addr", &addr);
    if (addr_key == DEBUG_WORD_PAST) return debug_send_past_error(id, "addr");
    if (debug_refuse_int_past(id, line, "nth")) return;
    // The address is stored without its segment bits. Leaving addr out keeps the old one, but the
    // rest of the command still applies, so an empty command starts the same watch over with nth
    // 1.
    if (addr_key == DEBUG_WORD_OK) g_insn_freeze_addr = addr & kPhysMask;
    g_insn_freeze_nth = static_cast<u32>(json_get_int(line, "nth", 1));
    // Clearing the count and the frozen flag restarts the watch, so nth is counted from this
    // command on.
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void handle_insn_freeze_status(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}\n", id,
        g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
        static_cast<unsigned long long>(g_dirty_ram_insn_log_seq));
}

void handle_insn_freeze_target(int id, const char *line) {
    // Starting from the present target lets a command without the key re-arm the same one. Unlike
    // the freeze address, the target is stored without masking.
    u32 target = g_insn_freeze_on_target;
    if (json_get_hex(line, "target", &target) == DEBUG_WORD_PAST) return debug_send_past_error(id, "target");
    g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    // Marking the snapshot invalid does not wipe its registers, so a client has to check "valid"
    // before using what handle_insn_freeze_snapshot returns.
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

void handle_s3_smear_watch(int id, const char *line) {
    u32 lo = 0;
    // Without lo the command reports the watch and changes nothing. With lo but no hi, hi stays 0,
    // the window is empty and the reply says it is not armed.
    if (json_get_hex(line, "lo", &lo)) {
        u32 hi = 0, excl = 0;
        json_get_hex(line, "hi", &hi);
        // The one address excluded: past 32 bits it would exclude 0xFFFFFFFF instead.
        if (json_get_hex(line, "excl", &excl) == DEBUG_WORD_PAST) return debug_send_past_error(id, "excl");
        g_s3_smear_lo = lo;
        g_s3_smear_hi = hi;
        g_s3_smear_excl = excl;
        g_s3_smear_valid = 0;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
        "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
        "\"frame\":%u}\n",
        id, flag(g_s3_smear_lo < g_s3_smear_hi), g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl, g_s3_smear_valid,
        g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

void handle_callret_watch(int id, const char *line) {
    // The cases are told apart in order: disarm wins over other keys, no lo asks for the dump, lo
    // with hi arms, a lone non-zero lo is an error, and a lone lo of 0 disarms.
    if (disarm_requested(line)) {
        callret_disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
        return;
    }
    u32 lo = 0, hi = 0;
    if (!json_get_hex(line, "lo", &lo)) {
        callret_dump(id);
        return;
    }
    if (json_get_hex(line, "hi", &hi)) {
        g_callret_lo = lo;
        g_callret_hi = hi;
        // Restarting the sequence keeps records from an earlier window out of the next dump.
        g_callret_seq = 0;
        // The window is stored even when it is empty. The command still answers ok, with the note
        // telling the client that nothing is being recorded.
        const bool armed = callret_armed() != 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                              flag(armed), armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
        return;
    }
    // A non-zero lo by itself is refused without touching the window, so the reply shows the
    // bounds still in force and not the ones sent.
    if (lo != 0) {
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
            "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n",
            id, flag(callret_armed()), g_callret_lo, g_callret_hi);
        return;
    }
    callret_disarm();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed (legacy "
        "lo=0 spelling; prefer disarm=true)\"}\n",
        id);
}

void handle_insn_freeze_snapshot(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\",\"target\":\"0x%08X\","
        "\"regs\":%s}\n",
        id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_insn_freeze_on_target,
        regs_object(g_freeze_snap_gpr).c_str());
}

void handle_ra_load_watch(int id, const char *line) {
    u32 value = 0;
    const int value_key = json_get_hex(line, "value", &value);
    if (value_key == DEBUG_WORD_PAST) return debug_send_past_error(id, "value");
    // An absent value makes this a plain status query. A new value drops the old capture by its
    // valid flag; the other capture fields keep their contents and are still printed.
    if (value_key == DEBUG_WORD_OK) {
        g_ra_load_watch = value;
        g_ra_load_snap_valid = 0;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
        "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":%s}\n",
        id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
        g_ra_load_snap_srcaddr, regs_object(g_ra_load_snap_gpr).c_str());
}

}  // extern "C"
