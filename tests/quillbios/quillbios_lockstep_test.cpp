// Lockstep over the boot: every activation of a translated kernel function is recorded
// natively through the lockstep checker's shadow API and replayed in the interpreter from the
// same registers up to where the native run left; the log compares every access and the
// registers are compared after. The boot runs with a copy of the unit's dispatch table whose
// kernel rows lead through the checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bus/bus.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/scheduler.h"
#include "core/dispatch/dispatch.h"
#include "diag/debug_server.h"
#include "host/headless_boot.h"
#include "quillbios.h"
#include "quillbios_layout.h"
#include "quillbios_symbols.h"
#include "shadow_replay.h"

namespace {

constexpr u32 kStepCap = 1000000;

struct Divergence {
    u32 found, row, kind, reg, expected, actual;
};

// Fixed-size state: the checker's frames may be left by the scheduler's long jumps.
Divergence s_first = {};
u32 s_runaway = 0;
u32 s_ran[4096], s_ran_n = 0;            // checkable kernel function entries that ran anywhere
u32 s_replayed[4096], s_replayed_n = 0;  // entries with at least one clean replay
u32 s_segments = 0, s_interrupted = 0;

PSXDispatchEntry s_rows[4096];
PSXDispatchLayout s_layout;

void note(u32 *set, u32 &n, u32 v) {
    for (u32 i = 0; i < n; ++i)
        if (set[i] == v) return;
    if (n < 4096) set[n++] = v;
}

void diverged(u32 row, u32 kind, u32 reg, u32 expected, u32 actual) {
    if (!s_first.found) s_first = {1, row, kind, reg, expected, actual};
}

const PSXBiosKernelBody *body_of(u32 n) {
    const PSXBiosBackend &b = QuillBIOS_psx_bios_backend;
    for (u32 i = 0; i < b.kernel_body_count; ++i)
        if (b.kernel_bodies[i].dispatch_addr == n) return &b.kernel_bodies[i];
    return nullptr;
}

// Bodies the checker runs unchecked: a ChangeThread system call leaves by the scheduler's long
// jump, and a patch-range guard reads its range through the bus, which the interpreter does not.
bool unchecked(const PSXBiosKernelBody &k) {
    const PSXBiosBackend &b = QuillBIOS_psx_bios_backend;
    for (u32 i = 0; i < b.kernel_patch_range_count; ++i)
        if (b.kernel_patch_ranges[i].start < k.body_end && k.body_start < b.kernel_patch_ranges[i].end) return true;
    for (u32 a = k.body_start; a < k.body_end; a += 4) {
        u32 w;
        std::memcpy(&w, memory_get_ram_ptr() + a, 4);
        if ((w & 0xFC00003Fu) == 0x0000000Cu) return true;
    }
    return false;
}

// The row the checker runs natively.
const PSXDispatchEntry *s_row = nullptr;
int run_row(CPUState *cpu, u32) {
    s_row->function(cpu);
    return 1;
}

// Every kernel row leads here; g_debug_current_func_addr is the row being dispatched.
void checked_kernel_row(CPUState *cpu) {
    const u32 n = g_debug_current_func_addr;
    const PSXDispatchEntry *orig = psx_dispatch_table_find(QuillBIOS_dispatch_table, QuillBIOS_dispatch_table_rows, n);
    const PSXBiosKernelBody *k = body_of(n);
    if (!k || unchecked(*k)) {
        orig->function(cpu);
        return;
    }
    // The bus logs nothing inside an interrupt handler: rows run there are checked where they
    // also run outside one (the demo's system call enters the same exception handler and chain
    // walk, its software events the same event code); the interrupts' own chain entries run
    // only there.
    if (psx_get_in_exception()) {
        orig->function(cpu);
        return;
    }
    if (k->body_start == n) note(s_ran, s_ran_n, n);
    s_row = orig;
    const qmtest::ShadowReplay r = qmtest::shadow_replay(cpu, n, run_row, false, kStepCap);
    if (!r.replayed) {
        ++s_interrupted;
        return;
    }
    if (r.runaway) ++s_runaway;
    if (!r.clean) diverged(n, r.reg == 0xFFu ? r.kind : 0, r.reg, r.expected, r.actual);
    ++s_segments;
    if (k->body_start == n) note(s_replayed, s_replayed_n, n);
}

void checked_dispatch(CPUState *cpu, u32 target) { psx_dispatch_loop(&s_layout, cpu, target, 0); }
void checked_dispatch_call(CPUState *cpu, u32 target, u32 ret) { psx_dispatch_loop(&s_layout, cpu, target, ret); }

TEST(QuillBiosLockstep, EveryKernelFunctionTheBootRunsReplaysInTheInterpreterWithoutDivergence) {
    s_layout = QuillBIOS_layout;
    ASSERT_LE(s_layout.rows, 4096u);
    for (u32 i = 0; i < s_layout.rows; ++i) {
        s_rows[i] = QuillBIOS_dispatch_table[i];
        if (s_rows[i].address - s_layout.kernel_ram_base < s_layout.kernel_size) s_rows[i].function = checked_kernel_row;
    }
    s_layout.table = s_rows;
    PSXBiosBackend backend = QuillBIOS_psx_bios_backend;
    backend.dispatch = checked_dispatch;
    backend.dispatch_call = checked_dispatch_call;

    CPUState cpu;
    headless_boot(&cpu, QM_QUILLBIOS_IMAGE, &backend);
    psx_scheduler_run(&cpu);
    u32 done = 0;
    psx_peek_word(QB_RESULT_ADDR, &done);
    EXPECT_EQ(done, QB_RESULT_MAGIC) << "the demo ran to its end under the checker";

    EXPECT_EQ(s_first.found, 0u) << std::hex << "row 0x" << s_first.row << ": kind " << s_first.kind << ", register "
                                 << std::dec << s_first.reg << std::hex << ": interpreter 0x" << s_first.expected
                                 << ", native 0x" << s_first.actual;
    EXPECT_EQ(s_runaway, 0u);
    EXPECT_GT(s_segments, 100u);
    // Every kernel function that ran outside interrupt handlers replayed cleanly at least once,
    // except WaitEvent, whose every activation waits for an interrupt (a recording with an
    // exception in it is not replayable).
    std::vector<u32> missing;
    for (u32 i = 0; i < s_ran_n; ++i)
        if (std::find(s_replayed, s_replayed + s_replayed_n, s_ran[i]) == s_replayed + s_replayed_n &&
            s_ran[i] != QB_SYM_K_WAIT_EVENT && s_ran[i] != QB_SYM_K_RESTORE_CONTEXT)
            missing.push_back(s_ran[i]);
    EXPECT_TRUE(missing.empty()) << std::hex << "first kernel function never replayed: 0x" << (missing.empty() ? 0 : missing[0]);
    EXPECT_GE(s_replayed_n, 12u);
}

}  // namespace
