// Runtime diagnostics commands: where the emulation thread spends its time (sampled every
// millisecond by the phase sampler thread, kept in per-second buckets and hot-spot tables), the
// guest cycle profile ring, the frame latency ring, and the switches and reports of several
// runtime features. The sampler writes its tables without locks while the handlers read them
// on the emulation thread; a count may be off by a sample.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cdrom/cdrom.h"
#include "config/game_options.h"
#include "content/text_xlate.h"
#include "core/bios/vsync_query_hle.h"
#include "core/check/device_trace.h"
#include "core/check/lockstep.h"
#include "core/check/parity_trace.h"
#include "core/check/xprobe.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/device_service.h"
#include "core/trace/crash_trace.h"
#include "core/trace/frame_latency.h"
#include "util/debug_text.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers.h"
#include "diag/debug_handlers_devices.h"
#include "diag/debug_server.h"
#include "diag/debug_server_start.h"
#include "diag/guest_cycle_profile.h"
#include "framegen/passes/vk_renderer.h"
#include "host/stack_profile.h"
#include "overlays/data_shards.h"
#include "overlays/overlay_loader.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// One slot per second, so the buckets span 64 seconds. The size must stay a power of two because
// slots are picked with a mask, and handle_phase_profile's limit of 62 depends on it.
constexpr u32 kSlots = 64;
// Also a power of two, since the probing in phot_add_to wraps with a mask.
constexpr u32 kHot = 4096;

// The second whose counts a slot holds. Slots are reused every 64 seconds, so a reader must
// compare this before using the counts.
u64 s_phase_sec[kSlots];
// Samples per slot. The exception count overlaps the phase counts, as a sample can be in a phase
// and in an exception at once.
u32 s_phase_total[kSlots], s_phase_interp[kSlots], s_phase_native[kSlots], s_phase_static[kSlots],
    s_phase_gpu[kSlots], s_phase_exc[kSlots];
// Running totals that are not cleared when a slot is reused.
u64 s_phase_samples_all, s_phase_interp_all;
// Hot-spot table of the native phase. Address 0 marks a free entry, and the count at the same
// index belongs to that address.
u32 s_phot_addr[kHot];
u64 s_phot_cnt[kHot], s_phot_drops, s_phot_native_total;
// The same table for the static phase, kept apart so that each set is ranked against its own
// total.
u32 s_phots_addr[kHot];
u64 s_phots_cnt[kHot], s_phots_drops, s_phot_static_total;

// Both the guard against a second start and the condition that keeps the sampler's loop running.
std::atomic<bool> s_sampler_on{false};

// Counts one hit in an open-addressed table, looking at no more than 16 neighbouring entries.
// Entries are never removed, so the first free one proves that the address is not stored further
// on. For 0x80010008, a / 4 ends in 2 in its low 12 bits; 2 * 2481 = 4962, masked to 866, so
// entries 866 to 881 are tried.
void phot_add_to(u32 *addresses, u64 *counts, u64 *drops, u32 a) {
    // Zero would match a free entry, so it is left out, and it is not counted as a drop either.
    if (a == 0) return;
    const u32 start = ((a / 4) * 2481u) & (kHot - 1);
    for (u32 i = 0; i < 16; ++i) {
        const u32 s = (start + i) & (kHot - 1);
        if (addresses[s] == a) {
            ++counts[s];
            return;
        }
        if (addresses[s] == 0) {
            // An entry may briefly show an address with no count yet; handle_phase_hot skips
            // entries whose count is zero.
            addresses[s] = a;
            counts[s] = 1;
            return;
        }
    }
    // All 16 entries belong to other addresses. The sample is still in the phase total, so the
    // listed shares may add up to less than 1.
    ++*drops;
}

