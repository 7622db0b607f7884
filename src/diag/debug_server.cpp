// The diagnostics unit's entry points for the rest of the system. The machine reaches the
// server's hooks through its hook table (core/debug_hooks.h), armed when the server starts; the
// hooks on the hottest paths (every dispatch, every MMIO access) are empty functions, and while
// nothing is armed those paths pay only a test of a null pointer. The recorders write fixed-size arrays without
// allocation; everything here runs on the emulation thread, and the shared counters are also
// read, without locks, by the freeze watchdog.
#include "diag/debug_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "diag/debug_watch_state.h"
#include "diag/guest_cycle_profile.h"
#include "platform/env.h"

extern "C" {

CPUState *s_cpu = nullptr;

// RAM read watch and the frame recording buffer.
u32 s_rwatch_lo = 0, s_rwatch_hi = 0;
s64 s_rec_frame = -1;
u32 s_rec_count = 0;
u32 s_rec_overflow = 0;
DebugRecEntry *s_rec_buf = nullptr;

// Cycle watch and dirty break.
s32 s_cyc_watch_armed = 0;
u32 s_cyc_watch_anchor = 0, s_cyc_watch_anchor_phys = 0;
u32 s_cyc_watch_end = 0, s_cyc_watch_end_phys = 0;
s32 s_cyc_watch_in_region = 0;
u64 s_cyc_watch_region_start = 0;
// Before any arming the watch reports the default count of hits, and no address or cycle has
// been seen yet (all ones, so a first dispatch to physical address 0 at cycle 0 is not taken for
// a repeat).
u32 s_cyc_watch_max_hits = DEBUG_CYC_WATCH_DEFAULT_HITS;
u32 s_cyc_watch_hits = 0;
u32 s_cyc_watch_last_phys = 0xFFFFFFFFu;
u64 s_cyc_watch_last_cycle = ~0ull;
DebugCycWatchHit s_cyc_watch_ring[DEBUG_CYC_WATCH_RING];

s32 s_dirty_break_active = 0;
u32 s_dirty_break_lo = 0, s_dirty_break_hi = 0;
u64 s_dirty_break_hits = 0;
u32 s_dirty_break_target = 0, s_dirty_break_ra = 0, s_dirty_break_a0 = 0, s_dirty_break_a1 = 0,
    s_dirty_break_a2 = 0, s_dirty_break_a3 = 0, s_dirty_break_sp = 0, s_dirty_break_frame = 0;

// Frame fingerprint: nothing in this system accumulates the words.
u64 s_fp[DEBUG_FP_WORDS] = {};
s32 s_fp_reset_on_load = 0;
u32 s_fp_head = 0;
u64 s_fp_total = 0;

// Debug input overrides.
s32 s_input_override = -1, s_input_frames = 0;
s32 s_input_override_p2 = -1, s_input_frames_p2 = 0;
DebugInputStep s_input_route[DEBUG_INPUT_ROUTE_MAX];
u32 s_input_route_count = 0, s_input_route_index = 0, s_input_route_remaining = 0;
u64 s_input_route_start_frame = 0;
s32 s_input_route_active = 0;
s32 s_axis_override = 0;
u32 s_axis_st = 0x80808080u;
s32 s_pad_type_override = -1;
s32 s_host_layer = 0;
u32 s_host_buttons = 0xFFFF, s_host_axes = 0x80808080u;
u8 s_host_lt = 0, s_host_rt = 0;
s32 s_trigger_override = 0, s_trigger_lt = 0, s_trigger_rt = 0;
s32 s_turbo_enabled = 0;

// Frame capture.
u64 s_history_count = 0;
s32 s_capture_frozen = 0;
u64 s_capture_mark_frame = 0, s_capture_mark_count = 0;
char s_capture_wide_path[512] = {};
s32 s_capture_wide_ok = 0;

}  // extern "C"

