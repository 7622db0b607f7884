// The freeze watchdog. Every 100 ms its thread reads the emulation counters without locks
// (torn or slightly stale values are tolerated), files them as one sample in a 64-entry ring,
// asks the classifier what the newest sample says against the one 19 samples older and asks
// the dump policy whether that deserves a dump, and publishes the heartbeat file. A dump is
// assembled by the report text builder and written with plain open/write/fsync and a rename
// that never replaces an earlier dump, so the fatal dump can also be written from a
// fatal-signal handler; there the trace sections,
// whose writers use stdio, are written as empty lists and no stack sample is taken.
#include "diag/freeze_watchdog.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>

#include "cdrom/cdrom.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/traps.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "core/time/scheduled_events.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio_diag.h"
#include "devices/timers/timers.h"
#include "diag/debug_server.h"
#include "diag/diag_test_seams.h"
#include "diag/report_text.h"
#include "diag/run_report.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "platform/clock.h"
#include "platform/file_publish.h"
#include "platform/stack_sample.h"
#include "platform/thread.h"

namespace {

constexpr const char *kHeartbeatFile = "psx_freeze_heartbeat.json";
constexpr size_t kHeartbeatBytes = 64 * 1024;
constexpr u32 kStackSampleTimeoutMs = 100;
constexpr u32 kDumpNameTries = 1000;  // numbers tried past a dump already at the name

char s_backend[32] = "psx-runtime";
std::atomic<bool> s_started{false};
// The run's end asks the watchdog to stop and waits until it has: a heartbeat written while
// the process's exit closes its streams and destroys its statics could crash inside libc.
std::atomic<bool> s_stop{false};
std::atomic<bool> s_stopped{false};
constexpr u64 kPresentExcuseFromMs = 500, kPresentExcuseUntilMs = 10000;
std::atomic<u32> s_last_wedge_kind{0};
std::atomic<bool> s_dump_in_progress{false};
std::atomic<u32> s_dump_sequence{0};
std::atomic<bool> s_fatal_dumped{false};
u64 s_main_thread_id = 0;
FreezeWindow s_window{};
FreezeDumpPolicy s_policy{};
char s_heartbeat[kHeartbeatBytes];
bool s_heartbeat_failure_told = false;  // watchdog thread only

// The dump is assembled in pieces of this buffer and written out whenever it fills.
char s_dump_buf[64 * 1024];

s64 wall_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

void write_all(int fd, const char *p, size_t n, bool *ok) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            *ok = false;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// A ReportText over s_dump_buf that goes to fd whenever a piece would not fit.
struct DumpOut {
    int fd;
    bool ok = true;
    ReportText t{s_dump_buf, sizeof s_dump_buf};
    explicit DumpOut(int f) : fd(f) {}
    void flush() {
        write_all(fd, t.buf, t.pos, &ok);
        t.truncate(0);
    }
    // Leaves at least n bytes of room.
    ReportText &room(size_t n) {
        if (t.room() < n + 1) flush();
        return t;
    }
};

void sample_json(ReportText &t, const HeartbeatSample &s, bool last) {
    t.put("    {\"wall\":");
    t.s(s.wall);
    t.put(",\"frame\":");
    t.u(s.frame);
    t.put(",\"cyc\":");
    t.u(s.cycle);
    t.put(",\"exc_re\":");
    t.u(s.exc_re);
    t.put(",\"dirty_insns\":");
    t.u(s.dirty_insns);
    t.put(",\"cur_fn\":\"");
    t.hex8(s.cur_fn);
    t.put("\",\"store_pc\":\"");
    t.hex8(s.store_pc);
    t.put("\",\"i_stat\":\"");
    t.hex8(s.i_stat);
    t.put("\",\"sio_stat\":\"");
    t.hex4(s.sio_stat);
    t.put("\",\"sio_ctrl\":\"");
    t.hex4(s.sio_ctrl);
    t.put("\",\"in_exc\":");
    t.u(s.in_exc);
    t.put(",\"mc_max\":");
    t.u(s.mc_max);
    t.put(",\"t1_count\":");
    t.u(s.t1_count);
    t.put(",\"t1_irq_fired\":");
    t.u(s.t1_irq_fired);
    t.put(",\"tcp_ms\":");
    t.u(s.tcp_ms);
    t.put(last ? "}\n" : "},\n");
}

// The samples of the window, oldest first: the newest count slots, ending before the head. A
// pause starts the count again but not the head, so the window's samples begin at slot 0 only
// until the first pause (start-up has one); from slot 0 the ring would list samples from
// before the pause, the newest ones left out.
template <typename Fn>
void for_each_sample(const FreezeWindow &w, Fn fn) {
    const u32 n = w.count;
    const u32 first = (w.head - n) & (FREEZE_RING - 1);
    for (u32 i = 0; i < n; ++i) fn(w.ring[(first + i) & (FREEZE_RING - 1)], i + 1 == n);
}

void stat_line(ReportText &t, const char *key, u64 v) {
    t.put(",\n  \"");
    t.put(key);
    t.put("\":");
    t.u(v);
}
void hex_line(ReportText &t, const char *key, u32 v, bool four = false) {
    t.put(",\n  \"");
    t.put(key);
    t.put("\":\"");
    if (four) t.hex4(static_cast<u16>(v));
    else t.hex8(v);
    t.put("\"");
}

// The members every heartbeat and dump open with.
void common_head(ReportText &t, const FreezeValues &v) {
    t.put("{\n  \"backend\":\"");
    t.escaped(s_backend, 64);
    t.put("\",\n  \"wall_clock_epoch\":");
    t.s(v.wall);
    stat_line(t, "frame_count", v.frame);
    stat_line(t, "psx_cycle_count", v.cycle);
    hex_line(t, "current_func", v.cur_fn);
    hex_line(t, "last_store_pc", v.store_pc);
    stat_line(t, "total_checks", v.checks);
    stat_line(t, "dispatch_count", v.dispatches);
    stat_line(t, "in_exception", v.in_exc);
}

// The SIO, interrupt and interpreter members, in the order heartbeat and dump share.
void sio_to_dirty_lines(ReportText &t, const FreezeValues &v) {
    hex_line(t, "sio_stat", v.sio_stat, true);
    hex_line(t, "sio_ctrl", v.sio_ctrl, true);
    stat_line(t, "sio_card_active", v.card_active);
    hex_line(t, "i_stat", v.i_stat);
    hex_line(t, "i_mask", v.i_mask);
    stat_line(t, "mc_max_state", v.mc_max);
    stat_line(t, "tx_writes", v.tx_writes);
    stat_line(t, "dirty_ram_blocks", g_dirty_ram_blocks_run);
    stat_line(t, "dirty_ram_insns", g_dirty_ram_insns_run);
    stat_line(t, "dirty_pump_max_gap_insns", g_dirty_pump_max_gap_insns);
    stat_line(t, "dirty_pump_count", g_dirty_pump_count);
}

void tcp_and_bail_lines(ReportText &t) {
    stat_line(t, "tcp_send_stall_ms", debug_server_get_tcp_stall_ms());
    stat_line(t, "tcp_clients_dropped", debug_server_get_tcp_drops());
    stat_line(t, "bail_first", g_psx_bail_first);
    stat_line(t, "bail_resolved", g_psx_bail_resolved);
    stat_line(t, "bail_flattened", g_psx_bail_flattened);
    stat_line(t, "bail_anomaly", g_psx_bail_anomaly);
}

void fatal_member(ReportText &t) {
    const char *reason = g_psx_fatal_reason;
    t.put(",\n  \"fatal\":");
    if (!reason) {
        t.put("null");
        return;
    }
    t.put("\"");
    t.escaped(reason, 384, 0x20, false);
    t.put("\"");
}

void dump_stack_sample(ReportText &t) {
    uintptr_t frames[PLATFORM_STACK_SAMPLE_MAX];
    const int n = platform_stack_sample(frames, PLATFORM_STACK_SAMPLE_MAX, kStackSampleTimeoutMs);
    t.put("[");
    for (int i = 0; i < n; ++i) {
        t.put(i ? ",{\"depth\":" : "{\"depth\":");
        t.u(static_cast<u64>(i));
        t.put(",\"addr\":\"0x");
        char digits[17];
        for (int k = 15; k >= 0; --k) digits[15 - k] = "0123456789ABCDEF"[(frames[i] >> (4 * k)) & 15];
        digits[16] = '\0';
        t.put(digits);
        t.put("\"");
        // Return addresses point past their call; the call itself is what belongs to the caller.
        PlatformSymbol sym;
        platform_symbolize(i ? frames[i] - 1 : frames[i], &sym);
        if (sym.has_symbol) {
            t.put(",\"symbol\":\"");
            char clean[511];
            size_t k = 0;
            for (; sym.name[k] && k < sizeof clean - 1; ++k) {
                const unsigned char c = static_cast<unsigned char>(sym.name[k]);
                clean[k] = (c == '"' || c == '\\' || c < 0x20) ? '_' : static_cast<char>(c);
            }
            clean[k] = '\0';
            t.put(clean);
            t.put("\",\"displacement\":");
            t.u(sym.displacement + (i ? 1 : 0));
        }
        if (sym.has_module && sym.module[0]) {
            t.put(",\"module\":\"");
            t.escaped(sym.module, 520);
            t.put("\",\"rva\":\"");
            t.hexu(sym.rva + (i ? 1 : 0));
            t.put("\"");
        }
        t.put("}");
    }
    t.put("]");
}

using SectionFn = void (*)(std::FILE *, u32);

// A trace section written through stdio onto the dump's descriptor; "[]" in signal context.
void trace_section(DumpOut &out, const char *key, SectionFn fn, u32 limit, bool in_signal) {
    out.room(64).put(key);
    if (in_signal) {
        out.room(8).put("[]");
    } else {
        out.flush();
        const int fd2 = dup(out.fd);
        std::FILE *f = fd2 >= 0 ? fdopen(fd2, "ab") : nullptr;
        if (f) {
            fn(f, limit);
            if (std::fflush(f) != 0 || std::ferror(f)) out.ok = false;
            std::fclose(f);
        } else {
            if (fd2 >= 0) close(fd2);
            out.room(8).put("[]");
        }
    }
    out.room(8).put(",\n");
}

int write_dump(const FreezeValues &v, bool in_signal) {
    const u32 kind = s_last_wedge_kind.load();
    if (s_dump_in_progress.exchange(true)) return 0;
    const u32 n = s_dump_sequence.fetch_add(1);
    char path[128], tmp[160];
    int result = 0;
    if (freeze_dump_format_path(path, sizeof path, s_backend, v.wall, n)) {
        // The temporary name is this process's own: two runs sharing the working folder whose
        // dumps of one second carry the same number neither remove nor publish each other's
        // file. The name fits (the dump's name is below 128 bytes, a pid at most 10 digits).
        ReportText tmp_name(tmp, sizeof tmp);
        tmp_name.put(path);
        tmp_name.put(".");
        tmp_name.u(static_cast<u64>(getpid()));
        tmp_name.put(".tmp");
        // Made afresh: whatever stands at the name (a FIFO would hold this thread, a link would
        // have its target truncated) is removed first, and the create neither follows a link nor
        // waits. All these calls are safe in a signal handler.
        unlink(tmp);
        const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd >= 0) {
            DumpOut out(fd);
            ReportText &t = out.room(8192);
            common_head(t, v);
            stat_line(t, "exception_entries", v.entries);
            stat_line(t, "exception_reentry_blocks", v.reentry_blocks);
            sio_to_dirty_lines(t, v);
            tcp_and_bail_lines(t);
            stat_line(t, "present_slow_count", g_present_slow_count);
            stat_line(t, "present_vsync_disabled", static_cast<u64>(g_present_vsync_disabled));
            stat_line(t, "wedge_kind", kind);
            t.put(",\n  \"wedge_kind_name\":\"");
            t.put(freeze_wedge_kind_name(kind));
            t.put("\",\n  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,"
                  "\"thread\":65536,\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
            t.put("  \"heartbeat_ring\":[\n");
            for_each_sample(s_window, [&](const HeartbeatSample &s, bool last) { sample_json(out.room(512), s, last); });
            out.room(8).put("  ],\n");
            trace_section(out, "  \"wtrace_all\":", debug_server_freeze_dump_wtrace_all_json, 262144, in_signal);
            trace_section(out, "  \"wtrace\":", debug_server_freeze_dump_wtrace_json, 65536, in_signal);
            trace_section(out, "  \"frame_history\":", debug_server_freeze_dump_frame_history_json, 3600, in_signal);
            trace_section(out, "  \"sio_pc_trace\":", debug_server_freeze_dump_sio_pc_json, 65536, in_signal);
            trace_section(out, "  \"thread_trace\":", debug_server_freeze_dump_thread_trace_json, 65536, in_signal);
            trace_section(out, "  \"restore_trace\":", debug_server_freeze_dump_restore_trace_json, 65536, in_signal);
            trace_section(out, "  \"fn_entry\":", debug_server_freeze_dump_fn_entry_json, 65536, in_signal);
            trace_section(out, "  \"dirty_block\":", debug_server_freeze_dump_dirty_block_json, 262144, in_signal);
            out.flush();
            ReportText &s = out.room(40000);
            s.put("  \"main_stack\":");
            const bool on_main = platform_thread_id() == s_main_thread_id;
            if (kind == WEDGE_HARD_FREEZE) {
                if (in_signal || on_main) s.put("[]");
                else dump_stack_sample(s);
                s.put(",\n  \"main_stack_samples\":[]");
            } else {
                s.put("[],\n  \"main_stack_samples\":");
                if (!in_signal && !on_main && s_main_thread_id &&
                    (kind == WEDGE_REENTRY_STORM || kind == WEDGE_SLOW_FRAMES || kind == WEDGE_SPIN_FREEZE)) {
                    out.flush();
                    out.room(8).put("[");
                    for (int i = 0; i < 8; ++i) {
                        if (i) out.room(8).put(",");
                        out.flush();
                        dump_stack_sample(out.room(40000));
                        platform_sleep_ms(2);
                    }
                    out.room(8).put("]");
                } else {
                    s.put("[]");
                }
            }
            out.room(8).put("\n,\n");
            run_report_cpu_scratchpad(out.room(6144));
            out.room(8).put("\n}\n");
            out.flush();
            bool ok = out.ok;
            if (fsync(fd) != 0) ok = false;
            if (close(fd) != 0) ok = false;
            // Published beside a dump already at the name, never over it: an earlier run's dump
            // of the same second carries the same number, since every run counts from 0. The
            // next free number is taken instead.
            if (ok) {
                PublishResult moved = platform_move_noreplace(tmp, path);
                for (u32 tries = 0; moved == PublishResult::target_exists && tries < kDumpNameTries; ++tries) {
                    if (!freeze_dump_format_path(path, sizeof path, s_backend, v.wall, s_dump_sequence.fetch_add(1))) break;
                    moved = platform_move_noreplace(tmp, path);
                }
                ok = moved == PublishResult::moved;
            }
            if (!ok) unlink(tmp);
            result = ok ? 1 : 0;
        }
    }
    s_dump_in_progress.store(false);
    return result;
}

void fatal_dump(bool in_signal) {
    if (s_fatal_dumped.exchange(true)) return;
    s_last_wedge_kind = WEDGE_FATAL;
    FreezeValues v;
    freeze_values_read(&v);
    write_dump(v, in_signal);
}

// A guest that waits while the MDEC decodes a movie or the drive reads the disc (a loading
// screen, a stream) repeats the same code without stores of its own, and is not stuck.
int device_recently_active(u32 n) { return mdec_recently_active(n) || cdrom_recently_active(n) ? 1 : 0; }

// One pass: sample, classify, maybe dump, build the heartbeat. Returns the heartbeat length.
size_t pass(char *buf, size_t size, bool allow_dump) {
    FreezeValues v;
    freeze_values_read(&v);
    HeartbeatSample s;
    freeze_sample_from(&v, &s);
    const int paused = freeze_heartbeat_paused() || freeze_present_excused(freeze_heartbeat_present_since(), platform_mono_ms());
    const u32 kind = freeze_window_observe(&s_window, &s, paused, device_recently_active);
    if (paused) {
        s_last_wedge_kind = 0;
    } else if (allow_dump && freeze_dump_policy_observe(&s_policy, kind, g_psx_fatal_reason != nullptr)) {
        s_last_wedge_kind = kind;
        freeze_dump_policy_record_result(&s_policy, write_dump(v, false));
    }
    return freeze_heartbeat_format(buf, size, &v, &s_window, &s_policy);
}

void heartbeat_thread() {
    platform_thread_set_name("psx-watchdog");
    while (!s_stop.load()) {
        const size_t n = pass(s_heartbeat, sizeof s_heartbeat, true);
        // A heartbeat that cannot be written is skipped for this pass and said once per run (a
        // folder that cannot be written fails every pass); one whose file names cannot be had
        // is skipped as well.
        try {
            PlatformPublishFailure failure;
            if (n > 0 && n < kHeartbeatBytes - 1 &&
                !platform_publish_file(kHeartbeatFile, std::string_view(s_heartbeat, n), &failure) &&
                !s_heartbeat_failure_told) {
                s_heartbeat_failure_told = true;
                run_report_tell_unwritable("the heartbeat", kHeartbeatFile, failure, false);
            }
        } catch (const std::bad_alloc &) {
        }
        for (int i = 0; i < 10 && !s_stop.load(); ++i) platform_sleep_ms(10);
    }
    s_stopped = true;
}

}  // namespace