// One sample of the emulation thread's phase; the sampler thread calls it every millisecond.
void phase_sample(void) {
    const u64 sec = platform_mono_ms() / 1000;
    // Second 130 goes to slot 2, which held second 66 before.
    const u32 slot = static_cast<u32>(sec & (kSlots - 1));
    // A slot is cleared by the first sample of its new second. A second without samples therefore
    // leaves the old stamp in place, and readers skip the slot.
    if (s_phase_sec[slot] != sec) {
        s_phase_sec[slot] = sec;
        s_phase_total[slot] = s_phase_interp[slot] = s_phase_native[slot] = s_phase_static[slot] = 0;
        s_phase_gpu[slot] = s_phase_exc[slot] = 0;
    }
    ++s_phase_total[slot];
    ++s_phase_samples_all;
    // A phase outside 1 to 4 only raises the total; handle_phase_profile reports that remainder as
    // "other".
    switch (psx_exec_phase()) {
        case 1:
            ++s_phase_interp[slot];
            ++s_phase_interp_all;
            break;
        case 2:
            ++s_phase_native[slot];
            // Counted even when no address is known, so this total can exceed the table's counts
            // plus its drops.
            ++s_phot_native_total;
            phot_add_to(s_phot_addr, s_phot_cnt, &s_phot_drops, overlay_loader_native_inprogress());
            break;
        case 3:
            ++s_phase_static[slot];
            ++s_phot_static_total;
            // Static code is attributed to the last function entered, which need not be the
            // function running now if a callee has already returned.
            phot_add_to(s_phots_addr, s_phots_cnt, &s_phots_drops, g_psx_last_fn_entry);
            break;
        case 4: ++s_phase_gpu[slot]; break;
        default: break;
    }
    // Tested apart from the switch: time in an exception is also counted under the phase it ran
    // in.
    if (psx_get_in_exception()) ++s_phase_exc[slot];
}

// Sleeps before each sample, so a stop request can be followed by one last sample before the loop
// ends. Relaxed order is enough because the flag publishes no other data.
void phase_sampler_main(void) {
    platform_thread_set_name("qm-phase");
    while (s_sampler_on.load(std::memory_order_relaxed)) {
        platform_sleep_ms(1);
        phase_sample();
    }
}

// An empty whole gives 0.0; a division would give NaN, which has no JSON form.
double share(u64 part, u64 whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

// A reply "{"id":N,"ok":true,"key":<text>}" around the text a JSON writer produced.
void send_wrapped(int id, const char *key, const char *text, const char *tail = "") {
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"%s\":", id, key);
    // The text goes in unescaped, so it must be a complete JSON value. Null or empty text becomes
    // an empty object, which keeps the reply valid.
    t += text && *text ? text : "{}";
    t += "}";
    t += tail;
    debug_server_send_line(t.c_str());
}

}  // namespace

extern "C" {

void debug_phase_sampler_start(void) {
    // The exchange sets the flag and tests it in one step, so of two callers only one creates the
    // thread. The flag must be set before the thread starts, or its loop would end at once.
    if (s_sampler_on.exchange(true)) return;
    std::thread t;
    if (!platform_thread_start_named(t, "phase sampler", phase_sampler_main)) {
        // Cleared again so that a later call can retry.
        s_sampler_on = false;
        return;
    }
    // The sampler only reads flags and writes its own tables: it may outlive everything else.
    t.detach();
}

// Only asks the sampler to end. It does not wait, so the thread may still be running when this
// returns.
void debug_phase_sampler_stop(void) {
    s_sampler_on = false;
}

// Adds up whole past seconds and leaves out the current one, which is still filling. With now =
// 100 and a window of 10, seconds 90 to 99 are summed.
void handle_phase_profile(int id, const char *line) {
    long window = json_get_int(line, "window", 10);
    if (window < 1) window = 1;
    // The sampler may move to second now + 1 during the sum and clear the slot that held now - 63.
    // Stopping at now - 62 keeps the handler off that slot.
    if (window > 62) window = 62;
    const u64 now = platform_mono_ms() / 1000;
    u64 total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    for (long k = 1; k <= window; ++k) {
        // Soon after the clock's zero there are fewer past seconds than the window asks for, and
        // the unsigned subtraction would wrap.
        if (now < static_cast<u64>(k)) break;
        const u64 sec = now - static_cast<u64>(k);
        const u32 slot = static_cast<u32>(sec & (kSlots - 1));
        // The slot still holds another second, so nothing was sampled in this one. It adds
        // nothing, though "window_s" still reports the full window.
        if (s_phase_sec[slot] != sec) continue;
        total += s_phase_total[slot];
        interp += s_phase_interp[slot];
        native += s_phase_native[slot];
        stat += s_phase_static[slot];
        gpu += s_phase_gpu[slot];
        exc += s_phase_exc[slot];
    }
    // The exception count stays out of this sum, because its samples are already in one of the
    // phases or in the remainder.
    const u64 known = interp + native + stat + gpu;
    // The counters are read while the sampler may be writing, so the parts are compared with the
    // total before the unsigned subtraction.
    const u64 other = total > known ? total - known : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%ld,\"samples\":%llu,\"interp_samples\":%llu,\"interp_share\":%.4f,"
        "\"native_samples\":%llu,\"native_share\":%.4f,\"static_samples\":%llu,\"static_share\":%.4f,\"gpu_samples\":%llu,"
        "\"gpu_share\":%.4f,\"other_samples\":%llu,\"other_share\":%.4f,\"exc_samples\":%llu,\"exc_share\":%.4f,"
        "\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, static_cast<unsigned long long>(total), static_cast<unsigned long long>(interp), share(interp, total),
        static_cast<unsigned long long>(native), share(native, total), static_cast<unsigned long long>(stat),
        share(stat, total), static_cast<unsigned long long>(gpu), share(gpu, total),
        static_cast<unsigned long long>(other), share(other, total), static_cast<unsigned long long>(exc),
        share(exc, total), static_cast<unsigned long long>(s_phase_samples_all),
        static_cast<unsigned long long>(s_phase_interp_all));
}

