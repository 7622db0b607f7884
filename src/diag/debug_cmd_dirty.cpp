// Debug commands over the dirty-RAM interpreter (its counters, per-PC table and page bitmaps, the
// last unsupported instruction, its single-record logs of the last block entry, the last control
// transfer and the last logged instruction, on the wire or into a JSON file) and over the
// function trace (arming and the ring). Run on the emulation thread, the only writer of that
// state.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/check/xprobe.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/ram_dispatch.h"
#include "util/debug_text.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_devices.h"
#include "diag/debug_server.h"
#include "platform/file_output.h"

namespace {

// Reads an optional hex bound. v starts as the default, so the result is also the default if the
// key is reported present but nothing was stored.
u32 hex_or(const char *line, const char *key, u32 def) {
    u32 v = def;
    return json_get_hex(line, key, &v) ? v : def;
}

// Appends one named array to an object already begun; the leading comma means that it cannot be
// the first field. The words come one by one from the function passed in. The size is tested
// before each word, so once the reply has grown past the limit the array ends early without a
// marker, but it is still closed and the JSON stays valid.
void bitmap_list(std::string &t, const char *key, u32 (*word)(u32), u32 count) {
    debug_text_appendf(t, ",\"%s\":[", key);
    for (u32 i = 0; i < count && t.size() <= 65471; ++i) debug_text_appendf(t, "%s\"0x%08X\"", i ? "," : "", word(i));
    t += "]";
}

// The dump file: "[", the record when the log holds one, "]" and a newline. Answers the reply.
void dump_file(int id, const char *line, const char *def, bool insn) {
    std::string path, error;
    const DebugText got = debug_request_path(line, "path", 511, path, error);
    if (got == DebugText::invalid) {
        send_error(id, error.c_str());
        return;
    }
    // Only a request without the key takes the default name: an empty one names no file, and
    // fails to open as any other such name does.
    if (got == DebugText::absent) path = def;
    int entries = 0;
    std::string text = "[";
    // A sequence of 0 means that nothing has been logged yet. Neither branch is then taken and the
    // file holds just an empty array, with entries 0 in the reply.
    if (insn && g_dirty_ram_insn_log_seq) {
        const DirtyRamInsnLog &r = g_dirty_ram_insn_log;
        // The file's record is shorter than the one handle_dirty_insn_log sends: at, k0, k1 and
        // the task fields are not written. A field added to one is not added to the other by
        // itself.
        debug_text_appendf(text,
                           "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                           "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
                           "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                           "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
                           static_cast<unsigned long long>(r.seq), r.pc, r.insn, r.next_pc, r.target, r.s0_before,
                           r.s0_after, r.sp, r.ra, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.frame,
                           r.transferred);
        entries = 1;
    } else if (!insn && g_dirty_ram_block_log_seq) {
        const DirtyRamBlockLog &r = g_dirty_ram_block_log;
        debug_text_appendf(text,
                           "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                           "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                           "\"sp\":\"0x%08X\",\"frame\":%u}",
                           static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1,
                           r.t2, r.sp, r.frame);
        entries = 1;
    }
    text += "]\n";
    // Published whole: a file that could not be opened (a folder, a FIFO nobody reads) is a
    // failed open; one that opened but could not be written whole (a full disk) is a failed
    // write, and an earlier dump at the path is then as it was.
    PlatformWriteFailure failure;
    if (!platform_write_output(path, text, &failure)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id,
                              failure.opened ? "write failed" : "open failed");
        return;
    }
    // The path can come from the request, so it is escaped before it is placed in the reply. The
    // temporary that owns the escaped text lives until the end of this call, which keeps c_str()
    // valid.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, debug_json_text(path).c_str(),
                          entries);
}

}  // namespace

