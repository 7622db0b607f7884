// Determinism self-check. A window runs through five phases:
//   1 idle until the next window is due (the first at boundary 900),
//   2 armed: the next interrupt check at a usable resume PC writes a raw in-memory snapshot,
//   3 recording: every frame end stores the frame's input and its digests as one row,
//   4 waiting to reload the snapshot (normally at the present after the frame end),
//   5 replaying: every frame end re-applies the recorded input and compares fresh digests,
// then 4 and 5 again for each remaining pass: the unscored ambient-prime passes, then counted
// pass 1 (against the recording: restore drift), 2 (cold: against pass 1) and 3 (warm:
// against pass 2), after which the window reports. A window is abandoned when no safe point
// comes within 10 frames, when the player saves or loads, or when the snapshot fails.
//
// Digests are taken from a copy of the CPU context with PC 0, since the PC at a frame end
// depends on where the frame's end interrupted the guest, not on the machine's state.
// Emulation thread only; every value here is plain file-scope state.
#include "savestate/selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/bus.h"
#include "core/check/lockstep.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/scheduler.h"
#include "core/cpu/traps.h"
#include "core/debug_hooks.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/kernel_bless.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "core/time/scheduled_events.h"
#include "util/number_reader.h"
#include "gpu/gpu_display.h"
#include "overlays/overlay_loader.h"
#include "platform/env.h"
#include "savestate/boot_state.h"
#include "savestate/frontend_hooks.h"
#include "savestate/netplay.h"
#include "savestate/savestate.h"
#include "savestate/savestate_test_seams.h"
#include "savestate/state_digest.h"

