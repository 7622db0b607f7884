// Debug commands for save-state requests and their safety, the turbo flag, the one-shot dirty
// break and the per-frame history ring with its RAM snapshot regions. The four run-control rows
// answer that they are removed. Nothing pauses the emulation.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cpu/exceptions.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers_watch.h"
#include "diag/debug_server.h"
#include "mods/mod_runtime_hooks.h"
#include "savestate/netplay/session.h"
#include "savestate/savestate.h"

namespace {

// The last slot itself is allowed: handle_savestate refuses 12 and above, so the usable slots run
// from 0 to 11.
constexpr int kMaxSlot = 11;
// The bound is tested against end - start and both ends are included, so 0 to 199 passes as 200
// frames while 0 to 200 is refused.
constexpr long kMaxRange = 200;

using ull = unsigned long long;

// The words are JSON literals, so the reply formats insert them without quotes.
const char *tf(bool b) { return b ? "true" : "false"; }

// Frames count from 0 and the newest is s_history_count - 1. Until the ring has filled, frame 0 is
// still held; from then on the window is the last DEBUG_FRAME_HISTORY frames. With a count of
// DEBUG_FRAME_HISTORY + 5, frames 0 to 4 have been overwritten and 5 is the oldest.
u64 oldest_frame() { return s_history_count < DEBUG_FRAME_HISTORY ? 0 : s_history_count - DEBUG_FRAME_HISTORY; }

// The record of frame f when the window holds it, else null.
const DebugFrameRecord *frame_record(u64 f, u64 oldest) {
    // The caller passes the oldest frame in, so a loop over many frames judges them against one
    // lower bound.
    if (!s_frame_history || f < oldest || f >= s_history_count) return nullptr;
    const DebugFrameRecord &r = s_frame_history[f % DEBUG_FRAME_HISTORY];
    // The record holds the frame number in 32 bits, so f is cut to the same width before the
    // comparison. A slot stamped for another frame gives null instead of that frame's data.
    return r.frame == static_cast<u32>(f) ? &r : nullptr;
}

// "start" and "end" of a range request; false after answering the error.
bool read_range(int id, const char *line, long *start, long *end) {
    *start = json_get_int(line, "start", -1);
    *end = json_get_int(line, "end", -1);
    // The default of -1 makes an absent key and a negative one the same case.
    if (*start < 0 || *end < 0) {
        send_error(id, "missing start/end");
        return false;
    }
    // Both values are 0 or more by now, so the subtraction cannot overflow. An end below start
    // passes here; the callers' loops then run zero times and send an empty list.
    if (*end - *start >= kMaxRange) {
        send_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Slot and op are both checked before anything is requested, so a refused command leaves the save
// states alone. The request goes through the netplay session when one is active and straight to
// the savestate code otherwise.
void handle_savestate(int id, const char *line) {
    const long slot = json_get_int(line, "slot", -1);
    if (slot < 0) {
        send_error(id, "missing slot");
        return;
    }
    // Two refusals share this branch: a number too wide for the reader is answered by
    // debug_refuse_int_past, and a plain number such as 12 gets the message with the valid range.
    if (slot > kMaxSlot) {
        // A number past 32 bits is held at the reader's end, which is no slot anybody asked for.
        if (debug_refuse_int_past(id, line, "slot")) return;
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %ld out of range (0..%d)\"}", id, slot, kMaxSlot);
        return;
    }
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) {
        send_error(id, "missing op");
        return;
    }
    // The comparison is exact and case matters. Past this check op is one of two fixed words,
    // which is why the reply can echo it without JSON escaping.
    const bool save = std::strcmp(op, "save") == 0, load = std::strcmp(op, "load") == 0;
    if (!save && !load) {
        send_error(id, "op must be save|load");
        return;
    }
    // The slot is known to lie in 0 to 11, so the narrowing loses nothing.
    const int n = static_cast<int>(slot);
    int queued;
    if (psx_netplay_active()) {
        // In a session only the host saves and loads, and every peer does it with it.
        if (!psx_netplay_is_host()) {
            send_error(id, "savestate refused (netplay guest; host-only)");
            return;
        }
        queued = save ? psx_netplay_request_save(n) : psx_netplay_request_load(n);
    } else {
        queued = save ? savestate_request_save(n) : savestate_request_load(n);
    }
    // Zero means the request was turned down. The ok reply below stands for a request that was
    // accepted; this handler does not wait for a save or load to finish.
    if (!queued) {
        send_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%ld}", id, op, slot);
}

void handle_savestate_status(int id, const char *) {
    // The buffer starts zeroed, so it reads as an empty string if nothing is written to it.
    char keys[256] = {};
    savestate_status_json(keys, sizeof keys);
    // The status text is spliced in as further members of the same object, without braces of its
    // own. The comma goes in only when there is text, since a trailing comma would make the reply
    // invalid JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, keys[0] ? "," : "", keys);
}

void handle_snapshot_status(int id, const char *) {
    // The pc is read once and used for both the check and the reply, so the "safe" answer belongs
    // to the pc printed beside it.
    const u32 pc = psx_irq_resume_context_snapshot_pc();
    const int callback = psx_mod_function_entry_active();
    const u32 depth = psx_snapshot_host_call_depth();
    const u32 site = psx_irq_resume_context_snapshot_site();
    const int safe = psx_irq_resume_context_snapshot_safe_at(pc);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\",\"safe\":%s}", id,
        tf(callback != 0), depth, static_cast<int>(site), pc, tf(safe != 0));
}