// Lists starvation records from the newest back. The count limits the records that match, not the
// ones looked at, so a filtered request can reach far into the past.
void handle_starv_ring(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 128), 2048);
    const long kind = json_get_int(line, "kind", -1);
    const u64 total = starvation_ring_total();
    std::string t;
    // Built apart from the header, which comes first in the reply but needs the number returned.
    std::string entries;
    long returned = 0;
    for (u64 i = 0; i < total && returned < count; ++i) {
        StarvationRecord r{};
        // A record the ring cannot supply is passed over without using up the count.
        if (!starvation_ring_get(total - 1 - i, &r)) continue;
        // A negative kind, the default, accepts every record.
        if (kind >= 0 && r.kind != static_cast<u32>(kind)) continue;
        debug_text_appendf(entries,
                           "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                           "\"in_exc\":%u}",
                           returned ? "," : "", static_cast<unsigned long long>(r.seq), r.kind,
                           static_cast<unsigned long long>(r.cycle), static_cast<unsigned long long>(r.host_us), r.func,
                           r.store_pc, r.in_exception);
        ++returned;
    }
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%ld,\"entries\":[", id,
                       static_cast<unsigned long long>(total), returned);
    t += entries;
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_data_shards(int id, const char *line) {
    const long enable = json_get_int(line, "enable", -1);
    // Only 0 and 1 change the switch; a missing or different value makes this a plain query. The
    // statistics are read afterwards, so they reflect the new setting.
    if (enable == 0 || enable == 1) ds_set_enabled(static_cast<int>(enable));
    char stats[1024];
    ds_stats_json(stats, sizeof stats);
    // The statistics are placed as bare members straight after a comma, so the writer must supply
    // at least one member and no outer braces.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

void handle_vsync_query_hle(int id, const char *line) {
    const long enable = json_get_int(line, "enable", -1), horizon = json_get_int(line, "horizon", -1),
               extra = json_get_int(line, "extra", -1);
    // The three switches are independent, and each changes only for an explicit 0 or 1, so one
    // request can set one and leave the others alone.
    if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(static_cast<int>(enable));
    if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(static_cast<int>(horizon));
    if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(static_cast<int>(extra));
    char stats[512];
    // Makes the buffer an empty string in case the writer stores nothing; the reply then omits the
    // comma as well.
    stats[0] = '\0';
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

void handle_warm_cd_route(int id, const char *line) {
    const long enable = json_get_int(line, "enable", -1);
    // As with the other switches, anything but 0 or 1 leaves the route as it is and only reports.
    if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(static_cast<int>(enable));
    char stats[512];
    stats[0] = '\0';
    cdrom_warm_route_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}\n", id, stats[0] ? "," : "", stats);
}

void handle_phase_hot(int id, const char *line) {
    const long top = debug_clamp_count(json_get_int(line, "top", 20), 64);
    char set[16] = "native";
    json_get_str(line, "set", set, sizeof set);
    // Only the first letter decides: text starting with "s" picks the static table, anything else
    // the native one.
    const bool is_static = set[0] == 's';
    const u32 *addr = is_static ? s_phots_addr : s_phot_addr;
    const u64 *cnt = is_static ? s_phots_cnt : s_phot_cnt;
    const u64 total = is_static ? s_phot_static_total : s_phot_native_total;
    // Ranking works on a copy of the counts, so the order cannot shift under the running sampler,
    // and listed entries can be struck out without touching the live table.
    std::vector<u64> counts(cnt, cnt + kHot);
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[", id,
                       is_static ? "static" : "native", static_cast<unsigned long long>(total),
                       static_cast<unsigned long long>(is_static ? s_phots_drops : s_phot_drops));
    // Each round scans the table for the largest count left, at most 64 rounds over 4096 entries.
    // The length is checked before an entry is added, so the reply can end slightly above 4000
    // bytes.
    for (long k = 0; k < top && t.size() < 4000; ++k) {
        u32 best = kHot;
        for (u32 i = 0; i < kHot; ++i)
            if (addr[i] && counts[i] && (best == kHot || counts[i] > counts[best])) best = i;
        // No counted entry is left, so the list is shorter than asked.
        if (best == kHot) break;
        debug_text_appendf(t, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", k ? "," : "", addr[best],
                           static_cast<unsigned long long>(counts[best]), share(counts[best], total));
        // Takes this entry out of the following rounds.
        counts[best] = 0;
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

// Answers in one of three ways: with "path" it writes the samples as CSV, with "key" it ranks
// values by weight, and with neither it reports only the ring's state. A path wins over a key.
void handle_gcp_ring(int id, const char *line) {
    const u64 total = guest_cycle_profile_total(), oldest = guest_cycle_profile_oldest();
    GuestCycleSample first{}, last{};
    // With an empty ring both samples stay zero, and so do the frames and cycles in the header.
    if (oldest < total) {
        guest_cycle_profile_get(oldest, &first);
        guest_cycle_profile_get(total - 1, &last);
    }
    long frame_lo = json_get_int(line, "frame_lo", 0), frame_hi = json_get_int(line, "frame_hi", -1);
    if (frame_lo < 0) frame_lo = 0;
    if (frame_hi < 0) frame_hi = -1;
    // A negative upper frame means no upper limit. Both bounds are inclusive.
    const u32 flo = static_cast<u32>(frame_lo), fhi = frame_hi < 0 ? 0xFFFFFFFFu : static_cast<u32>(frame_hi);
    char head[512];
    // Members without the outer braces, so that each kind of reply can add its own and close the
    // object.
    std::snprintf(head, sizeof head,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,\"newest_frame\":%u,"
                  "\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, guest_cycle_profile_period(), static_cast<unsigned long long>(total), 524288u, first.frame, last.frame,
                  static_cast<unsigned long long>(first.cycle), static_cast<unsigned long long>(last.cycle));
    std::string path, error;
    char key[16];
    if (debug_request_path(line, "path", 511, path, error) == DebugText::invalid) return send_error(id, error.c_str());
    if (!path.empty()) {
        u64 rows = 0, weight = 0;
        char why[1024];
        const int written = guest_cycle_profile_write_csv(path.c_str(), flo, fhi, &rows, &weight, why, sizeof why);
        if (written == 0) return send_error(id, "cannot open path");
        // Must be tested before the general negative case, which would answer with the text in
        // why.
        if (written == -2) return send_error(id, "oom");
        // Opened but not written whole (a full disk): the reason, and the earlier file stays.
        if (written < 0) return send_error(id, why);
        debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu}", head, static_cast<unsigned long long>(rows),
                              static_cast<unsigned long long>(weight));
        return;
    }
    // A missing or empty key is not an error; the ring's state is the answer.
    if (!json_get_str(line, "key", key, sizeof key) || !key[0]) {
        debug_server_send_fmt("{%s}", head);
        return;
    }
    const long top = debug_clamp_count(json_get_int(line, "top", 32), 256);
    // A power of two for the mask below. The tables live on the heap and only for this request.
    constexpr u32 kTable = 16384;
    // The non-throwing form turns a failed allocation into an error reply, and the trailing
    // parentheses zero the array.
    std::unique_ptr<u32[]> vals(new (std::nothrow) u32[kTable]());
    std::unique_ptr<u64[]> wts(new (std::nothrow) u64[kTable]());
    if (!vals || !wts) return send_error(id, "oom");
    // Separate flags mark occupied slots, because here 0 is a value that can be counted, unlike in
    // the hot-spot tables.
    std::unique_ptr<u8[]> used(new (std::nothrow) u8[kTable]());
    if (!used) return send_error(id, "oom");
    u64 rows = 0, weight = 0, drops = 0;
    for (u64 s = oldest; s < total; ++s) {
        GuestCycleSample g{};
        // Samples the ring no longer supplies and those outside the frame range count in neither
        // the rows nor the weight.
        if (!guest_cycle_profile_get(s, &g) || g.frame < flo || g.frame > fhi) continue;
        ++rows;
        weight += g.weight;
        // The first letter of the key selects the field; any letter other than r, n, b or d falls
        // back to the function.
        const u32 v = key[0] == 'r' ? g.ra : key[0] == 'n' ? g.native : key[0] == 'b' ? g.block : key[0] == 'd' ? g.disp : g.fn;
        // For 0x80010008 the low 14 bits of v / 4 are 2; 2 * 14769 = 29538, masked to slot 13154.
        const u32 start = static_cast<u16>((v / 4) * 14769u) & (kTable - 1);
        bool placed = false;
        // Tries up to 64 slots in a row. A free slot ends the search, since nothing is removed
        // while samples are being added.
        for (u32 i = 0; i < 64 && !placed; ++i) {
            const u32 slot = (start + i) & (kTable - 1);
            if (used[slot] && vals[slot] == v) {
                wts[slot] += g.weight;
                placed = true;
            } else if (!used[slot]) {
                used[slot] = 1;
                vals[slot] = v;
                wts[slot] = g.weight;
                placed = true;
            }
        }
        // Drops are measured in weight, not samples. They remain part of the total weight, so the
        // shares show how much is missing.
        if (!placed) drops += g.weight;
    }
    char key_esc[40];
    std::string t;
    // The key is echoed as the client sent it, so it is escaped to keep the reply valid.
    debug_text_appendf(t, "{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", head,
                       debug_json_escape(key, key_esc, sizeof key_esc), static_cast<unsigned long long>(rows),
                       static_cast<unsigned long long>(weight), static_cast<unsigned long long>(drops));
    for (long k = 0; k < top; ++k) {
        u32 best = kTable;
        for (u32 i = 0; i < kTable; ++i)
            if (used[i] && (best == kTable || wts[i] > wts[best])) best = i;
        if (best == kTable) break;
        debug_text_appendf(t, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", k ? "," : "", vals[best],
                           static_cast<unsigned long long>(wts[best]), share(wts[best], weight));
        // The flag is cleared rather than the weight, because an entry of weight 0 would otherwise
        // be picked again in each round.
        used[best] = 0;
    }
    t += "]}";
    debug_server_send_line(t.c_str());
}

void handle_idle_skip(int id, const char *line) {
    const long enable = json_get_int(line, "enable", -1);
    // Sets the flag directly, while the reply asks psx_idle_skip_is_enabled for the state in
    // effect.
    if (enable == 0 || enable == 1) g_idle_skip_enabled = static_cast<s32>(enable);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                          id, psx_idle_skip_is_enabled(), static_cast<unsigned long long>(g_idle_skip_count),
                          static_cast<unsigned long long>(g_idle_skip_cycles), g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

void handle_lockstep(int id, const char *line) {
    const long lo = json_get_int(line, "lo", -1), hi = json_get_int(line, "hi", -1), ro = json_get_int(line, "record_only", -1);
    if (ro >= 0) ls_set_record_only(static_cast<int>(ro));
    // The window changes only when both ends are given; a single bound is ignored. The record-only
    // mode is set first, so it is already in place when the window opens.
    if (lo >= 0 && hi >= 0) ls_set_window(static_cast<u32>(lo), static_cast<u32>(hi));
    std::vector<char> buf(4096, '\0');
    ls_get_diverge_json(buf.data(), static_cast<int>(buf.size()));
    send_wrapped(id, "lockstep", buf.data());
}

// The function-level counterpart of handle_lockstep, with its own mode, window and a report buffer
// twice as large.
void handle_lockstep_func(int id, const char *line) {
    const long lo = json_get_int(line, "lo", -1), hi = json_get_int(line, "hi", -1), ro = json_get_int(line, "record_only", -1);
    if (ro >= 0) ls_func_set_record_only(static_cast<int>(ro));
    if (lo >= 0 && hi >= 0) ls_func_set_window(static_cast<u32>(lo), static_cast<u32>(hi));
    std::vector<char> buf(8192, '\0');
    ls_get_func_json(buf.data(), static_cast<int>(buf.size()));
    send_wrapped(id, "lockstep_func", buf.data());
}

void handle_xlate(int id, const char *line) {
    char sub[32] = "stats";
    json_get_str(line, "sub", sub, sizeof sub);
    // A megabyte is too much to put on a thread's stack, so the buffer is on the heap.
    std::vector<char> buf(1024 * 1024, '\0');
    text_xlate_debug_json(sub, buf.data(), static_cast<int>(buf.size()));
    // Ends the text inside the buffer even if the writer filled it to the last byte.
    buf.back() = '\0';
    send_wrapped(id, "xlate", buf.data());
}

// Dumps parity records, optionally folding runs of equal ones. "count" is the number fetched and
// "emitted" the number written, which is lower after folding or when the size limit ends the list.
void handle_parity_dump(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 131072), 131072);
    const bool transitions = json_get_int(line, "transitions", 0) != 0;
    // The records are not cleared here; only the first n, as returned by parity_trace_get, may be
    // read.
    std::unique_ptr<ParityRecord[]> recs(new (std::nothrow) ParityRecord[static_cast<size_t>(count)]);
    if (!recs) return send_error(id, "oom");
    const u32 n = parity_trace_get(recs.get(), static_cast<u32>(count));
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
                       static_cast<unsigned long long>(parity_trace_total()), parity_trace_is_armed(),
                       parity_trace_is_frozen(), n);
    u32 emitted = 0, reps = 1;
    for (u32 i = 0; i < n && t.size() <= 12580864; ++i) {
        const ParityRecord &r = recs[i];
        // Only kind 0 is folded, and only while a next record exists, so a run at the end of the
        // data is still written.
        if (transitions && i + 1 < n && r.kind == 0) {
            const ParityRecord &q = recs[i + 1];
            if (q.kind == r.kind && q.tcb_w0 == r.tcb_w0 && q.tcb_w1 == r.tcb_w1 &&
                std::memcmp(q.watch_val, r.watch_val, sizeof r.watch_val) == 0) {
                // The last record of a run stands for all of it. With three equal records and then
                // a different one, the first two are skipped and the third is written with "reps"
                // 3.
                ++reps;
                continue;
            }
        }
        // Several reply names differ from the record's fields: "pc", "ra" and "sp" come from v1,
        // v2 and v3, "epc" and "state" from tcb_w0 and tcb_w1, and "target" from pc.
        debug_text_appendf(t,
                           "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                           "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                           "\"target\":\"0x%08X\",\"w\":[",
                           emitted ? "," : "", static_cast<unsigned long long>(r.seq), r.frame,
                           static_cast<unsigned long long>(r.cycle), reps, parity_kind_str(static_cast<int>(r.kind)),
                           r.cur_tcb, r.v1, r.v2, r.v3, r.tcb_w0, r.tcb_w1, r.pc);
        // The five lists that follow are parallel: the same position in each belongs to the same
        // watch.
        for (int k = 0; k < 6; ++k) debug_text_appendf(t, "%s\"0x%08X\"", k ? "," : "", r.watch_val[k]);
        t += "],\"wwpc\":[";
        for (int k = 0; k < 6; ++k) debug_text_appendf(t, "%s\"0x%08X\"", k ? "," : "", r.wpc[k]);
        t += "],\"wwcy\":[";
        for (int k = 0; k < 6; ++k) debug_text_appendf(t, "%s%llu", k ? "," : "", static_cast<unsigned long long>(r.wcycle[k]));
        t += "],\"wwf\":[";
        for (int k = 0; k < 6; ++k) debug_text_appendf(t, "%s%u", k ? "," : "", r.wframe[k]);
        t += "],\"wwt\":[";
        for (int k = 0; k < 6; ++k) debug_text_appendf(t, "%s\"0x%08X\"", k ? "," : "", r.wtcb[k]);
        t += "]}";
        ++emitted;
        // The next record starts a new run, which counts itself.
        reps = 1;
    }
    debug_text_appendf(t, "],\"emitted\":%u}\n", emitted);
    debug_server_send_line(t.c_str());
}