namespace {

// Tests whether the machine replays identically from a snapshot: it records input and digests over
// a run of frames, rewinds, feeds the same input again and compares. psx_selfcheck_finish_frame
// advances the phase at frame ends, psx_selfcheck_poll takes the snapshot between them, and
// psx_selfcheck_flush_load rewinds to it. s_phase decides what these entries do. s_boundary counts
// frame ends and is not rewound with the machine, so deadlines keep moving forward during replays.
// psx_selfcheck_init must come first; until then s_phase is 0 and the entries do nothing.
constexpr u32 kMaxSpan = 120;
constexpr u32 kFirstWindow = 900;
// The deadline test is strict: a window armed at boundary 900 has deadline 910 and is abandoned at
// frame end 911.
constexpr u32 kSafePointFrames = 10;
constexpr int kSlots = 8;

// One frame end. A pad whose valid flag is 0 was not noted during that frame, and the replay
// leaves its slot alone.
struct Row {
    PsxNetPad pads[kSlots];
    StateDigestParts core;
    u32 av, aux, cd, spad, dma;
    u32 sio[5];
};

// Settings.
u32 s_interval = 600, s_span = 32, s_prime = 1, s_mash_rate = 75, s_mash_seed = 0xC0FFEEu;
int s_fault = 0, s_mash = 0;

int s_phase = 0;
// Borrowed from psx_selfcheck_init, never freed here; it must stay valid for as long as the
// self-check is on.
CPUState *s_sc_cpu = nullptr;
u32 s_bios_checksum = 0, s_entry_pc = 0;

u32 s_boundary = 0, s_next_window = kFirstWindow, s_arm_deadline = 0, s_window_no = 0, s_snap_boundary = 0;
// Pads noted during the frame in progress. The frame end copies them into a row and clears them.
PsxNetPad s_staged[kSlots];
// s_rec holds the recording. s_r1 holds the previous counted pass: pass 1 fills it, pass 2
// compares against it and then overwrites it, so pass 3 compares against pass 2 despite the name.
Row s_rec[kMaxSpan], s_r1[kMaxSpan];
// Raw registers, cycles and PCs of the rows in s_r1. They only feed the printed details; the
// comparison itself rests on the digests.
u32 s_r1_gpr[kMaxSpan][32];
u64 s_r1_cyc[kMaxSpan];
u32 s_r1_csv[kMaxSpan], s_r1_pc[kMaxSpan];

// Owned here: allocated by boot_state_save_buffer_raw and released with std::free in
// free_snapshot. One snapshot serves every pass of its window.
u8 *s_blob = nullptr;
size_t s_blob_len = 0;
// These two values are kept beside the blob, and sc_do_load puts them back after each restore.
u32 s_snap_csv = 0;
u64 s_snap_host_frame = 0;

// Number of counted replays begun in this window. sc_do_load raises it, and it stays 0 while the
// unscored passes run.
int s_pass = 0;
u32 s_prime_left = 0;
int s_warming = 0;
u32 s_replay_idx = 0;
// While this is set, psx_selfcheck_poll leaves the reload to psx_selfcheck_flush_load.
int s_load_after_present = 0;
int s_load_freeze = 0;

// Only s_mismatches, from pass 3, decides pass or fail. The drift and cold counts are reported
// beside the verdict.
u32 s_drift = 0, s_drift_first_idx = 0, s_cold_mismatches = 0, s_cold_first_idx = 0, s_mismatches = 0,
    s_first_bad_idx = 0, s_windows_pass = 0, s_windows_fail = 0;
char s_drift_parts[128];

// The state right after pass 1's restore. Later passes compare their own restored state with it,
// which separates a restore that differs from a replay that diverges later.
int s_post_load_r1_valid = 0;
Row s_post_load_r1;
u32 s_post_load_r1_gpr[32];
u32 s_post_load_r1_pc = 0;
u64 s_post_load_r1_cyc = 0, s_post_load_r1_host_frame = 0;

u32 s_mash_rng = 0xC0FFEEu, s_mash_hold_left = 0, s_mash_edges = 0;
u16 s_mash_word = 0xFFFF;
// Signed and wider than the boundary counter, so that -1 can mean no boundary yet and boundary 0
// still draws a word.
s64 s_mash_latched_boundary = -1;

constexpr u16 sc_mash_bits[12] = {0x1000, 0x4000, 0x8000, 0x2000, 0x0010, 0x0020,
                                  0x0040, 0x0080, 0x0004, 0x0008, 0x0001, 0x0002};

// ---- settings ---------------------------------------------------------------------------------

bool env_on(const char *name) {
    const char *v = platform_env_get(name);
    return v && v[0] && v[0] != '0';
}

// An unsigned decimal setting, or fallback when unset or empty. A number past 32 bits is held
// at the largest, a negative one at 0 (the nearest end, never its value turned unsigned).
u32 env_u32(const char *name, u32 fallback) {
    const char *v = platform_env_get(name);
    if (!v || !v[0]) return fallback;
    return num_saturate<u32>(v, kNumCDec, 0);
}

void read_settings() {
    // The interval ends up between 120 and 1000000 frame ends, so a setting of 50 becomes 120.
    s_interval = env_u32("PSX_RB_SELFCHECK_INTERVAL", 600);
    if (s_interval < 121) s_interval = 120;
    if (s_interval > 1000000) s_interval = 1000000;
    s_span = env_u32("PSX_RB_SELFCHECK_SPAN", 32);
    if (s_span < 5) s_span = 4;
    // The row arrays hold kMaxSpan entries, and frame indices run up to s_span - 1, so this cap
    // keeps them inside the arrays. A setting of 200 becomes 120.
    if (s_span > kMaxSpan) s_span = kMaxSpan;
    s_fault = env_u32("PSX_RB_SELFCHECK_FAULT", 0) != 0 ? 1 : 0;
    s_prime = env_u32("PSX_RB_SELFCHECK_PRIME", 1);
    if (s_prime > 4) s_prime = 4;
    s_mash = env_u32("PSX_RB_SELFCHECK_MASH", 0) != 0 ? 1 : 0;
    s_mash_rate = env_u32("PSX_RB_SELFCHECK_MASH_RATE", 75);
    if (s_mash_rate == 0) s_mash_rate = 1;
    if (s_mash_rate > 100) s_mash_rate = 100;
    s_mash_seed = env_u32("PSX_RB_SELFCHECK_MASH_SEED", 0xC0FFEEu);
    // Zero is a fixed point of the shifts in xs, so it is not used as a seed.
    if (s_mash_seed == 0) s_mash_seed = 1;
}

// ---- rows -------------------------------------------------------------------------------------

void sc_capture_digests(Row *row) {
    CPUState copy = *s_sc_cpu;
    copy.pc = 0;
    // LZCR as the guest reads it, as a snapshot stores it.
    copy.cop2_data[31] = boot_state_leading_sign_count(copy.cop2_data[30]);
    netplay_core_digest_parts(&copy, &row->core);
    row->av = netplay_av_digest();
    row->aux = netplay_aux_digest();
    row->cd = netplay_cdrom_digest();
    row->spad = netplay_spad_digest();
    row->dma = netplay_dma_digest();
    netplay_sio_digest_parts(row->sio);
}

// Applies only the pads of a row, not its digests. The replay calls this before taking its own
// digests, because the serial port digests cover the state that the pads change.
void sc_apply_rows(const Row *row) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!row->pads[slot].valid) continue;
        PsxNetPad pad = row->pads[slot];
        if (pad.type >= 4) pad.type = 0;
        psx_pad_apply_to_sio(slot, &pad);
    }
}