void handle_turbo(int id, const char *line) {
    // The key "enabled" wins and "on" is the fallback. A negative "enabled" counts as absent, so
    // the fallback is tried then too.
    long v = json_get_int(line, "enabled", -1);
    if (v < 0) v = json_get_int(line, "on", -1);
    if (v < 0) {
        send_error(id, "missing enabled");
        return;
    }
    // The flag is stored as 0 or 1 whatever number was sent: 5 is stored and reported as 1.
    s_turbo_enabled = v != 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_turbo_state(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_pause(int id, const char *) {
    send_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                   "synthesizing a snapshot");
}
void handle_continue(int id, const char *) { send_error(id, "continue is removed (pause is removed; nothing to resume)"); }
void handle_step(int id, const char *) {
    send_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                   "synchronously");
}
void handle_run_to_frame(int id, const char *) {
    send_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}

void handle_dirty_break_range(int id, const char *line) {
    u32 lo = 0, hi = 0;
    if (!debug_read_lo_hi(id, line, &lo, &hi)) return;
    // An empty range is refused, so hi has to be at least lo + 1, and a refusal leaves the present
    // break as it was.
    if (lo >= hi) {
        send_error(id, "invalid range");
        return;
    }
    // The flag goes down before the bounds and captured values change and comes up after them, so
    // the new range is not marked active while it still sits beside the registers of an earlier
    // hit.
    s_dirty_break_active = 0;
    s_dirty_break_lo = lo;
    s_dirty_break_hi = hi;
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = 0;
    s_dirty_break_a2 = s_dirty_break_a3 = s_dirty_break_sp = s_dirty_break_frame = 0;
    s_dirty_break_active = 1;
    // The refresh follows the last change to the flag, here and in handle_dirty_break_clear. Code
    // that adds another way to arm or disarm the break needs the same order.
    debug_server_dispatch_watch_refresh();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_dirty_break_clear(int id, const char *) {
    // Just the flag is dropped. The bounds and captured registers stay, so
    // handle_dirty_break_state can still report them after a clear.
    s_dirty_break_active = 0;
    debug_server_dispatch_watch_refresh();
    send_ok(id);
}

void handle_dirty_break_state(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"frame\":%u,\"paused\":false}",
        id, tf(s_dirty_break_active != 0), s_dirty_break_lo, s_dirty_break_hi, ull(s_dirty_break_hits), s_dirty_break_target,
        s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp,
        s_dirty_break_frame);
}

