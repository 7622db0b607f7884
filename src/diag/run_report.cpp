// The run report. One static 8 MiB buffer is filled by the report text builder and published
// as "psx_last_run_report.json" in the working folder twice: once before the native stack walk
// (with "native_stack": null) and once complete, so a crash inside the walk still leaves a valid
// file. Each version goes to a temporary file of this process that is renamed over the report,
// so a kill at any moment leaves the previous report or a whole new one, and whatever stands at
// the report's name (a FIFO, a link) is replaced, never opened. A report that cannot be written
// is said once on stderr. The writer may run inside a fatal-signal handler, so everything here
// is plain loads, our own formatting and system calls on names made before any fault; producers
// that format with stdio are asked only outside signal context. A second thread failing while
// one writes skips the report: an atomic flag keeps their text from being interleaved in the
// one buffer.
#include "diag/run_report.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "util/echo_text.h"
#include "core/bus/bus.h"
#include "core/check/xprobe.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/trace/crash_trace.h"
#include "core/trace/fatal.h"
#include "diag/debug_server.h"
#include "diag/freeze_watchdog.h"
#include "host/stack_profile.h"
#include "overlays/overlay_launch.h"
#include "overlays/overlay_loader.h"
#include "platform/file_publish.h"
#include "platform/std_streams.h"
#include "platform/thread.h"

extern "C" {
const char *volatile g_psx_fatal_reason = nullptr;
}

namespace {

constexpr size_t kReportBytes = 8u * 1024 * 1024;
constexpr const char *kReportFile = "psx_last_run_report.json";
// The release named as "build": set once, before any thread that could write a report.
std::atomic<const char *> s_build{"unknown"};

char s_report[kReportBytes];
std::atomic<bool> s_writer_active{false};

// Side scratch for producers that write into a buffer of their own.
char s_side[1024 * 1024];

// The publication's names, made before any fault can come (a fatal signal may arrive inside the
// allocator): the report's and room for the temporary one's, which holds the process id
// (written when the report is, as a forked child writes its own).
const std::string s_report_target = kReportFile;
std::string s_report_temp = [] {
    std::string t;
    t.reserve(64);
    return t;
}();
std::atomic<bool> s_report_failure_told{false};

void publish_report(const char *data, size_t n, bool in_signal) {
    char temp[64];
    ReportText name(temp, sizeof temp);
    name.put(kReportFile);
    name.put(".");
    name.u(static_cast<u64>(getpid()));
    name.put(".tmp");
    s_report_temp.assign(temp, name.pos);  // within the room reserved: no allocation
    PlatformPublishFailure failure;
    if (platform_publish_file_parts(s_report_target, s_report_temp, {std::string_view(data, n)}, &failure)) return;
    if (s_report_failure_told.exchange(true)) return;
    run_report_tell_unwritable("the run report", kReportFile, failure, in_signal);
}

// Copies up to len bytes of guest memory at addr without side effects: the first KiB at
// physical 0x1F800000 from the scratchpad, physical addresses below 8 MiB from RAM (mirrors
// folded, clipped at the RAM size); anything else copies nothing.
size_t peek_guest(u32 addr, size_t len, u8 *out) {
    const u32 phys = addr & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys < 0x1F800400u) {
        const u8 *sp = memory_get_scratchpad_ptr();
        if (!sp) return 0;
        const u32 off = phys - 0x1F800000u;
        const size_t n = len < 0x400u - off ? len : 0x400u - off;
        std::memcpy(out, sp + off, n);
        return n;
    }
    if (phys < 0x800000u && g_psx_ram && g_psx_ram_size) {
        const u32 off = phys & g_psx_ram_mask;
        if (off >= g_psx_ram_size) return 0;
        const size_t n = len < g_psx_ram_size - off ? len : g_psx_ram_size - off;
        std::memcpy(out, g_psx_ram + off, n);
        return n;
    }
    return 0;
}

void peek_object(ReportText &t, u32 addr, size_t len) {
    u8 bytes[1024];
    const size_t n = peek_guest(addr, len < sizeof bytes ? len : sizeof bytes, bytes);
    t.put("{\"addr\":\"");
    t.hex8(addr);
    t.put("\",\"len\":");
    t.u(n);
    t.put(",\"hex\":\"");
    t.hex_bytes(bytes, n);
    t.put("\"}");
}