// Returns the number of differing parts and writes their names, separated by commas, into text,
// which must hold 128 bytes. If only the clock and RAM digests differ, the result is 2 and the
// text is "clk,ram".
int sc_diff_parts(const Row *want, const Row *got, char *text) {
    const struct {
        const char *name;
        u32 a, b;
    } parts[] = {
        {"cpu", want->core.cpu, got->core.cpu},
        {"clk", want->core.clock, got->core.clock},
        {"tim", want->core.timers, got->core.timers},
        {"ram", want->core.ram, got->core.ram},
        {"dirty", want->core.dirty, got->core.dirty},
        {"av", want->av, got->av},
        {"aux", want->aux, got->aux},
        {"cd", want->cd, got->cd},
        {"spad", want->spad, got->spad},
        {"dma", want->dma, got->dma},
        {"sioR", want->sio[0], got->sio[0]},
        {"sioP", want->sio[1], got->sio[1]},
        {"sioM", want->sio[2], got->sio[2]},
        {"sioT", want->sio[3], got->sio[3]},
    };
    int n = 0;
    size_t used = 0;
    text[0] = '\0';
    for (const auto &p : parts) {
        if (p.a == p.b) continue;
        const int w = std::snprintf(text + used, 128 - used, "%s%s", n ? "," : "", p.name);
        // snprintf returns the length it wanted, not what it wrote. Holding used at 127 keeps 128
        // - used at 1 or more, so a further name writes just the terminator.
        if (w > 0) used = used + static_cast<size_t>(w) < 128 ? used + static_cast<size_t>(w) : 127;
        ++n;
    }
    return n;
}

// Prints wanted/current pairs for up to 12 registers, but n counts all that differ, and " ..."
// marks a cut list. An entry takes at most 22 characters, such as " r31=" and two 8-digit values
// with a slash, so 12 fit into the buffer.
void sc_dump_gpr_diff(const u32 want[32], const CPUState *cpu, const char *label) {
    char list[12 * 24 + 1];
    size_t used = 0;
    list[0] = '\0';
    int n = 0, listed = 0;
    for (int r = 0; r < 32; ++r) {
        if (want[r] == cpu->gpr[r]) continue;
        ++n;
        if (listed == 12) continue;
        const int w = std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", listed ? " " : "", r, want[r],
                                    cpu->gpr[r]);
        if (w > 0) used += static_cast<size_t>(w);
        ++listed;
    }
    std::fprintf(stderr, "quillmere: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)",
                 n > 12 ? " ..." : "");
}

// ---- window lifecycle -------------------------------------------------------------------------

void set_freeze(int on) {
    s_load_freeze = on;
    overlay_loader_set_load_freeze(on);
}