void handle_parity_ctl(int id, const char *line) {
    // Reset comes before arming, so one request can clear the trace and start a new recording.
    if (json_get_int(line, "reset", 0) != 0) parity_trace_reset();
    const long arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1) parity_trace_arm(static_cast<int>(arm));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id, parity_trace_is_armed(),
                          parity_trace_is_frozen(), static_cast<unsigned long long>(parity_trace_total()));
}

// Fetches up to count records and filters them afterwards. The filters do not widen the search, so
// a narrow one may need a larger count to find anything.
void handle_devtrace_dump(int id, const char *line) {
    const long count = debug_clamp_count(json_get_int(line, "count", 65536), 1048576);
    // The initial bounds let every cycle below the largest 64-bit value through.
    u64 cyc_lo = 0, cyc_hi = ~0ull;
    json_get_auto(line, "cyc_lo", &cyc_lo);
    json_get_auto(line, "cyc_hi", &cyc_hi);
    const long src = json_get_int(line, "src", -1);
    std::unique_ptr<DeviceRecord[]> recs(new (std::nothrow) DeviceRecord[static_cast<size_t>(count)]);
    if (!recs) return send_error(id, "oom");
    const u32 n = device_trace_get(recs.get(), static_cast<u32>(count));
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
                       static_cast<unsigned long long>(device_trace_total()), device_trace_is_armed(), n);
    u32 emitted = 0;
    for (u32 i = 0; i < n && t.size() < 12582657; ++i) {
        const DeviceRecord &r = recs[i];
        // The cycle range includes its start but not its end: 100 to 200 accepts 100 through 199,
        // so adjoining ranges do not repeat an event. A negative source accepts all of them.
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi || (src >= 0 && r.source != static_cast<u32>(src))) continue;
        debug_text_appendf(t, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                           emitted ? "," : "", static_cast<unsigned long long>(r.seq),
                           static_cast<unsigned long long>(r.cycle), r.frame, r.source,
                           device_source_str(static_cast<int>(r.source)), r.value);
        ++emitted;
    }
    debug_text_appendf(t, "],\"emitted\":%u}\n", emitted);
    debug_server_send_line(t.c_str());
}