u32 ra_peek_addr(u32 ra) { return (ra & ~3u) < 32 ? (ra & ~3u) : (ra & ~3u) - 32; }
u32 s0_peek_addr(u32 s0) { return (s0 & ~3u) < 16 ? (s0 & ~3u) : (s0 & ~3u) - 16; }

// The J/JAL target of the call before ra; 0 when there is none.
bool jal_target(const CPUState *cpu, u32 *target) {
    if (!cpu || cpu->gpr[31] < 8) return false;
    const u32 ra = cpu->gpr[31];
    u8 w[4];
    if (peek_guest((ra & ~3u) - 8, 4, w) != 4) return false;
    const u32 word = static_cast<u32>(w[0]) | static_cast<u32>(w[1]) << 8 | static_cast<u32>(w[2]) << 16 |
                     static_cast<u32>(w[3]) << 24;
    const u32 op = word >> 26;
    if (op != 2 && op != 3) return false;
    *target = ((ra - 8) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
    return true;
}

void cpu_registers(ReportText &t, const CPUState *cpu, const char *sep_open, const char *indent, const char *nl) {
    static const char *const kNames[] = {"pc", "hi", "lo", "sr", "cause", "epc"};
    const u32 vals[] = {cpu->pc, cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14]};
    t.put(sep_open);
    for (int i = 0; i < 6; ++i) {
        t.put(indent);
        t.put("\"");
        t.put(kNames[i]);
        t.put(*nl ? "\": \"" : "\":\"");
        t.hex8(vals[i]);
        t.put("\",");
        t.put(nl);
    }
    t.put(indent);
    t.put(*nl ? "\"iec\": " : "\"iec\":");
    t.u(cpu->cop0[12] & 1u);
    t.put(",");
    t.put(nl);
    t.put(indent);
    t.put(*nl ? "\"im2\": " : "\"im2\":");
    t.u((cpu->cop0[12] >> 10) & 1u);
    t.put(",");
    t.put(nl);
    t.put(indent);
    t.put(*nl ? "\"gpr\": [" : "\"gpr\":[");
    for (int i = 0; i < 32; ++i) {
        t.put(i ? ",\"" : "\"");
        t.hex8(cpu->gpr[i]);
        t.put("\"");
    }
}

// What became of the log on stdout and stderr: a stream cut by a write that failed (a reader
// that went away, a full disk) and lines dropped while a reader did not keep up. Streams that go
// to one destination (2>&1) have one count of dropped lines between them: it is given once,
// under stdout, and each names the other in "shared_with" (empty for a stream of its own).
void log_streams(ReportText &t) {
    t.put("  \"log_streams\": {");
    for (const int fd : {1, 2}) {
        PlatformStdStreamState st{};
        platform_std_stream_state(fd, &st);
        if (fd == 2 && st.shared_with == 1) st.dropped_lines = 0;
        t.put(fd == 1 ? "\"stdout\": {\"cut\": " : ", \"stderr\": {\"cut\": ");
        t.u(st.cut_error != 0 ? 1 : 0);
        t.put(", \"cut_reason\": \"");
        if (st.cut_error != 0) {
            const char *why = strerrordesc_np(st.cut_error);
            t.escaped(why ? why : "unknown error", 128);
        }
        t.put("\", \"dropped_lines\": ");
        t.u(st.dropped_lines);
        t.put(st.shared_with == 1 ? ", \"shared_with\": \"stdout\"}"
                                  : st.shared_with == 2 ? ", \"shared_with\": \"stderr\"}" : ", \"shared_with\": \"\"}");
    }
    t.put("},\n");
}