// Can be called with no snapshot held, since std::free accepts null; clearing the pointer prevents
// a second free.
void free_snapshot() {
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

// Abandons the window from any of its phases and returns to idle without touching the pass and
// fail totals. The interval restarts here: a cancel at boundary 911 with interval 600 puts the
// next window at 1511.
void sc_cancel(const char *reason) {
    std::fprintf(stderr, "quillmere: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    std::fflush(stderr);
    free_snapshot();
    set_freeze(0);
    s_load_after_present = 0;
    s_warming = 0;
    s_phase = 1;
    s_next_window = s_boundary + s_interval;
}

// Counts the window before printing, so the totals in the line include it. It lifts the freeze,
// but replay_frame still has to free the snapshot and schedule the next window.
void sc_report() {
    char drift[192];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_span,
                      s_drift_first_idx, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
    if (s_mismatches) {
        ++s_windows_fail;
        std::fprintf(stderr,
                     "quillmere: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_window_no, s_mismatches, s_span, s_first_bad_idx, s_cold_mismatches, s_span, s_cold_first_idx,
                     drift, s_windows_pass, s_windows_fail);
    } else {
        ++s_windows_pass;
        std::fprintf(stderr,
                     "quillmere: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_window_no, s_span, s_span, s_cold_mismatches, s_span, drift, s_windows_pass, s_windows_fail);
    }
    if (s_mash) std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    set_freeze(0);
}

// Leaves the machine running until the next present, where the restore happens, with the same
// grace period as the snapshot.
void begin_next_load(u32 c) {
    s_phase = 4;
    s_load_after_present = 1;
    s_arm_deadline = c + kSafePointFrames;
}

// Refuses null, unaligned addresses and the exception vectors, then accepts the BIOS ROM range or
// RAM from physical 0x1000 up. For example 0x80012340 maps to 0x00012340 and passes if it is
// dispatchable, while 0x80000500 maps to 0x500 and is refused.
bool resume_pc_usable(u32 pc) {
    if (pc == 0 || (pc & 3u) != 0 || pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u) return false;
    if (!psx_is_dispatchable(pc)) return false;
    if (pc >= 0xBFC00000u && pc < 0xBFD00000u) return true;
    const u32 phys = pc & 0x1FFFFFFCu;
    return phys >= 0x1000u && phys < memory_get_ram_bytes();
}

void take_snapshot(CPUState *cpu, u32 hint) {
    // Only a PC the guest really resumes at now makes a snapshot that replays like the
    // recording: the hint, or the context's own PC, where the interrupt pump allows a resume.
    const u32 candidates[] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
    u32 pc = 0;
    // The first candidate that passes wins. Apart from the hint, a candidate must name the same
    // physical address as the context's PC: the mask drops the segment bits, so 0x80012340 and
    // 0x00012340 count as equal.
    for (u32 c : candidates)
        if (resume_pc_usable(c) && (c == hint || ((c ^ cpu->pc) & 0x1FFFFFFFu) == 0) &&
            psx_irq_resume_context_snapshot_safe_at(c)) {
            pc = c;
            break;
        }
    // Not an error: the phase stays 2 and the next poll tries again until the deadline passes.
    if (pc == 0) return;
    CPUState copy = *cpu;
    copy.pc = pc;
    free_snapshot();
    if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len)) {
        s_blob = nullptr;
        s_blob_len = 0;
        sc_cancel("snap save failed");
        return;
    }
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    s_phase = 3;
    std::fprintf(stderr, "quillmere: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window_no, s_snap_boundary, pc, s_blob_len, s_span, s_snap_csv,
                 static_cast<unsigned long long>(s_snap_host_frame), pc != hint ? " (picked)" : "");
    std::fflush(stderr);
}

// Runs at the first counted load of a window, so the last window's results stay in place through
// recording and priming.
void clear_results() {
    s_drift = s_drift_first_idx = s_cold_mismatches = s_cold_first_idx = s_mismatches = s_first_bad_idx = 0;
    s_drift_parts[0] = '\0';
    s_post_load_r1_valid = 0;
}

// Restores the snapshot and resumes the guest from it. On success control leaves through
// psx_scheduler_resume_at, so all bookkeeping and output must be finished before that call. A
// failure cancels the window and returns to the caller.
void sc_do_load(CPUState *cpu, const char *via) {
    if (!cpu) return sc_cancel("load with null cpu");
    if (!s_blob) return sc_cancel("no snap blob");
    s_load_after_present = 0;
    PSXKernelBlessStats kb{};
    psx_kernel_bless_stats(&kb);
    std::fprintf(stderr,
                 "quillmere: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window_no, s_warming ? 0 : s_pass + 1, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
                 psx_last_irq_check_pc(), static_cast<unsigned long long>(psx_last_irq_check_cycle()),
                 static_cast<unsigned long long>(psx_interrupt_total_checks()), psx_interrupt_fast_maintenance(),
                 g_dirty_ram_code_gen, static_cast<unsigned long long>(g_guest_store_count),
                 static_cast<unsigned long long>(g_irqctx_seq), g_ls_suppress_record, g_ls_mode,
                 psx_idle_skip_is_enabled(), overlay_loader_registered_count(), dirty_ram_text_diverged_pages(),
                 static_cast<unsigned long long>(kb.blessed), static_cast<unsigned long long>(kb.mismatched));
    // The container checks everything before it applies anything, so a refusal leaves the
    // machine as it was: the window is abandoned and the game runs on.
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, cpu))
        return sc_cancel("snap load failed");
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    // Put back after the resync calls from the value saved beside the blob, so each pass starts at
    // the same point within its frame as the recording did.
    interrupts_set_cycles_since_vblank(s_snap_csv);
    // The host frame counter is rewound too; s_boundary is not.
    s_frame_count = s_snap_host_frame;
    overlay_loader_clear_lazy_miss();
    // The CD audio ring is not reset here: the snapshot carries it, and dropping the queued
    // CD audio would make every replay differ from the recording while a track or XA plays.
    g_savestate_frontend.rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_idx = 0;

    if (s_warming) {
        s_phase = 5;
        std::fprintf(stderr, "quillmere: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no,
                     cpu->pc, s_span, via);
    } else {
        if (s_pass == 0) clear_results();
        ++s_pass;
        s_phase = 5;
        Row now{};
        // Taken before the guest runs again, so a mismatch here comes from the restore and not
        // from the replay.
        sc_capture_digests(&now);
        const u64 cyc = psx_get_cycle_count();
        if (s_pass == 1) {
            s_post_load_r1_valid = 1;
            s_post_load_r1 = now;
            std::memcpy(s_post_load_r1_gpr, cpu->gpr, sizeof s_post_load_r1_gpr);
            s_post_load_r1_pc = cpu->pc;
            s_post_load_r1_cyc = cyc;
            s_post_load_r1_host_frame = s_frame_count;
            std::fprintf(stderr,
                         "quillmere: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                         "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                         s_window_no, cpu->pc, s_span, now.core.combined, now.core.ram, now.core.cpu, now.core.clock,
                         static_cast<unsigned long long>(cyc), static_cast<unsigned long long>(s_frame_count),
                         overlay_loader_registered_count(), s_load_freeze);
        } else if (s_post_load_r1_valid) {
            char parts[128];
            const int n = sc_diff_parts(&s_post_load_r1, &now, parts);
            const Row &r = s_post_load_r1;
            std::fprintf(stderr,
                         "quillmere: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                         "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu "
                         "ovl=%d freeze=%d\n",
                         s_window_no, s_pass, cpu->pc, s_span, n ? "MISMATCH" : "MATCH", n ? parts : "-",
                         r.core.combined, now.core.combined, r.core.ram, now.core.ram, r.core.cpu, now.core.cpu,
                         r.core.clock, now.core.clock, static_cast<unsigned long long>(s_post_load_r1_cyc),
                         static_cast<unsigned long long>(cyc),
                         static_cast<unsigned long long>(s_post_load_r1_host_frame),
                         static_cast<unsigned long long>(s_frame_count), overlay_loader_registered_count(), s_load_freeze);
            char label[64];
            if (n) {
                std::snprintf(label, sizeof label, "win#%u post_load", s_window_no);
                sc_dump_gpr_diff(s_post_load_r1_gpr, cpu, label);
            } else if (std::memcmp(s_post_load_r1_gpr, cpu->gpr, sizeof s_post_load_r1_gpr) != 0) {
                // The digests agree but raw registers do not, so the registers are printed under a
                // label of their own.
                std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_window_no);
                sc_dump_gpr_diff(s_post_load_r1_gpr, cpu, label);
            }
            if (cpu->pc != s_post_load_r1_pc)
                std::fprintf(stderr, "quillmere: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no,
                             cpu->pc, s_post_load_r1_pc);
        }
    }
    std::fflush(stderr);
    psx_scheduler_resume_at(cpu->pc);
}