extern "C" {

void handle_dirty_ram_stats(int id, const char *line) {
    u32 lo = 0, hi = 0xFFFFFFFFu;
    // The bounds are brought to physical addresses, as the table's keys are below, so 0x80010000
    // and 0xA0010000 both become 0x00010000. Masking happens only for a key that was given: the
    // default hi stays at 0xFFFFFFFF, above any masked PC.
    if (json_get_hex(line, "lo", &lo)) lo &= 0x1FFFFFFFu;
    if (json_get_hex(line, "hi", &hi)) hi &= 0x1FFFFFFFu;
    long skip = json_get_int(line, "skip", 0);
    // A negative skip would become a huge number in the cast to u64 below and hide the whole
    // table.
    if (skip < 0) skip = 0;
    std::string t;
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
                       "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                       id, static_cast<unsigned long long>(g_dirty_ram_blocks_run),
                       static_cast<unsigned long long>(g_dirty_ram_insns_run),
                       static_cast<unsigned long long>(g_dirty_ram_aborts),
                       static_cast<unsigned long long>(g_dirty_ram_guard_yields),
                       static_cast<unsigned long long>(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
    u64 matching = 0, emitted = 0;
    for (u32 i = 0; i < PSX_DIRTY_PC_TABLE_ENTRIES; ++i) {
        const DirtyRamPcEntry &e = g_dirty_ram_pc_table[i];
        const u32 pc = e.key & 0x1FFFFFFFu;
        // Unused slots have key 0, and entries without a hit are left out too. The range includes
        // lo and excludes hi.
        if (!e.key || !e.entries || pc < lo || pc >= hi) continue;
        // The count goes up before either test can skip the entry, so per_pc_matching covers the
        // whole table even after the size limit stops the output. The text never shrinks, so the
        // emitted entries are one unbroken run after the skipped ones. A client pages by adding
        // skipped and emitted: with 500 matching, 100 skipped and 250 emitted, the next skip is
        // 350.
        if (matching++ < static_cast<u64>(skip) || t.size() > 63487) continue;
        // The wire names are shifted against the fields: entries is sent as hits, and
        // fresh_entries as entries. The PC is printed as stored, not masked as it was for the
        // comparison.
        debug_text_appendf(t,
                           "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                           "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                           emitted ? "," : "", e.key, static_cast<unsigned long long>(e.entries),
                           static_cast<unsigned long long>(e.insns), static_cast<unsigned long long>(e.fresh_entries),
                           e.resident_crc, e.crc_flag, e.ra);
        ++emitted;
    }
    // A skip past the end reports just the entries that were there: 40 matching with skip 100
    // gives 40 skipped and 0 emitted.
    const u64 skipped = matching < static_cast<u64>(skip) ? matching : static_cast<u64>(skip);
    debug_text_appendf(t, "],\"per_pc_matching\":%llu,\"per_pc_skipped\":%llu,\"per_pc_emitted\":%llu",
                       static_cast<unsigned long long>(matching), static_cast<unsigned long long>(skipped),
                       static_cast<unsigned long long>(emitted));
    // This one count serves all three bitmaps, so the accessors for modified and diverged text
    // must accept the same indices as the dirty one. The limit on the table above is lower than
    // the one in bitmap_list, which leaves some room for bitmap words after a full table.
    const u32 words = dirty_ram_get_bitmap_word_count();
    bitmap_list(t, "dirty_bitmap_words", dirty_ram_get_bitmap_word, words);
    debug_text_appendf(t,
                       ",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
                       "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
                       "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u",
                       static_cast<unsigned long long>(g_text_native_blocked), g_text_diverged_pages,
                       static_cast<unsigned long long>(g_text_exact_mismatches), g_text_exact_last_range_lo,
                       g_text_exact_last_range_len, g_text_exact_last_mismatch, g_text_exact_last_live,
                       g_text_exact_last_ref);
    bitmap_list(t, "text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word, words);
    bitmap_list(t, "text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word, words);
    t += "}\n";
    debug_server_send_line(t.c_str());
}

void handle_dirty_ram_unsupported(int id, const char *) {
    char reason[512];
    // The reason pointer may be null, which is sent as an empty string. Escaping keeps a quote or
    // backslash in the text from ending the JSON string early.
    debug_json_escape(g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "", reason, sizeof reason);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
        "\"entry_sp\":\"0x%08X\",\"entry_insns\":%llu,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
        id, static_cast<unsigned long long>(g_dirty_ram_aborts),
        static_cast<unsigned long long>(g_dirty_ram_unsupported_midblock), g_dirty_ram_last_unsupported_entry,
        g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
        static_cast<unsigned long long>(g_dirty_ram_last_unsupported_insns), g_dirty_ram_last_unsupported_pc,
        g_dirty_ram_last_unsupported_insn, reason);
}

void handle_dirty_block_log(int id, const char *line) {
    const u32 lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    // The total counts every logged entry but only the last record is kept, so after 5000 entries
    // the reply says total 5000 and available 1. The reply still uses a list, with at most one
    // element.
    const u64 total = g_dirty_ram_block_log_seq;
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"entries\":[",
                       id, static_cast<unsigned long long>(total), total ? 1 : 0, lo, hi);
    const DirtyRamBlockLog &r = g_dirty_ram_block_log;
    // The record counts only if something was logged and its target lies from lo up to, but not
    // including, hi. A refused record gives emitted 0 although available is 1, which tells a
    // filter miss from an empty log.
    const int emitted = total && r.target >= lo && r.target < hi ? 1 : 0;
    if (emitted)
        debug_text_appendf(t,
                           "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                           "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                           "\"t2\":\"0x%08X\",\"frame\":%u}",
                           static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1,
                           r.t2, r.frame);
    debug_text_appendf(t, "],\"emitted\":%d}\n", emitted);
    debug_server_send_line(t.c_str());
}

void handle_dirty_flow_log(int id, const char *line) {
    const u32 lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    const u64 total = g_dirty_ram_flow_log_seq;
    const DirtyRamFlowLog &r = g_dirty_ram_flow_log;
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"entries\":[",
                       id, static_cast<unsigned long long>(total), total ? 1 : 0, lo, hi);
    // The range applies to where the transfer went, not to pc, the place it came from.
    const int emitted = total && r.target >= lo && r.target < hi ? 1 : 0;
    if (emitted)
        debug_text_appendf(t,
                           "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                           "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                           static_cast<unsigned long long>(r.seq), r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
    debug_text_appendf(t, "],\"emitted\":%d}\n", emitted);
    debug_server_send_line(t.c_str());
}

void handle_dirty_insn_log(int id, const char *line) {
    const u32 lo = hex_or(line, "pc_lo", 0), hi = hex_or(line, "pc_hi", 0xFFFFFFFFu);
    const int changed_only = json_get_int(line, "changed_only", 0) != 0 ? 1 : 0;
    const u64 total = g_dirty_ram_insn_log_seq;
    const DirtyRamInsnLog &r = g_dirty_ram_insn_log;
    std::string t;
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                       "\"changed_only\":%d,\"entries\":[",
                       id, static_cast<unsigned long long>(total), total ? 1 : 0, lo, hi, changed_only);
    // Here the range applies to the instruction's own PC. With changed_only set, the record must
    // also have different s0 values before and after: 0x10 and 0x10 is refused, 0x10 and 0x14 is
    // listed.
    const int emitted = total && r.pc >= lo && r.pc < hi && (!changed_only || r.s0_before != r.s0_after) ? 1 : 0;
    if (emitted) {
        // One JSON object is built by three appends. The first two end in a comma and only the
        // third closes the brace, so they must stay together and in this order.
        debug_text_appendf(t,
                           "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                           "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",",
                           static_cast<unsigned long long>(r.seq), r.pc, r.insn, r.next_pc, r.target, r.s0_before, r.s0_after,
                           r.sp, r.ra);
        debug_text_appendf(t,
                           "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                           "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\","
                           "\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",",
                           r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.at, r.k0, r.k1);
        debug_text_appendf(t,
                           "\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\","
                           "\"task_submode\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
                           r.current_tcb, r.task_ptr, r.task_mode, r.task_submode, r.frame, r.transferred);
    }
    debug_text_appendf(t, "],\"emitted\":%d}\n", emitted);
    debug_server_send_line(t.c_str());
}

// The dump commands take no range or changed_only filter; the record is written whenever one
// exists. The default names have no folder, so they refer to the working directory.
void handle_dirty_insn_dump_file(int id, const char *line) { dump_file(id, line, "dirty_insn_log.json", true); }
void handle_dirty_block_dump_file(int id, const char *line) { dump_file(id, line, "dirty_block_log.json", false); }

void handle_fntrace_arm(int id, const char *line) {
    // A number past 32 bits is no target: held at 0xFFFFFFFF it would arm every function.
    u32 target = 0;
    if (json_get_hex(line, "target", &target) != DEBUG_WORD_OK) return send_error(id, "missing target");
    // Target 0 is a request to disarm: it drops all armed targets and answers with a plain ok,
    // without the target and armed fields.
    if (target == 0) {
        fntrace_arm_clear();
        return send_ok(id);
    }
    // The arming call takes an int, so an address such as 0x80010000 is passed as a negative
    // number with the same bits. The count in the reply is read after this call and so reflects
    // its result.
    fntrace_arm(static_cast<int>(target));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void handle_fntrace_arm_clear(int id, const char *) {
    fntrace_arm_clear();
    send_ok(id);
}

void handle_fntrace_armed(int id, const char *) {
    // The count is read once and used for both the field and the loop, so the two agree.
    const u32 n = fntrace_arm_count();
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (u32 i = 0; i < n; ++i) debug_text_appendf(t, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_fntrace_clear(int id, const char *) {
    fntrace_clear();
    send_ok(id);
}

void handle_fntrace_dump(int id, const char *line) {
    const u32 lo = hex_or(line, "target_lo", 0), hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
    const long count = debug_clamp_count(json_get_int(line, "count", 256), PSX_FNTRACE_RING_RECORDS);
    const u64 total = g_fntrace_seq;
    // Until the ring wraps only total records exist; after that it holds its full length. Since
    // this is never more than total, total - available below cannot wrap.
    const u64 available = total < u64{PSX_FNTRACE_RING_RECORDS} ? total : u64{PSX_FNTRACE_RING_RECORDS};
    u64 seq_lo_key = 0, seq_hi_key = 0;
    const bool has_lo = json_get_auto(line, "seq_lo", &seq_lo_key) != 0;
    const bool has_hi = json_get_auto(line, "seq_hi", &seq_hi_key) != 0;
    // Either key alone selects the range walk, which lists oldest first and suits reading on from
    // a known point. Without them the newest records come first, and seq_lo and seq_hi are sent
    // back as 0.
    const bool range = has_lo || has_hi;
    u64 rlo = 0, rhi = 0;
    if (range) {
        // A start that has already been overwritten moves up to the oldest held record; a missing
        // seq_lo has the key 0 and ends up there too.
        rlo = total - available > seq_lo_key ? total - available : seq_lo_key;
        // The end is exclusive. A missing, zero or too large seq_hi means up to the newest record.
        rhi = seq_hi_key > 0 && seq_hi_key <= total ? seq_hi_key : total;
        // If, say, total is 10000 with 4096 available, the oldest held is 5904. A request for 100
        // to 5000 raises rlo to 5904, and this line lowers it to 5000, so the range is empty and
        // the reply does not show seq_lo above seq_hi.
        if (rlo > rhi) rlo = rhi;
    }
    std::string t;
    debug_text_appendf(t,
                       "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                       "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                       id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
                       static_cast<unsigned long long>(rlo), static_cast<unsigned long long>(rhi), lo, hi,
                       fntrace_arm_count());
    long emitted = 0;
    const auto emit = [&](u64 s) {
        // Masking picks the right slot only while the ring length is a power of two. The record is
        // not checked for a sequence of its own; the printed seq is the running index s, so the
        // bounds computed above must keep s among the records still held.
        const FnTraceRecord &r = g_fntrace_ring[s & (PSX_FNTRACE_RING_RECORDS - 1)];
        if (r.target < lo || r.target >= hi) return;
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                           "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                           emitted ? "," : "", static_cast<unsigned long long>(s), r.target, r.ra, r.a0, r.a1, r.a2, r.a3,
                           r.s3, r.sp, r.frame);
        ++emitted;
    };
    if (g_fntrace_ring) {
        if (range) {
            // The size is tested before each record, so the text can pass the limit by one record
            // but no more. A reply cut by count or by size can be continued with seq_lo set to the
            // last listed seq plus 1.
            for (u64 s = rlo; s < rhi && emitted < count && t.size() <= 4194048; ++s) emit(s);
        } else {
            // As in the device rings' walk, s stays one above the record visited, so the unsigned
            // index can stop at 0 without wrapping.
            for (u64 s = total; s > total - available && emitted < count && t.size() <= 4194048; --s) emit(s - 1);
        }
    }
    debug_text_appendf(t, "],\"emitted\":%ld}\n", emitted);
    debug_server_send_line(t.c_str());
}

}  // extern "C"