void handle_devtrace_ctl(int id, const char *line) {
    // The same order as in handle_parity_ctl: clear first, then arm or disarm, then report the
    // resulting state.
    if (json_get_int(line, "reset", 0) != 0) device_trace_reset();
    const long arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1) device_trace_arm(static_cast<int>(arm));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, device_trace_is_armed(),
                          static_cast<unsigned long long>(device_trace_total()));
}

// The summary is always sent; the single frames are added only for "raw". The window governs the
// summary and the count governs the frames.
void handle_latency(int id, const char *line) {
    const long window = json_get_int(line, "window", 240);
    const bool raw = json_get_int(line, "raw", 0) != 0;
    const long count = json_get_int(line, "count", 120);
    char summary[2048];
    summary[0] = '\0';
    latency_ring_summary_json(summary, sizeof summary, static_cast<int>(window));
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"summary\":%s", id, summary[0] ? summary : "{}");
    if (raw) {
        std::vector<char> frames(16 * 1024, '\0');
        latency_ring_dump_json(frames.data(), static_cast<int>(frames.size()), static_cast<int>(count));
        t += ",\"frames\":";
        t += frames[0] ? frames.data() : "[]";
    }
    t += "}";
    debug_server_send_line(t.c_str());
}

void handle_vk_perf(int id, const char *) {
    // The member is the Vulkan renderer's own report (an empty list in this build, which has no
    // Vulkan renderer). The report's buffer is kept, so the row never fails for want of memory.
    static char report[48 * 1024];
    // The buffer keeps the previous report between calls, so it is emptied before the writer runs.
    report[0] = '\0';
    vk_perf_json(report, sizeof report);
    send_wrapped(id, "vk_perf", report);
}