// Keeps the row together with the raw values behind it, for the next pass to compare with and
// print.
void store_r1(u32 i, const Row &row) {
    s_r1[i] = row;
    std::memcpy(s_r1_gpr[i], s_sc_cpu->gpr, sizeof s_r1_gpr[i]);
    s_r1_cyc[i] = psx_get_cycle_count();
    s_r1_csv[i] = interrupts_get_cycles_since_vblank();
    s_r1_pc[i] = s_sc_cpu->pc;
}

// One replayed frame end (phase 5) at boundary c.
void replay_frame(u32 c) {
    const u32 i = s_replay_idx;
    if (i < s_span) {
        sc_apply_rows(&s_rec[i]);
        Row now{};
        sc_capture_digests(&now);
        // The row takes over the recorded pads, so a row stored in s_r1 is complete.
        std::memcpy(now.pads, s_rec[i].pads, sizeof now.pads);
        char parts[128];
        char label[64];
        if (s_warming) {
            // Unscored.
        } else if (s_pass == 1) {
            store_r1(i, now);
            // The counter rises for each frame that differs, but the index and part names are kept
            // for the first one only.
            if (sc_diff_parts(&s_rec[i], &now, parts) && s_drift++ == 0) {
                s_drift_first_idx = i;
                std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
            }
        } else if (s_pass == 2) {
            if (sc_diff_parts(&s_r1[i], &now, parts) && s_cold_mismatches++ == 0) {
                s_cold_first_idx = i;
                std::fprintf(stderr, "quillmere: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n",
                             s_window_no, i, parts, s_r1_pc[i], s_sc_cpu->pc);
                std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, i);
                sc_dump_gpr_diff(s_r1_gpr[i], s_sc_cpu, label);
                interrupts_log_last_vblank_irqctx(label);
            }
            // Must follow the comparison and the register dump, which still need pass 1's values.
            // From here on this entry is pass 2's, the reference for pass 3.
            store_r1(i, now);
        } else if (sc_diff_parts(&s_r1[i], &now, parts)) {
            // Every differing frame of pass 3 gets a line, but only the first gets the register
            // dump, since later frames tend to inherit the same divergence.
            const bool first = s_mismatches++ == 0;
            if (first) s_first_bad_idx = i;
            const Row &w = s_r1[i];
            const u64 cyc = psx_get_cycle_count();
            std::fprintf(stderr,
                         "quillmere: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x "
                         "cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu "
                         "d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
                         s_window_no, i, parts, w.core.combined, now.core.combined, w.core.ram, now.core.ram,
                         w.core.cpu, now.core.cpu, w.core.clock, now.core.clock, w.av, now.av, w.cd, now.cd, w.sio[3],
                         now.sio[3], static_cast<unsigned long long>(s_r1_cyc[i]), static_cast<unsigned long long>(cyc),
                         static_cast<long long>(cyc - s_r1_cyc[i]), s_r1_csv[i], interrupts_get_cycles_since_vblank(),
                         static_cast<unsigned long long>(s_frame_count), s_r1_pc[i], s_sc_cpu->pc);
            if (first) {
                std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, i);
                sc_dump_gpr_diff(s_r1_gpr[i], s_sc_cpu, label);
                interrupts_log_last_vblank_irqctx(label);
            }
        }
    }
    ++s_replay_idx;
    if (s_replay_idx < s_span) return;

    if (s_warming) {
        if (s_prime_left) --s_prime_left;
        if (s_prime_left) {
            std::fprintf(stderr, "quillmere: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                         s_prime_left);
        } else {
            std::fprintf(stderr, "quillmere: selfcheck win#%u ambient-prime done — starting counted resims\n",
                         s_window_no);
            s_warming = 0;
            s_pass = 0;
        }
        std::fflush(stderr);
        return begin_next_load(c);
    }
    if (s_pass >= 3) {
        sc_report();
        free_snapshot();
        s_load_after_present = 0;
        s_phase = 1;
        // The interval counts from the end of the window, not its start, so windows cannot overlap
        // however long the replays take.
        s_next_window = c + s_interval;
        return;
    }
    if (s_pass == 1 && s_fault) {
        const u32 idx = s_span / 2;
        // Flips one bit of pass 1's stored RAM digest in the middle row, index 16 for span 32.
        // Pass 2 compares with that row and then overwrites it, so the fault shows in the cold
        // count.
        s_r1[idx].core.ram ^= 1u;
        std::fprintf(stderr, "quillmere: selfcheck win#%u fault injected idx=%u\n", s_window_no, idx);
        std::fflush(stderr);
    }
    begin_next_load(c);
}