namespace {

constexpr u32 kRegA0 = 4, kRegA1 = 5, kRegA2 = 6, kRegA3 = 7, kRegSp = 29, kRegRa = 31;
constexpr u64 kFpSeed = 0x14650FB0739D0383ull;
constexpr int kFpSeeded[] = {0, 1, 4, 6};  // wr, pc, mmio, sp
constexpr u32 kRecKindRamRead = 4;

s32 s_fmv_quiet = 0;
int s_fmv_quiet_allowed = -1;

void fp_reset() {
    std::memset(s_fp, 0, sizeof s_fp);
    for (int i : kFpSeeded) s_fp[i] = kFpSeed;
}

struct FpSeed {
    FpSeed() { fp_reset(); }
} s_fp_seed;

void cyc_watch_hit(u32 phys, u64 cycles) {
    s_cyc_watch_ring[s_cyc_watch_hits % DEBUG_CYC_WATCH_RING] = DebugCycWatchHit{s_cyc_watch_hits, phys, cycles};
    ++s_cyc_watch_hits;
}

void cyc_watch_observe(u32 addr) {
    const u32 phys = addr & 0x1FFFFFFFu;
    const u64 now = psx_get_cycle_count();
    if (phys == s_cyc_watch_last_phys && now == s_cyc_watch_last_cycle) return;
    s_cyc_watch_last_phys = phys;
    s_cyc_watch_last_cycle = now;
    if (s_cyc_watch_end != 0) {
        // Guest time set back (a state load) undid the region's opening: the region is dropped,
        // and its end, when reached, counts no span.
        if (s_cyc_watch_in_region && now < s_cyc_watch_region_start) s_cyc_watch_in_region = 0;
        if (!s_cyc_watch_in_region) {
            if (phys == s_cyc_watch_anchor_phys) {
                s_cyc_watch_in_region = 1;
                s_cyc_watch_region_start = now;
            }
        } else if (phys == s_cyc_watch_end_phys) {
            cyc_watch_hit(phys, now - s_cyc_watch_region_start);
            s_cyc_watch_in_region = 0;
            if (s_cyc_watch_hits >= s_cyc_watch_max_hits) s_cyc_watch_armed = 0;
        }
        return;
    }
    if (phys != s_cyc_watch_anchor_phys) return;
    if (s_cyc_watch_hits < s_cyc_watch_max_hits) cyc_watch_hit(phys, now);
    if (s_cyc_watch_hits >= s_cyc_watch_max_hits) s_cyc_watch_armed = 0;
}

// The dispatcher's view for the server: every dispatched address (and every control transfer
// the RAM-code dispatcher follows itself) goes to whichever of the three watches is armed. A
// cycle watch that reached its count and a break that fired take the hook out once nothing else
// is left to watch.
void dispatch_watch(CPUState *cpu, u32 target) {
    if (s_pc_probe_armed) pc_probe_note_dispatch(cpu, target);
    if (!s_cyc_watch_armed && !s_dirty_break_active) return;
    debug_server_dirty_break_maybe_pause(target, cpu);
    if (!s_cyc_watch_armed && !s_dirty_break_active) debug_server_dispatch_watch_refresh();
}

void write_empty_array(std::FILE *f) {
    if (f) std::fputs("[]", f);
}

}  // namespace