void head(ReportText &t, const char *reason) {
    t.put("{\n  \"reason\": \"");
    const size_t at = t.pos;
    t.escaped(reason, 384);
    if (t.pos == at) t.put("(unknown)");
    t.put("\",\n  \"exit_origin\": \"");
    t.escaped(psx_crash_trace_exit_origin(), 384);
    t.put("\",\n");
    log_streams(t);
    const char *degraded = autocompile_degraded_reason();
    t.put("  \"autocompile_degraded\": ");
    t.u(degraded ? 1 : 0);
    t.put(",\n  \"autocompile_degraded_reason\": \"");
    if (degraded) t.escaped(degraded, 640, 0x21, false);
    t.put("\",\n  \"build\": \"");
    t.escaped(s_build.load(std::memory_order_relaxed), 256);
    t.put("\",\n  \"timestamp\": \"");
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        char stamp[32];
        report_format_utc(now.tv_sec, stamp);
        t.put(stamp);
    }
    t.put("\",\n  \"frame\": ");
    t.u(s_frame_count);
    t.put(",\n  \"dispatch_depth\": ");
    t.s(g_psx_dispatch_depth);
    t.put(",\n  \"last_func_addr\": \"");
    t.hex8(g_debug_current_func_addr);
    t.put("\",\n  \"last_store_pc\": \"");
    t.hex8(g_debug_last_store_pc);
    t.put("\",\n  \"interp_unsupported\": {\n    \"midblock_count\": ");
    t.u(g_dirty_ram_unsupported_midblock);
    t.put(",\n    \"pc\": \"");
    t.hex8(g_dirty_ram_last_unsupported_pc);
    t.put("\",\n    \"insn\": \"");
    t.hex8(g_dirty_ram_last_unsupported_insn);
    t.put("\",\n    \"reason\": \"");
    const char *ur = g_dirty_ram_last_unsupported_reason;
    if (ur) t.escaped(ur, 384);
    else t.put("(none)");
    t.put("\",\n    \"block_entry\": \"");
    t.hex8(g_dirty_ram_last_unsupported_entry);
    t.put("\",\n    \"entry_ra\": \"");
    t.hex8(g_dirty_ram_last_unsupported_entry_ra);
    t.put("\",\n    \"entry_sp\": \"");
    t.hex8(g_dirty_ram_last_unsupported_entry_sp);
    t.put("\",\n    \"insns_into_block\": ");
    t.u(static_cast<u32>(g_dirty_ram_last_unsupported_insns));
    t.put("\n  },\n");
}

// One word of a thread's stack. Whole stack ranges are read, live frames and dead ones alike,
// so the address sanitizer must not check these loads.
__attribute__((no_sanitize("address"), noinline)) uintptr_t stack_word(uintptr_t a) {
    return *reinterpret_cast<const volatile uintptr_t *>(a);
}

void seh(ReportText &t, const PlatformFault &f) {
    uintptr_t low = 0, base = 0;
    platform_thread_stack_bounds_cached(&low, &base);
    t.put("  \"seh\": {\n    \"code\": \"");
    t.hex8(static_cast<u32>(f.signo));
    t.put("\",\n    \"address\": \"");
    t.ptr(f.rip);
    t.put("\",\n    \"access\": \"");
    t.put(f.access ? f.access : "?");
    t.put("\",\n    \"fault_addr\": \"");
    t.ptr(f.fault_addr);
    t.put("\",\n    \"rip\": \"");
    t.hexu(f.rip);
    t.put("\",\n    \"rsp\": \"");
    t.hexu(f.rsp);
    t.put("\",\n    \"stack_base\": \"");
    t.hexu(base);
    t.put("\",\n    \"stack_limit\": \"");
    t.hexu(low);
    t.put("\",\n    \"thread_id\": ");
    t.u(platform_thread_id());
    t.put(",\n    \"registers\": {\"rax\":\"");
    t.hexu(f.rax);
    t.put("\",\"rcx\":\"");
    t.hexu(f.rcx);
    t.put("\",\"rdx\":\"");
    t.hexu(f.rdx);
    t.put("\",\"r8\":\"");
    t.hexu(f.r8);
    t.put("\",\"r9\":\"");
    t.hexu(f.r9);
    t.put("\"},\n    \"module\": \"");
    const char *path = nullptr;
    uintptr_t mod_base = 0;
    if (platform_crash_find_module(f.rip, &path, &mod_base)) t.escaped(path, 520);
    else t.put("?");
    t.put("\",\n    \"module_base\": \"");
    t.ptr(mod_base);
    t.put("\",\n    \"module_offset\": \"");
    t.hexu(path ? f.rip - mod_base : 0);
    t.put("\",\n    \"stack_scan\": [");
    // Slots upward from the faulting stack pointer that hold addresses of loaded code.
    int found = 0;
    const uintptr_t sp = f.rsp & ~static_cast<uintptr_t>(7);
    if (base && sp >= low && sp < base) {
        for (uintptr_t a = sp, i = 0; i < 512 && a + 8 <= base && found < 24; a += 8, ++i) {
            const uintptr_t v = stack_word(a);
            const char *mp = nullptr;
            uintptr_t mb = 0;
            if (v < 0x10000 || !platform_crash_find_module(v, &mp, &mb)) continue;
            const char *name = std::strrchr(mp, '/');
            t.put(found ? ",\n      {\"module\": \"" : "\n      {\"module\": \"");
            t.escaped(name ? name + 1 : mp, 520);
            t.put("\", \"offset\": \"");
            t.hexu(v - mb);
            t.put("\"}");
            ++found;
        }
    }
    t.put("\n    ]\n  },\n");
}