// One xorshift step, which makes the input sequence repeat for the same seed. A nonzero state
// never becomes zero; the constant only replaces a zero argument.
u32 xs(u32 x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x ? x : 0xA5A5A5A5u;
}

// The self-check's hooks in the machine's safe points (armed once a self-check is switched on).
int selfcheck_enabled() { return s_phase != 0 ? 1 : 0; }

bool display_is_24bit() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.depth24 != 0;
}

}  // namespace

extern "C" {

// Does nothing unless PSX_RB_SELFCHECK is on. The HLE scheduler is required because each rewind
// resumes the guest through it. Phase 1 and the two hooks are set only after the settings have
// been read and limited.
void psx_selfcheck_init(CPUState *cpu, u32 bios_checksum, u32 game_entry_pc) {
    if (!env_on("PSX_RB_SELFCHECK")) return;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "quillmere: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        std::fflush(stderr);
        return;
    }
    read_settings();
    s_sc_cpu = cpu;
    s_bios_checksum = bios_checksum;
    s_entry_pc = game_entry_pc;
    s_mash_rng = s_mash_seed;
    s_mash_hold_left = 0;
    s_mash_word = 0xFFFF;
    s_mash_latched_boundary = -1;
    s_mash_edges = 0;
    // Asked before the self-check counts as on: idle skipping answers off from then on.
    const bool idle_skip_was_on = psx_idle_skip_is_enabled() != 0;
    s_phase = 1;
    s_next_window = kFirstWindow;
    g_psx_state_hooks.selfcheck_poll = psx_selfcheck_poll;
    g_psx_state_hooks.selfcheck_enabled = selfcheck_enabled;
    g_idle_skip_enabled = 0;
    if (idle_skip_was_on) std::fprintf(stderr, "quillmere: selfcheck — idle_skip forced off\n");
    std::fprintf(stderr, "quillmere: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s_interval, s_span, s_fault, s_prime, s_mash, s_mash_rate, s_mash_seed);
    std::fflush(stderr);
}

// Called once per frame end, after the frame's pads have been noted. arm_block only holds back the
// start of a new window; one already running goes on.
void psx_selfcheck_finish_frame(int arm_block) {
    if (s_phase == 0) return;
    if (psx_netplay_active()) {
        std::fprintf(stderr, "quillmere: selfcheck off (netplay active)\n");
        std::fflush(stderr);
        free_snapshot();
        set_freeze(0);
        s_phase = 0;
        return;
    }
    if (s_phase == 5) psx_scheduler_top_level_resume_clear();
    const u32 b = s_boundary;
    const u32 c = ++s_boundary;
    switch (s_phase) {
    case 1:
        // A window that is due but blocked is not skipped: the test repeats at every frame end
        // until all conditions hold.
        if (!arm_block && c >= s_next_window && fntrace_is_game_started() && !display_is_24bit() &&
            !savestate_pending()) {
            ++s_window_no;
            std::memset(s_staged, 0, sizeof s_staged);
            set_freeze(1);
            s_phase = 2;
            s_arm_deadline = c + kSafePointFrames;
        }
        break;
    case 2:
        // Input from a frame that ended without a snapshot is not part of the recording.
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_arm_deadline < c) sc_cancel("no BB-edge save opportunity");
        break;
    case 3: {
        if (savestate_pending()) {
            sc_cancel("user savestate during record");
            break;
        }
        // The index uses the count before this frame end. A snapshot taken after boundary 905 sees
        // b = 905 at the next frame end, which gives row 0; with span 32, row 31 is stored at c =
        // 937 and the recording ends.
        const u32 i = b - s_snap_boundary;
        if (i < s_span) {
            std::memcpy(s_rec[i].pads, s_staged, sizeof s_staged);
            sc_capture_digests(&s_rec[i]);
        }
        std::memset(s_staged, 0, sizeof s_staged);
        if (c - s_snap_boundary >= s_span) {
            s_pass = 0;
            s_prime_left = s_prime;
            // With no priming passes configured, the first load already counts as pass 1.
            s_warming = s_prime != 0;
            begin_next_load(c);
        }
        break;
    }
    case 4:
        if (s_arm_deadline < c) sc_cancel("no BB-edge load opportunity");
        break;
    case 5:
        if (savestate_pending()) {
            sc_cancel("user savestate during replay");
            break;
        }
        replay_frame(c);
        break;
    default: break;
    }
}