extern "C" {

u32 debug_server_set_cpu(CPUState *cpu) {
    s_cpu = cpu;
    debug_cpu_ptr = cpu;
    return guest_cycle_profile_install();
}

u32 debug_guest_ra(void) { return s_cpu ? s_cpu->gpr[kRegRa] : 0; }
u32 debug_guest_sp(void) { return s_cpu ? s_cpu->gpr[kRegSp] : 0; }

void debug_server_trace_mmio_read(u32, u32, u32) {}
void debug_server_trace_mmio_write(u32, u32, u32) {}
void debug_server_trace_dispatch(u32) {}
void debug_server_log_probe(void) {}
void debug_server_wait_if_paused(void) {}
void debug_server_log_sio_write(u32, u32, u32) {}
void debug_server_log_thread_event(int, CPUState *, u32, u32, u32) {}
void debug_server_log_restore_event(int, u32, int) {}
void debug_server_cyc_observe(u32) {}
void debug_server_log_call_entry_cpu(CPUState *, u32) {}
void debug_server_trace_write_check(u32, u32, u32) {}
void debug_server_log_call_entry_fn(u32 addr) { g_psx_last_fn_entry = addr; }

int debug_server_rec_buf_create(void) {
    if (!s_rec_buf) s_rec_buf = static_cast<DebugRecEntry *>(std::calloc(DEBUG_REC_CAPACITY, sizeof(DebugRecEntry)));
    return s_rec_buf ? 1 : 0;
}

void debug_server_trace_ram_read_watch(u32 phys, u32 value) {
    if (phys < s_rwatch_lo || phys >= s_rwatch_hi) return;
    if (s_rec_frame < 0 || static_cast<u64>(s_rec_frame) != s_frame_count || !s_rec_buf) return;
    if (s_rec_count >= DEBUG_REC_CAPACITY) {
        ++s_rec_overflow;
        return;
    }
    s_rec_buf[s_rec_count++] = DebugRecEntry{kRecKindRamRead, phys, value, 0, 0, psx_get_cycle_count()};
}

void debug_server_cyc_watch_reset(u32 anchor, u32 end, u32 max_hits, int arm) {
    s_cyc_watch_armed = 0;
    s_cyc_watch_anchor = anchor;
    s_cyc_watch_anchor_phys = anchor & 0x1FFFFFFFu;
    s_cyc_watch_end = end;
    s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
    s_cyc_watch_max_hits = max_hits;
    s_cyc_watch_hits = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    s_cyc_watch_armed = arm ? 1 : 0;
    debug_server_dispatch_watch_refresh();
}

void debug_server_dispatch_watch_refresh(void) {
    g_dispatch_probe_hook = s_pc_probe_armed || s_cyc_watch_armed || s_dirty_break_active ? dispatch_watch : nullptr;
}

int debug_server_dirty_break_maybe_pause(u32 addr, CPUState *cpu) {
    if (s_cyc_watch_armed) cyc_watch_observe(addr);
    if (!s_dirty_break_active || addr < s_dirty_break_lo || addr >= s_dirty_break_hi) return 0;
    s_dirty_break_active = 0;
    ++s_dirty_break_hits;
    s_dirty_break_target = addr;
    s_dirty_break_ra = cpu ? cpu->gpr[kRegRa] : 0;
    s_dirty_break_a0 = cpu ? cpu->gpr[kRegA0] : 0;
    s_dirty_break_a1 = cpu ? cpu->gpr[kRegA1] : 0;
    s_dirty_break_a2 = cpu ? cpu->gpr[kRegA2] : 0;
    s_dirty_break_a3 = cpu ? cpu->gpr[kRegA3] : 0;
    s_dirty_break_sp = cpu ? cpu->gpr[kRegSp] : 0;
    s_dirty_break_frame = static_cast<u32>(s_frame_count);
    return 1;
}

void debug_server_note_savestate_loaded(void) {
    if (!s_fp_reset_on_load) return;
    s_fp_reset_on_load = 0;
    fp_reset();
    s_fp_head = 0;
    s_fp_total = 0;
}

int debug_server_get_input_override(void) {
    if (s_input_route_active && s_input_route_index < s_input_route_count &&
        s_frame_count >= s_input_route_start_frame) {
        const int result = s_input_route[s_input_route_index].buttons;
        if (s_input_route_remaining != 0 && --s_input_route_remaining == 0) {
            if (++s_input_route_index < s_input_route_count)
                s_input_route_remaining = s_input_route[s_input_route_index].frames;
            else
                s_input_route_active = 0;
        }
        return result;
    }
    const int result = s_input_override;
    if (result >= 0 && s_input_frames > 0 && --s_input_frames == 0) s_input_override = -1;
    return result;
}

int debug_server_get_input_override_port2(void) {
    const int result = s_input_override_p2;
    if (result >= 0 && s_input_frames_p2 > 0 && --s_input_frames_p2 == 0) s_input_override_p2 = -1;
    return result;
}

int debug_server_get_axis_override(int *axes) {
    if (!s_axis_override) return 0;
    if (axes)
        for (int i = 0; i < 4; ++i) axes[i] = static_cast<int>((s_axis_st >> (8 * i)) & 0xFF);
    return 1;
}

int debug_server_get_host_pad(u32 *buttons, u32 *axes, u8 *lt, u8 *rt) {
    if (s_host_layer != 1) return 0;
    if (buttons) *buttons = s_host_buttons;
    if (axes) *axes = s_host_axes;
    if (lt) *lt = s_host_lt;
    if (rt) *rt = s_host_rt;
    return 1;
}

int debug_server_get_pad_type_override(void) { return s_pad_type_override; }

int debug_server_get_trigger_override(int *lt, int *rt) {
    if (!s_trigger_override) return 0;
    if (lt) *lt = s_trigger_lt;
    if (rt) *rt = s_trigger_rt;
    return 1;
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled ? 1 : 0; }

int debug_server_set_fmv_quiet(int on) {
    if (s_fmv_quiet_allowed < 0) {
        const char *v = platform_env_get("PSX_DEBUG_FMV_QUIET");
        s_fmv_quiet_allowed = (v && v[0] == '0') ? 0 : 1;
    }
    s_fmv_quiet = (on && s_fmv_quiet_allowed) ? 1 : 0;
    return s_fmv_quiet;
}

int debug_server_fmv_quiet(void) { return s_fmv_quiet ? 1 : 0; }
int debug_server_check_watchpoints(void) { return s_fmv_quiet; }

void debug_server_freeze_dump_wtrace_all_json(std::FILE *f, u32) { write_empty_array(f); }
void debug_server_freeze_dump_wtrace_json(std::FILE *f, u32) { write_empty_array(f); }
void debug_server_freeze_dump_sio_pc_json(std::FILE *f, u32) { write_empty_array(f); }
void debug_server_freeze_dump_thread_trace_json(std::FILE *f, u32) { write_empty_array(f); }
void debug_server_freeze_dump_restore_trace_json(std::FILE *f, u32) { write_empty_array(f); }
void debug_server_freeze_dump_fn_entry_json(std::FILE *f, u32) { write_empty_array(f); }
// The block log's one record while it is the latest (read without locks: the emulation
// thread may be writing the next one).
void debug_server_freeze_dump_dirty_block_json(std::FILE *f, u32 limit) {
    if (!f) return;
    const u64 count = g_dirty_ram_block_log_seq;
    const DirtyRamBlockLog r = g_dirty_ram_block_log;
    std::fputs("[", f);
    if (count != 0 && limit >= 1 && r.seq == count - 1)
        std::fprintf(f,
                     "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"frame\":%u}",
                     static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp,
                     r.frame);
    std::fputs("]", f);
}

}  // extern "C"