void cpu_section(ReportText &t, const CPUState *cpu) {
    if (!cpu) {
        t.put("  \"cpu\": null,\n");
        return;
    }
    cpu_registers(t, cpu, "  \"cpu\": {\n", "    ", "\n");
    t.put("]\n  },\n");
}

void peeks(ReportText &t, const CPUState *cpu) {
    const u32 ra = cpu ? cpu->gpr[31] : 0, s0 = cpu ? cpu->gpr[16] : 0;
    t.put("  \"ram_peeks\": {\"ra\":");
    peek_object(t, cpu ? ra_peek_addr(ra) : 0, 64);
    t.put(",\"s0\":");
    peek_object(t, cpu ? s0_peek_addr(s0) : 0, 48);
    u32 target = 0;
    if (jal_target(cpu, &target)) {
        t.put(",\"jal_target\":");
        peek_object(t, target, 64);
    } else {
        t.put(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    }
    t.put(",\"overlay_80165000\":");
    peek_object(t, 0x80165000u, 64);
    t.put(",\"scratchpad\":");
    peek_object(t, 0x1F800000u, 1024);
    t.put("},\n");
}

void overlay_loader(ReportText &t) {
    int active = 0, valid = 0, nchecked = 0, found = 0;
    u32 last_crc = 0, invalidations = 0, revalidations = 0, no_manifest = 0, sm_pc = 0, sm_addr = 0, sm_size = 0;
    s32 dlls = 0, dlls_again = 0;
    u64 native = 0, interp = 0, stale = 0;
    overlay_loader_get_status(&active, &valid, &nchecked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &last_crc,
                              &found);
    overlay_loader_get_counters(&dlls, &invalidations, &no_manifest, &native, &interp, &stale, &sm_pc, &sm_addr,
                                &sm_size, &dlls_again, &revalidations);
    const int frozen = overlay_loader_load_frozen();
    const int resim = 0;  // netplay never resimulates in this build
    t.put("  \"overlay_loader\": {\n    \"inprogress\": \"");
    t.hex8(overlay_loader_get_inprogress());
    t.put("\",\n    \"load_freeze\": ");
    t.s(frozen);
    t.put(",\n    \"resimulating\": ");
    t.s(resim);
    t.put(",\n    \"loads_allowed\": ");
    t.s(!frozen && !resim ? 1 : 0);
    t.put(",\n    \"active\": ");
    t.s(active);
    t.put(",\n    \"valid_count\": ");
    t.s(valid);
    t.put(",\n    \"registered\": ");
    t.s(overlay_loader_registered_count());
    t.put(",\n    \"regions_checked\": ");
    t.s(nchecked);
    t.put(",\n    \"last_crc\": \"");
    t.hex8(last_crc);
    t.put("\",\n    \"last_file_found\": ");
    t.s(found);
    t.put(",\n    \"loads\": ");
    t.u(static_cast<u32>(dlls));
    t.put(",\n    \"invalidations\": ");
    t.u(invalidations);
    t.put(",\n    \"revalidations\": ");
    t.u(revalidations);
    t.put(",\n    \"stale_blocked\": ");
    t.u(stale);
    t.put(",\n    \"disp_native\": ");
    t.u(native);
    t.put(",\n    \"disp_interp\": ");
    t.u(interp);
    t.put("\n  },\n");
}

void recent(ReportText &t) {
    const u32 total = g_psx_recent_fn_i;
    const u32 count = total < PSX_RECENT_FN_SLOTS ? total : PSX_RECENT_FN_SLOTS;
    t.put("  \"recursion_func\": \"");
    t.hex8(g_psx_recursion_func);
    t.put("\",\n  \"recent_fn\": {\n    \"total\": ");
    t.u(total);
    t.put(",\n    \"count\": ");
    t.u(count);
    t.put(",\n    \"addrs\": [");
    for (u32 i = 0; i < count; ++i) {
        t.put(i ? ",\"" : "\"");
        t.hex8(g_psx_recent_fn[(total - count + i) & (PSX_RECENT_FN_SLOTS - 1)]);
        t.put("\"");
    }
    t.put("]\n  },\n");
}

// A producer's JSON under key, when it yields text.
void side_section(ReportText &t, const char *key, int n) {
    if (n <= 0) return;
    t.put("  \"");
    t.put(key);
    t.put("\": ");
    t.put_n(s_side, static_cast<size_t>(n) < sizeof s_side ? static_cast<size_t>(n) : sizeof s_side - 1);
    t.put(",\n");
}

void optional_sections(ReportText &t) {
    int n = dirty_ram_re954_json(s_side, 8192);
    if (n > 0) t.put_n(s_side, static_cast<size_t>(n) < 8192 ? static_cast<size_t>(n) : 8191);
    side_section(t, "stack_profile", stack_profile_json(s_side, 24 * 1024));
    side_section(t, "xprobe", dirty_ram_xprobe_json(s_side, sizeof s_side));
}

// Does the code before v look like a call that returns to v?
bool after_call(uintptr_t v) {
    const auto *b = reinterpret_cast<const u8 *>(v);
    if (b[-5] == 0xE8) return true;
    if (b[-3] == 0xFF && ((b[-2] & ~7u) == 0x10 || (b[-2] & ~7u) == 0xD0)) return true;
    if (b[-5] == 0x15 && b[-6] == 0xFF) return true;
    if ((b[-3] & ~7u) == 0x50 && b[-4] == 0xFF) return true;
    return false;
}

void native_stack(ReportText &t, const PlatformFault *fault) {
    uintptr_t mod_base = 0, text_lo = 0, text_hi = 0;
    const bool have_text = platform_crash_text_bounds(&mod_base, &text_lo, &text_hi) != 0;
    t.put("  \"native_stack\": {\n    \"module_base\": \"");
    t.hexu(mod_base);
    t.put("\",\n    \"text_lo_rva\": \"");
    t.hexu(have_text ? text_lo - mod_base : 0);
    t.put("\",\n    \"text_hi_rva\": \"");
    t.hexu(have_text ? text_hi - mod_base : 0);
    t.put("\",\n    \"frames\": [");
    struct Bin {
        u32 rva, n;
    } hist[24];
    int bins = 0, runs = 0, total = 0;
    uintptr_t low = 0, base = 0;
    volatile uintptr_t here = 0;
    const uintptr_t start =
        (fault ? static_cast<uintptr_t>(fault->rsp) : reinterpret_cast<uintptr_t>(&here)) & ~static_cast<uintptr_t>(7);
    if (have_text && platform_thread_stack_bounds_cached(&low, &base) && start >= low && start < base) {
        u32 run_rva = 0;
        int run_n = 0;
        auto emit_run = [&] {
            if (run_n == 0 || runs >= 256) return;
            t.put(runs ? ",{\"rva\":\"" : "{\"rva\":\"");
            t.hexu(run_rva);
            t.put("\",\"n\":");
            t.u(static_cast<u64>(run_n));
            t.put("}");
            ++runs;
        };
        for (uintptr_t a = start; a + 8 <= base && total < 300000; a += 8) {
            const uintptr_t v = stack_word(a);
            if (v < text_lo + 7 || v >= text_hi || !after_call(v)) continue;
            const u32 rva = static_cast<u32>(v - mod_base);
            ++total;
            int k = 0;
            while (k < bins && hist[k].rva != rva) ++k;
            if (k < bins) ++hist[k].n;
            else if (bins < 24) hist[bins++] = Bin{rva, 1};
            if (run_n && rva == run_rva) {
                ++run_n;
            } else {
                emit_run();
                run_rva = rva;
                run_n = 1;
            }
        }
        emit_run();
    }
    t.put("],\n    \"total_frames\": ");
    t.u(static_cast<u64>(total));
    t.put(",\n    \"runs_emitted\": ");
    t.u(static_cast<u64>(runs));
    t.put(",\n    \"histogram\": [");
    for (int k = 0; k < bins; ++k) {
        t.put(k ? ",{\"rva\":\"" : "{\"rva\":\"");
        t.hexu(hist[k].rva);
        t.put("\",\"n\":");
        t.u(hist[k].n);
        t.put("}");
    }
    t.put("]\n  },\n");
}

void tails(ReportText &t) {
    const u64 dtotal = crash_trace_dispatch_seq_get();
    const u64 dcount = dtotal < 256 ? dtotal : 256;
    t.put("  \"dispatch_tail\": {\n    \"total\": ");
    t.u(dtotal);
    t.put(",\n    \"count\": ");
    t.u(dcount);
    t.put(",\n    \"addrs\": [");
    for (u64 i = 0; i < dcount; ++i) {
        t.put(i ? ",\"" : "\"");
        t.hex8(crash_trace_dispatch_ring_get(static_cast<u16>(dtotal - dcount + i)));
        t.put("\"");
    }
    t.put("]\n  },\n");

    const u64 utotal = crash_trace_unknown_seq_get();
    const u64 ucount = utotal < 50 ? utotal : 50;
    t.put("  \"unknown_dispatch_tail\": {\n    \"total\": ");
    t.u(utotal);
    t.put(",\n    \"count\": ");
    t.u(ucount);
    t.put(",\n    \"entries\": [");
    for (u64 i = 0; i < ucount; ++i) {
        CrashTraceUnknownRecord r{};
        crash_trace_unknown_get(&r, utotal - ucount + i);
        t.put(i ? ",{\"seq\":" : "{\"seq\":");
        t.u(r.seq);
        const u32 vals[] = {r.addr, r.phys, r.ra, r.a0, r.a1};
        static const char *const keys[] = {",\"addr\":\"", "\",\"phys\":\"", "\",\"ra\":\"", "\",\"a0\":\"",
                                           "\",\"a1\":\""};
        for (int k = 0; k < 5; ++k) {
            t.put(keys[k]);
            t.hex8(vals[k]);
        }
        t.put("\",\"frame\":");
        t.u(r.frame);
        t.put("}");
    }
    t.put("]\n  },\n");

    u32 targets[50], homes[50], kinds[50];
    u64 counts[50];
    const u32 n = psx_segment_miss_summary(targets, homes, counts, kinds, 50);
    t.put("  \"segment_misses\": {\n    \"total\": ");
    t.u(psx_segment_miss_total());
    t.put(",\n    \"unique\": ");
    t.u(psx_segment_miss_unique());
    t.put(",\n    \"top\": [");
    for (u32 i = 0; i < n; ++i) {
        t.put(i ? ",{\"pc\":\"" : "{\"pc\":\"");
        t.hex8(targets[i]);
        t.put("\",\"home\":\"");
        t.hex8(homes[i]);
        t.put("\",\"count\":");
        t.u(counts[i]);
        t.put(",\"kind\":\"");
        t.put(psx_segment_miss_kind_name(kinds[i]));
        t.put("\"}");
    }
    t.put("]\n  },\n");

    const DirtyRamBlockLog b = g_dirty_ram_block_log;
    const u64 btotal = g_dirty_ram_block_log_seq;
    t.put("  \"dirty_block_tail\": {\n    \"total\": ");
    t.u(btotal);
    t.put(",\n    \"count\": ");
    t.u(btotal ? 1 : 0);
    t.put(",\n    \"entries\": [");
    if (btotal) {
        t.put("{\"seq\":");
        t.u(b.seq);
        const u32 vals[] = {b.target, b.ra, b.a0, b.a1};
        static const char *const keys[] = {",\"target\":\"", "\",\"ra\":\"", "\",\"a0\":\"", "\",\"a1\":\""};
        for (int k = 0; k < 4; ++k) {
            t.put(keys[k]);
            t.hex8(vals[k]);
        }
        t.put("\",\"frame\":");
        t.u(b.frame);
        t.put("}");
    }
    t.put("]\n  }\n}\n");
}

}  // namespace