// Returns 1 only from the call that took the snapshot. A call that finds no usable PC, or whose
// save fails, returns 0.
int psx_selfcheck_poll(CPUState *cpu, u32 pc) {
    if (s_phase == 0 || !cpu || psx_netplay_active()) return 0;
    if (s_phase == 2) {
        take_snapshot(cpu, pc);
        return s_phase == 3 ? 1 : 0;
    }
    if (s_phase == 4 && !s_load_after_present) sc_do_load(cpu, "poll");
    return 0;
}

// Does nothing unless a load is waiting. When it does load, it normally does not return, because
// the guest resumes from the snapshot.
void psx_selfcheck_flush_load(void) {
    if (s_phase == 4 && s_load_after_present && !psx_netplay_active()) sc_do_load(s_sc_cpu, "present");
}

// Phase 2 needs no cancel, since no snapshot has been taken yet and the later one will include
// whatever the player loaded.
void psx_selfcheck_user_state_served(void) {
    // Between passes (phase 4) too: the next pass would load the window's snapshot over the
    // player's load.
    if (s_phase == 3)
        sc_cancel("user savestate during record");
    else if (s_phase == 4 || s_phase == 5)
        sc_cancel("user savestate during replay");
}

// Also accepts pads in phase 2, because the snapshot may come after the pads were noted in the
// same frame, and row 0 needs them. Noting a slot twice in a frame keeps the last sample.
void psx_selfcheck_note_pad(int slot, u16 buttons, const u8 axes[4], u8 type) {
    if (slot < 0 || slot >= kSlots || (s_phase != 2 && s_phase != 3)) return;
    PsxNetPad &p = s_staged[slot];
    p.buttons = buttons;
    for (int i = 0; i < 4; ++i) p.axes[i] = axes ? axes[i] : 0x80;
    p.type = type;
    p.valid = 1;
}