extern "C" {

const char *freeze_wedge_kind_name(u32 kind) {
    switch (kind) {
        case WEDGE_NONE: return "(none)";
        case WEDGE_HARD_FREEZE: return "hard_freeze";
        case WEDGE_REENTRY_STORM: return "reentry_storm";
        case WEDGE_SLOW_FRAMES: return "slow_frames";
        case WEDGE_FATAL: return "fatal";
        case WEDGE_SPIN_FREEZE: return "spin_freeze";
        default: return "unknown";
    }
}

u32 freeze_classify(const HeartbeatSample *older, const HeartbeatSample *newer, FreezeMdecRecentFn mdec_recent) {
    const u64 frames = newer->frames_run > older->frames_run ? newer->frames_run - older->frames_run : 0;
    const u64 reentries = newer->exc_re > older->exc_re ? newer->exc_re - older->exc_re : 0;
    if (frames == 0) return WEDGE_HARD_FREEZE;
    if (reentries / frames > 20000) return WEDGE_REENTRY_STORM;
    if (frames < 10) return WEDGE_SLOW_FRAMES;
    if (newer->cur_fn == older->cur_fn && newer->store_pc == older->store_pc &&
        newer->dirty_insns == older->dirty_insns && newer->dispatches == older->dispatches &&
        !(mdec_recent && mdec_recent(static_cast<u32>(frames + 1))))
        return WEDGE_SPIN_FREEZE;
    return WEDGE_NONE;
}

u32 freeze_window_observe(FreezeWindow *w, const HeartbeatSample *sample, int paused, FreezeMdecRecentFn mdec_recent) {
    const u32 h = w->head;
    w->ring[h] = *sample;
    w->head = (h + 1) & (FREEZE_RING - 1);
    const u32 before = w->count;
    if (before < FREEZE_RING) ++w->count;
    if (paused) {
        w->count = 0;
        return WEDGE_NONE;
    }
    if (before == 0) w->start_frames_run = sample->frames_run;
    if (before < FREEZE_WINDOW) return WEDGE_NONE;
    const HeartbeatSample &older = w->ring[(h - FREEZE_WINDOW) & (FREEZE_RING - 1)];
    // No host frame yet: the guest runs towards its first vblank, whose host frame has not
    // begun. A guest whose cycle count moved (a load may set it back) is not frozen; one that
    // stood still is stuck, in guest or host code.
    if (sample->frames_run == w->start_frames_run)
        return sample->cycle != older.cycle ? WEDGE_NONE : WEDGE_HARD_FREEZE;
    return freeze_classify(&older, &w->ring[h], mdec_recent);
}

int freeze_dump_policy_observe(FreezeDumpPolicy *p, u32 kind, int fatal_set) {
    if (!p || fatal_set) return 0;
    if (kind == WEDGE_NONE) {
        if (p->in_event && ++p->quiet_samples >= 20) {
            p->quiet_samples = 0;
            p->event_kind = 0;
            p->in_event = 0;
        }
        return 0;
    }
    if (kind != WEDGE_HARD_FREEZE && kind != WEDGE_REENTRY_STORM && kind != WEDGE_SLOW_FRAMES &&
        kind != WEDGE_SPIN_FREEZE)
        return 0;
    p->quiet_samples = 0;
    if (p->in_event) {
        if (kind != WEDGE_HARD_FREEZE || p->event_kind == WEDGE_HARD_FREEZE) return 0;
        p->event_kind = WEDGE_HARD_FREEZE;
    } else {
        p->in_event = 1;
        p->event_kind = kind;
    }
    const u32 closed = kind == WEDGE_HARD_FREEZE ? p->closed_hard : p->closed_other;
    if (closed) {
        ++p->suppressed;
        return 0;
    }
    p->pending_kind = kind;
    return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int ok) {
    if (!p || !p->pending_kind) return;
    const bool hard = p->pending_kind == WEDGE_HARD_FREEZE;
    if (ok) {
        (hard ? p->closed_hard : p->closed_other) = 1;
        ++p->dumps_written;
    } else {
        ++p->dumps_failed;
        u32 &failures = hard ? p->failures_hard : p->failures_other;
        if (++failures >= 3) (hard ? p->closed_hard : p->closed_other) = 1;
        p->quiet_samples = 0;
        p->event_kind = 0;
        p->in_event = 0;
    }
    p->pending_kind = 0;
}

int freeze_dump_format_path(char *buf, size_t size, const char *tag, s64 epoch, u32 n) {
    if (!buf || !tag || size == 0) return 0;
    buf[0] = '\0';
    // The numbers and the extension take at most 37 characters; with the tag's own length the
    // whole name's length is known before anything is written, so any tag that fits is taken.
    char tail_text[48];
    ReportText tail(tail_text, sizeof tail_text);
    tail.put("_");
    tail.s(epoch);
    tail.put("_");
    tail.u(n);
    tail.put(".json");
    static constexpr char kPrefix[] = "psx_freeze_dump_";
    const size_t length = (sizeof kPrefix - 1) + std::strlen(tag) + tail.pos;
    if (length >= size) return 0;
    ReportText t(buf, size);
    t.put(kPrefix);
    t.put(tag);
    t.put_n(tail_text, tail.pos);
    return 1;
}

void freeze_values_read(FreezeValues *v) {
    *v = FreezeValues{};
    v->cycle = psx_get_cycle_count();
    v->frame = s_frame_count;
    v->cur_fn = g_debug_current_func_addr;
    v->store_pc = g_debug_last_store_pc;
    psx_get_freeze_diag(&v->checks, &v->dispatches, &v->in_exc, &v->cooldown, &v->entries, &v->reentry_blocks);
    u16 stat = 0, ctrl = 0;
    sio_get_freeze_diag(&v->sio_irq_pending, &v->sio_countdown, &stat, &ctrl, &v->card_active);
    v->sio_stat = stat;
    v->sio_ctrl = ctrl;
    v->mc_max = sio_get_mc_max_state();
    v->tx_writes = sio_get_tx_writes();
    v->i_stat = i_stat;
    v->i_mask = i_mask;
    v->wall = wall_now();
}

void freeze_sample_from(const FreezeValues *v, HeartbeatSample *s) {
    *s = HeartbeatSample{};
    s->frame = v->frame;
    s->frames_run = g_host_frames_run;
    s->cycle = v->cycle;
    s->exc_re = v->reentry_blocks;
    s->dirty_insns = g_dirty_ram_insns_run;
    s->dispatches = psx_guest_dispatches();
    s->cur_fn = v->cur_fn;
    s->store_pc = v->store_pc;
    s->i_stat = v->i_stat;
    s->sio_stat = v->sio_stat;
    s->sio_ctrl = v->sio_ctrl;
    s->in_exc = static_cast<u8>(v->in_exc);
    s->mc_max = static_cast<u8>(v->mc_max);
    s->wall = v->wall;
    s->tcp_ms = debug_server_get_tcp_stall_ms();
    timers_get_debug(1, &s->t1_count, nullptr, nullptr, &s->t1_irq_fired);
}

size_t freeze_heartbeat_format(char *buf, size_t size, const FreezeValues *v, const FreezeWindow *w,
                               const FreezeDumpPolicy *p) {
    if (!buf || size == 0) return 0;
    ReportText t(buf, size);
    common_head(t, *v);
    stat_line(t, "post_exception_cooldown", v->cooldown);
    stat_line(t, "exception_entries", v->entries);
    stat_line(t, "exception_reentry_blocks", v->reentry_blocks);
    stat_line(t, "sio_irq_pending", v->sio_irq_pending);
    t.put(",\n  \"sio_irq_countdown\":");
    t.s(v->sio_countdown);
    sio_to_dirty_lines(t, *v);
    u16 t1_count = 0, t1_target = 0;
    u32 t1_mode = 0;
    u64 t1_irqs = 0;
    timers_get_debug(1, &t1_count, &t1_target, &t1_mode, &t1_irqs);
    stat_line(t, "t1_count", t1_count);
    stat_line(t, "t1_target", t1_target);
    hex_line(t, "t1_mode", t1_mode & 0xFFFFu, true);
    stat_line(t, "t1_clock_src", (t1_mode >> 8) & 3u);
    stat_line(t, "t1_irq_on_target", (t1_mode >> 4) & 1u);
    stat_line(t, "t1_irq_fired", t1_irqs);
    u32 top_ra = 0, top_pc = 0, top_sp = 0, top_gsp = 0, unique = 0;
    u64 top_count = 0;
    psx_bail_ledger_top(&top_ra, &top_pc, &top_sp, &top_gsp, &top_count, &unique);
    hex_line(t, "bail_top_site_ra", top_ra);
    hex_line(t, "bail_top_wild_pc", top_pc);
    hex_line(t, "bail_top_site_sp", top_sp);
    hex_line(t, "bail_top_guest_sp", top_gsp);
    stat_line(t, "bail_top_count", top_count);
    stat_line(t, "bail_unique_keys", unique);
    hex_line(t, "bail_first_site_ra", g_bail_first_site_ra);
    hex_line(t, "bail_first_wild_pc", g_bail_first_wild_pc);
    stat_line(t, "bail_first_frame", g_bail_first_frame);
    stat_line(t, "bail_first_in_exc", g_bail_first_in_exc);
    stat_line(t, "ra_tw_latched", g_ra_tw_latched);
    stat_line(t, "ra_tw_site", g_ra_tw_site);
    hex_line(t, "ra_tw_pc", g_ra_tw_pc);
    hex_line(t, "ra_tw_prev_ra", g_ra_tw_prev_ra);
    stat_line(t, "ra_tw_frame", g_ra_tw_frame);
    stat_line(t, "ra_tw_in_exc", g_ra_tw_in_exc);
    hex_line(t, "ra_tw_sp", g_ra_tw_sp);
    stat_line(t, "vblank_raise_count", g_vblank_raise_count);
    stat_line(t, "vblank_deliver_count", g_vblank_deliver_count);
    stat_line(t, "vblank_ack_count", g_vblank_ack_count);
    stat_line(t, "irq_deliver_count", g_irq_deliver_count);
    tcp_and_bail_lines(t);
    stat_line(t, "automatic_freeze_dumps", p->dumps_written);
    stat_line(t, "failed_freeze_dumps", p->dumps_failed);
    stat_line(t, "suppressed_freeze_events", p->suppressed);
    stat_line(t, "automatic_freeze_dump_limit", 2);
    fatal_member(t);
    t.put(",\n  \"ring\":[\n");
    // Every sample must fit whole, with the closing members after it.
    const size_t tail_room = 6144 + 16;
    for_each_sample(*w, [&](const HeartbeatSample &s, bool last) {
        if (t.room() < 512 + tail_room) return;
        sample_json(t, s, last);
    });
    t.put("  ],\n");
    run_report_cpu_scratchpad(t);
    t.put("\n}\n");
    return t.pos;
}

size_t hb_format_cpu_scratchpad(char *buf, size_t size) {
    if (!buf || size < 64) {
        if (buf && size) buf[0] = '\0';
        return 0;
    }
    ReportText t(buf, size);
    run_report_cpu_scratchpad(t);
    return t.pos;
}

int freeze_dump_write(const FreezeValues *v) { return v ? write_dump(*v, false) : 0; }

// The watchdog's stop (freeze_heartbeat_stop), armed by its start.
static void stop_watchdog(void) {
    if (!s_started.load() || s_stopped.load()) return;
    s_stop = true;
    // A pass takes microseconds; a second is far more than one pass and one sleep step.
    for (int i = 0; i < 1000 && !s_stopped.load(); ++i) platform_sleep_ms(1);
}

void freeze_heartbeat_start(const char *tag) {
    if (s_started.load()) return;
    freeze_heartbeat_set_stopper(stop_watchdog);
    if (tag && *tag) {
        const size_t n = strnlen(tag, sizeof s_backend - 1);
        std::memcpy(s_backend, tag, n);
        s_backend[n] = '\0';
    }
    s_main_thread_id = platform_thread_id();
    platform_stack_sample_register_current();
    std::thread t;
    if (!platform_thread_start_named(t, "freeze watchdog", heartbeat_thread)) return;
    t.detach();
    s_started = true;
}

int freeze_present_excused(u64 since_ms, u64 now_ms) {
    if (since_ms == 0 || now_ms < since_ms) return 0;
    const u64 lasted = now_ms - since_ms;
    return lasted >= kPresentExcuseFromMs && lasted < kPresentExcuseUntilMs ? 1 : 0;
}

void freeze_heartbeat_fatal_dump(const char *) { fatal_dump(false); }
void freeze_heartbeat_fatal_dump_signal(const char *) { fatal_dump(true); }

size_t freeze_watchdog_pass_for_bench(char *buf, size_t size) { return pass(buf, size, false); }

}  // extern "C"