void handle_game_options(int id, const char *) {
    // The whole report, however long: 32 options with long names pass 3 KiB, and a report cut
    // in the middle of a string is no JSON at all. The first call measures it.
    const int length = game_options_debug_json(nullptr, 0);
    // One byte more than measured, for the terminator. A negative length counts as zero, as it
    // would otherwise become a huge size.
    std::vector<char> buf(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    game_options_debug_json(buf.data(), static_cast<int>(buf.size()));
    send_wrapped(id, "go", buf.data());
}

void handle_stack_profile(int id, const char *) {
    std::vector<char> buf(24 * 1024, '\0');
    stack_profile_json(buf.data(), static_cast<int>(buf.size()));
    send_wrapped(id, "sp", buf.data());
}

void handle_xprobe(int id, const char *) {
    std::vector<char> buf(56000, '\0');
    dirty_ram_xprobe_json(buf.data(), static_cast<int>(buf.size()));
    send_wrapped(id, "xprobe", buf.data());
}

void handle_xprobe_arm(int id, const char *line) {
    // A threshold past the 32-bit range is not the one asked: held at INT_MAX it would arm a
    // probe that never trips (or a warm-up that never ends) while answering a number nobody sent.
    for (const char *key : {"frame_trip", "stk_kb", "warmup"})
        if (debug_refuse_int_past(id, line, key)) return;
    // All three values have passed the range check by now, so the casts keep them intact, and a
    // refused request has armed nothing. A missing value is 0.
    const int trip = static_cast<int>(json_get_int(line, "frame_trip", 0));
    const int kb = static_cast<int>(json_get_int(line, "stk_kb", 0));
    const int warmup = static_cast<int>(json_get_int(line, "warmup", 0));
    dirty_ram_xprobe_arm(trip, kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, trip, kb, warmup);
}

void handle_xprobe_watch(int id, const char *line) {
    // The list whole: a cut would end it in the middle of an address, and watch another one.
    std::string targets;
    // The watch list is replaced only when the request carries usable text; otherwise the current
    // list is just reported.
    if (debug_request_text(line, "targets", targets) == DebugText::ok) dirty_ram_xprobe_watch_set(targets.c_str());
    const int n = dirty_ram_xprobe_watch_count();
    std::string t;
    debug_text_appendf(t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[", id, n);
    const size_t start = t.size();
    // Bounds the list's length, while "count" still gives the full number. An address takes 12
    // characters and a comma, so the list stops after at most 58 addresses.
    for (int i = 0; i < n && t.size() - start < 744; ++i) {
        u32 a = 0;
        // The comma depends on the text written so far, not on the index, so an address that
        // cannot be read leaves no stray comma.
        if (dirty_ram_xprobe_watch_get(i, &a)) debug_text_appendf(t, "%s\"0x%08X\"", t.size() > start ? "," : "", a);
    }
    t += "]";
    if (n == 0)
        t += ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what the game calls; "
             "pass targets=0x... to watch\"";
    t += "}";
    debug_server_send_line(t.c_str());
}

void handle_ce_profile(int id, const char *) {
    char profile[256];
    ce_profile_json(profile, sizeof profile);
    send_wrapped(id, "ce", profile);
}

}  // extern "C"