extern "C" {

void psx_crash_trace_note_fatal(const char *reason) {
    if (!g_psx_fatal_reason) g_psx_fatal_reason = reason;
}

}  // extern "C"

bool run_report_write(const char *reason, const PlatformFault *fault, bool in_signal) {
    if (s_writer_active.exchange(true, std::memory_order_acquire)) return false;
    ReportText t(s_report, kReportBytes);
    const CPUState *cpu = debug_cpu_ptr;
    head(t, reason);
    if (fault) seh(t, *fault);
    cpu_section(t, cpu);
    peeks(t, cpu);
    overlay_loader(t);
    recent(t);
    if (!in_signal) optional_sections(t);
    side_section(t, "ce_profile", ce_profile_json(s_side, 48 * 1024));
    // First version: complete up to here, with the stack walk still to come.
    const size_t mark = t.pos;
    t.put("  \"native_stack\": null\n}\n");
    publish_report(s_report, t.pos, in_signal);
    t.truncate(mark);
    native_stack(t, fault);
    tails(t);
    publish_report(s_report, t.pos, in_signal);
    s_writer_active.store(false, std::memory_order_release);
    return true;
}

void run_report_tell_unwritable(const char *what, const char *file, const PlatformPublishFailure &failure,
                                bool in_signal) {
    const char *step = failure.step ? failure.step : "write";
    const char *why = failure.error ? strerrordesc_np(failure.error) : nullptr;
    if (!why) why = "unknown error";
    if (!in_signal) {
        // The whole name, when memory for it can be had (this may run in the exit handlers,
        // where nothing may escape).
        try {
            std::error_code ec;
            const std::filesystem::path folder = std::filesystem::current_path(ec);
            if (!ec) {
                std::fprintf(stderr, "quillmere: cannot write %s '%s': %s failed: %s\n", what,
                             echo_path((folder / file).string()).c_str(), step, why);
                std::fflush(stderr);
                return;
            }
        } catch (const std::bad_alloc &) {
        }
    }
    // No allocation and no stdio here: the name relative to the working folder.
    static char line[512];
    ReportText t(line, sizeof line);
    t.put("quillmere: cannot write ");
    t.put(what);
    t.put(" '");
    t.put(file);
    t.put("' in the working folder: ");
    t.put(step);
    t.put(" failed: ");
    t.put(why);
    t.put("\n");
    ssize_t w;
    do w = ::write(2, line, t.pos);
    while (w < 0 && errno == EINTR);
}