// Replaces the buttons with generated ones while idle, armed or recording. Replays are excluded
// because they use the recorded input. Only the button word changes; the pad's other fields stay
// as they were.
int psx_selfcheck_mash_override(PsxNetPad *pad) {
    if (!pad || !s_mash || s_phase < 1 || s_phase > 3) return 0;
    // A new word is drawn at most once per boundary, so repeated calls within a frame, for any
    // pad, get the same buttons.
    if (s_mash_latched_boundary != static_cast<s64>(s_boundary)) {
        s_mash_latched_boundary = s_boundary;
        if (s_mash_hold_left) {
            --s_mash_hold_left;
        } else {
            const u32 r = xs(s_mash_rng);
            u16 word;
            // With rate 75, remainders 0 to 74 press buttons and 75 to 99 release everything.
            if (r % 100 < s_mash_rate) {
                const u32 r2 = xs(r);
                // Adds 0 to 2 further draws to the first, so these picks give one to three
                // buttons; drawing the same one twice leaves fewer.
                const u32 k = r2 % 3;
                u32 last = xs(r2);
                u32 bits = sc_mash_bits[last % 12];
                for (u32 extra = 0; extra < k; ++extra) {
                    last = xs(last);
                    bits |= sc_mash_bits[last % 12];
                }
                const u32 rp = xs(last);
                if (rp % 100 < 8) bits |= 0x0008;
                // Turns the pressed bits into the pad's active-low form: 0x4000 alone becomes
                // 0xBFFF.
                word = static_cast<u16>(~bits);
                s_mash_rng = xs(rp);
                // Counts boundaries after the current one, so a press lasts 2 to 4 frames and a
                // release 1 to 3.
                s_mash_hold_left = s_mash_rng % 3 + 1;
            } else {
                word = 0xFFFF;
                s_mash_rng = xs(r);
                s_mash_hold_left = s_mash_rng % 3;
            }
            if (word != s_mash_word) ++s_mash_edges;
            s_mash_word = word;
        }
    }
    pad->buttons = s_mash_word;
    return 1;
}

// Covers the armed phase as well, unlike the two range checks below, which begin with the
// recording.
int psx_selfcheck_defer_present(void) { return s_phase >= 2 && s_phase <= 5; }
int psx_selfcheck_resim_active(void) { return s_phase >= 3 && s_phase <= 5; }
// True from the end of the recording, while the reload is still waiting, and not just once the
// replay runs.
int psx_selfcheck_replay_input(void) { return s_phase == 4 || s_phase == 5; }
int psx_selfcheck_input_locked(void) { return s_phase >= 3 && s_phase <= 5; }

// Drops the window, its snapshot and the totals. The settings and the installed hooks stay, but
// with phase 0 the enabled hook answers 0 and the poll does nothing.
void psx_selfcheck_reset(void) {
    free_snapshot();
    if (s_load_freeze) set_freeze(0);
    s_phase = 0;
    s_sc_cpu = nullptr;
    s_boundary = 0;
    s_next_window = kFirstWindow;
    s_window_no = 0;
    s_pass = 0;
    s_warming = 0;
    s_load_after_present = 0;
    s_windows_pass = s_windows_fail = 0;
    clear_results();
}
}