// An empty ring reports 0 for both oldest and newest, the same as a ring holding frame 0 alone. A
// client has to look at count to tell the two apart.
void handle_history(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, ull(s_history_count),
                          ull(oldest_frame()), ull(s_history_count ? s_history_count - 1 : 0));
}

void handle_get_frame(int id, const char *line) {
    const long f = json_get_int(line, "frame", -1);
    if (f < 0) {
        send_error(id, "missing frame");
        return;
    }
    const u64 oldest = oldest_frame();
    // frame_record makes this test too, but it returns null for every kind of miss. Testing here
    // first leaves a mismatched frame stamp as the one cause for the second error.
    if (!s_frame_history || static_cast<u64>(f) < oldest || static_cast<u64>(f) >= s_history_count) {
        send_error(id, "frame not in buffer");
        return;
    }
    const DebugFrameRecord *r = frame_record(static_cast<u64>(f), oldest);
    if (!r) {
        send_error(id, "frame record mismatch");
        return;
    }
    char last[80];
    char name[33];
    // The name field is copied as 32 raw bytes and terminated here, so a name that fills the field
    // is still printed within bounds.
    std::memcpy(name, r->last_func, 32);
    name[32] = '\0';
    std::string s;
    // The buffer serves for the head of the reply and again for each register. snprintf cuts off
    // what does not fit, which would break the JSON, so a longer head needs a larger buffer.
    char piece[700];
    std::snprintf(piece, sizeof piece,
                  "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
                  "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                  "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
                  "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                  "\"last_func\":\"%s\",\"gpr\":[",
                  id, r->frame, r->verify_pass, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->disp_x,
                  r->disp_y, r->disp_w, r->disp_h, r->disp_off, r->pad, r->sio_stat, r->sio_ctrl, r->dispatch_count,
                  ull(r->total), debug_json_escape(name, last, sizeof last));
    s = piece;
    for (int i = 0; i < 32; ++i) {
        // The separator comes before each item except the first, so the list closes without a
        // trailing comma.
        std::snprintf(piece, sizeof piece, "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
        s += piece;
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

void handle_frame_range(int id, const char *line) {
    long start = 0, end = 0;
    if (!read_range(id, line, &start, &end)) return;
    const u64 oldest = oldest_frame();
    std::string s;
    char piece[256];
    std::snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"frames\":[", id);
    s = piece;
    // There is one item per frame asked for, in order, including frames outside the window. Asking
    // for 10 to 12 when 11 is the oldest held gives an unavailable item for 10 and then two
    // records.
    for (long f = start; f <= end; ++f) {
        const DebugFrameRecord *r = frame_record(static_cast<u64>(f), oldest);
        if (r)
            std::snprintf(piece, sizeof piece, "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                          f == start ? "" : ",", r->frame, r->verify_pass, r->sr, r->i_stat, r->pad);
        else
            std::snprintf(piece, sizeof piece, "%s{\"frame\":%ld,\"available\":false}", f == start ? "" : ",", f);
        s += piece;
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

void handle_frame_timeseries(int id, const char *line) {
    long start = 0, end = 0;
    if (!read_range(id, line, &start, &end)) return;
    const u64 oldest = oldest_frame();
    std::string s;
    char piece[320];
    std::snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"ts\":[", id);
    s = piece;
    // A missing frame becomes null instead of being left out, so position gives the frame: with
    // start 100, item 3 is frame 103 whether or not it is held.
    for (long f = start; f <= end; ++f) {
        const DebugFrameRecord *r = frame_record(static_cast<u64>(f), oldest);
        if (r)
            std::snprintf(piece, sizeof piece,
                          "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\",\"dc\":%u}",
                          f == start ? "" : ",", r->frame, r->verify_pass, r->sr, r->i_stat, r->i_mask, r->pad,
                          r->dispatch_count);
        else
            std::snprintf(piece, sizeof piece, "%snull", f == start ? "" : ",");
        s += piece;
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

void handle_first_failure(int id, const char *) {
    const u64 oldest = oldest_frame();
    // The scan runs from old to new, so it finds the earliest failure still in the window. A
    // failure whose frame has been overwritten is out of reach.
    for (u64 f = oldest; f < s_history_count; ++f) {
        const DebugFrameRecord *r = frame_record(f, oldest);
        if (r && r->verify_pass == 0) {
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame, r->diff_count);
            return;
        }
    }
    // Frame numbers are 0 or more, so -1 cannot be mistaken for a frame. The reply is still ok:
    // finding no failure is a valid result.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_read_frame_ram(int id, const char *line) {
    const long f = json_get_int(line, "frame", -1);
    if (f < 0) {
        send_error(id, "missing frame");
        return;
    }
    // This is checked on its own because the ring is indexed directly further down, without the
    // null test that frame_record makes.
    if (!s_frame_history) {
        send_error(id, "ring buffer not allocated");
        return;
    }
    u32 addr = 0;
    if (json_get_hex(line, "addr", &addr) != DEBUG_WORD_OK) {
        send_error(id, "missing addr");
        return;
    }
    long len = json_get_int(line, "len", 1);
    // The length is clamped, not refused: 0 becomes 1 and 500 becomes 128, the size of a snapshot
    // region. The reply carries the length used.
    len = len < 1 ? 1 : len > 128 ? 128 : len;
    if (static_cast<u64>(f) < oldest_frame() || static_cast<u64>(f) >= s_history_count) {
        send_error(id, "frame not in buffer");
        return;
    }
    const DebugFrameRecord &r = s_frame_history[static_cast<u64>(f) % DEBUG_FRAME_HISTORY];
    for (u32 i = 0; i < DEBUG_SNAPSHOTS; ++i) {
        const u64 a = r.snap_addr[i];
        // The whole span must lie in one region; a read that crosses its end is not joined from
        // two. For a region at 0x80010000, addr 0x80010070 with len 16 ends exactly at the limit
        // and passes, while len 17 does not. The sums are done in 64 bits, so a region near the
        // top of the address space does not wrap to 0.
        if (a == 0 || a > addr || u64(addr) + static_cast<u64>(len) > a + 128) continue;
        char hex[260];
        // Each call writes two digits and a terminator, and the next overwrites that terminator.
        // 128 bytes need 257 characters, which the buffer holds.
        for (long b = 0; b < len; ++b) std::snprintf(hex + 2 * b, 3, "%02x", r.snap[i][addr - a + static_cast<u64>(b)]);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"addr\":\"0x%08X\",\"len\":%ld,\"hex\":\"%s\"}", id, f,
                              addr, len, hex);
        // The first region that covers the span answers, so of two overlapping regions the lower
        // index wins.
        return;
    }
    send_error(id, "address not in any snapshot region for this frame");
}

void handle_set_snapshot(int id, const char *line) {
    const long slot = json_get_int(line, "slot", -1);
    // The bound keeps the index inside the snapshot arrays, which are written directly below.
    if (slot < 0 || slot >= static_cast<long>(DEBUG_SNAPSHOTS)) {
        send_error(id, "invalid slot (0-3)");
        return;
    }
    u32 addr = 0;
    if (json_get_hex(line, "addr", &addr) != DEBUG_WORD_OK) {
        send_error(id, "missing addr");
        return;
    }
    s_snapshot_addrs[slot] = addr;
    // Address 0 switches the slot off, in line with handle_read_frame_ram, which skips regions at
    // 0. Frames already recorded are unaffected, since reads go by the address kept in the frame's
    // own record.
    s_snapshot_active[slot] = addr != 0 ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%ld,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_get_snapshots(int id, const char *) {
    std::string s;
    char piece[96];
    std::snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    s = piece;
    // Inactive slots are listed too, so a client sees which ones are free.
    for (u32 i = 0; i < DEBUG_SNAPSHOTS; ++i) {
        std::snprintf(piece, sizeof piece, "%s{\"slot\":%u,\"addr\":\"0x%08X\",\"active\":%u}", i ? "," : "", i,
                      s_snapshot_addrs[i], s_snapshot_active[i]);
        s += piece;
    }
    s += "]}";
    debug_server_send_line(s.c_str());
}

}  // extern "C"