void run_report_cpu_scratchpad(ReportText &t) {
    static const CPUState kZero{};
    const CPUState *cpu = debug_cpu_ptr;
    cpu_registers(t, cpu ? cpu : &kZero, "  \"cpu\":{", "", "");
    t.put("]},\n  \"scratchpad\":\"");
    if (const u8 *sp = memory_get_scratchpad_ptr()) t.hex_bytes(sp, 1024);
    t.put("\",\n  \"ram_peeks\":{\"ra\":");
    const u32 ra = cpu ? cpu->gpr[31] : 0;
    peek_object(t, ra_peek_addr(ra), 64);
    t.put(",\"s0\":");
    peek_object(t, s0_peek_addr(cpu ? cpu->gpr[16] : 0), 48);
    t.put(",\"jal_target\":");
    u32 target = 0;
    if (jal_target(cpu, &target)) peek_object(t, target, 64);
    else peek_object(t, 0, 0);
    t.put(",\"overlay_80165000\":");
    peek_object(t, 0x80165000u, 64);
    t.put("}");
}

namespace {

void write_report_for_fatal(const char *reason, const void *platform_context) {
    run_report_write(reason, static_cast<const PlatformFault *>(platform_context), false);
}

const PsxFatalReportHooks kFatalReport = {psx_crash_trace_note_fatal, write_report_for_fatal,
                                          freeze_heartbeat_fatal_dump};

// The fatal halt sits below everything the report reads, so it writes the report and the fatal
// dump through these hooks. They are armed as this file's globals are set up, before main: a
// program that can write the run report has it from its first instruction, start-up or not
// (the crash tests halt in a bare child process).
[[maybe_unused]] const bool s_fatal_report_armed = (psx_fatal_set_report_hooks(&kFatalReport), true);

}  // namespace

void run_report_arm_fatal(void) { psx_fatal_set_report_hooks(&kFatalReport); }

void run_report_set_build(const char *release) {
    s_build.store(release && release[0] ? release : "unknown", std::memory_order_relaxed);
}
