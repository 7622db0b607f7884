// Render-pass transactions over guest routines of ours: a pass that stores to RAM, scratchpad,
// I_MASK, GP0, a timer and an SPU register commits and leaves the machine byte-identical;
// argument and status refusals; the watchdog and a CD-ROM read roll back; eight faults disable
// passes; verification catches a callback that leaves the host-call depth changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/passes/render_pass_tx.h"
#include "guest_harness/guest_harness.h"
#include "support.h"

namespace {

// The GL side as the transaction sees it: available, every begin and end accepted and counted.
struct GlDouble {
    // commits collects from every end hook, whereas stereo ends are counted apart from the other
    // ends.
    int begins = 0, ends = 0, commits = 0, stereo_ends = 0;
    u64 leaks = 0;
} g_gl;

// The entries are positional and must keep the order of the members of RenderPassGlOps. Each begin
// or end counts itself and then yields 1 through the comma operator; an end with commit 0 raises
// the end count but not commits.
const RenderPassGlOps kGlDouble = {
    [](u16, u16, u16, u16, int, u32, int) { return ++g_gl.begins, 1; },
    [](u32, int commit) { return ++g_gl.ends, g_gl.commits += commit, 1; },
    [](u16, u16, u16, u16, int) { return ++g_gl.begins, 1; },
    [](int, int commit) { return ++g_gl.stereo_ends, g_gl.commits += commit, 1; },
    [](u16, u16, u16, u16) { return ++g_gl.begins, 1; },
    [](int commit) { return ++g_gl.ends, g_gl.commits += commit, 1; },
    [] { return 0; },
    [] { return 0; },
    [] { return 0; },
    [] { return g_gl.leaks; },
    [] { return 1; },
    [](PSXRenderPassBeginDiag *d) {
        *d = PSXRenderPassBeginDiag{};
        d->reason = "double";
    },
    [](u64) {},
    [] {},
};

// Start and end addresses of three guest routines, in the order in which the guest writes them to
// the mailbox.
struct Routines {
    u32 writes, writes_end, spin, spin_end, cdread, cdread_end, data;
};

class Transactions : public ::testing::Test {
protected:
    void SetUp() override {
        m.boot();
        m.load(guest_harness::read_exe(guest_harness::exe_path("render_pass")));
        m.run();  // main leaves the routines' addresses in the mailbox
        r = {m.mailbox(0), m.mailbox(1), m.mailbox(2), m.mailbox(3), m.mailbox(4), m.mailbox(5), m.mailbox(6)};
        // Zero means the guest reported no address. A fatal failure in SetUp makes gtest skip the
        // test body, so no span starts at address 0.
        ASSERT_NE(r.writes, 0u);
        g_gl = {};
        render_pass_set_gl_ops(&kGlDouble);
        // The fault count and the disabled state last for a session; without a reset, one test's
        // eight faults would refuse the passes of the next.
        render_pass_reset_session();
        render_pass_forget_env();
    }
    // The variables are removed before the settings are forgotten, so that the next reading finds
    // them unset.
    void TearDown() override {
        render_pass_set_gl_ops(nullptr);
        render_pass_reset_session();
        unsetenv("PSX_RENDER_PASS_VERIFY");
        unsetenv("PSX_RENDER_PASS_WATCHDOG");
        render_pass_forget_env();
    }
    guest_harness::Machine m;
    Routines r{};
};

// result stays -1 if the callback never ran, which tells that apart from a span that failed with
// 0.
struct Span {
    u32 start, end;
    int result = -1;
};

// The callback most tests give to render_transaction. It passes the span's own result on, so a
// routine that does not reach its end makes the pass fail. For the endless routine it is the
// transaction's watchdog that stops the run.
int run_span(CPUState *cpu, void *user, u32) {
    Span *s = static_cast<Span *>(user);
    s->result = dirty_ram_run_span(cpu, s->start, s->end, 1ull << 40);
    return s->result;
}

// 32768 is one half in 16-bit fixed point. The ends of the range, 0 and 65536, are refused for a
// render pass.
PSXRenderPassRequest request(u32 alpha = 32768) { return {16, alpha, 0, 0, 320, 240}; }

// Returns a copy, since the live memory changes while the pass runs.
std::vector<u8> ram_now() { return {memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes()}; }
std::vector<u8> spad_now() { return {memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + 1024}; }

TEST_F(Transactions, APassCommitsAndLeavesNoTrace) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    // SetUp dropped the cached settings before the variable was set, so they must be dropped
    // again.
    render_pass_forget_env();
    const auto ram = ram_now(), spad = spad_now();
    const CPUState cpu0 = m.cpu;
    const u64 cycles = psx_get_cycle_count();
    Span s{r.writes, r.writes_end};
    const PSXRenderPassRequest rq = request();
    testing::internal::CaptureStderr();
    // The last argument selects the kind: -1 is a render pass, 0 a stereo eye and -2 a local view.
    EXPECT_EQ(render_transaction(&m.cpu, &rq, run_span, &s, -1), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    // Without this check, a pass that ran nothing would also meet the unchanged-state checks
    // below.
    EXPECT_EQ(s.result, 1) << "the routine ran to its end";
    EXPECT_EQ(g_gl.commits, 1);
    EXPECT_TRUE(ram_now() == ram) << "RAM";
    EXPECT_TRUE(spad_now() == spad) << "scratchpad";
    EXPECT_EQ(std::memcmp(&m.cpu, &cpu0, sizeof(CPUState)), 0) << "CPUState";
    EXPECT_EQ(psx_get_cycle_count(), cycles) << "guest time";
    PSXRenderPassStats st;
    render_pass_get_stats(&st);
    EXPECT_EQ(st.passes, 1u);
    EXPECT_EQ(st.dropped[0], 1u) << "SPU";
    EXPECT_EQ(st.dropped[2], 1u) << "timer";
    // The routine's stores to I_MASK and GP0 are not counted as dropped; only the SPU and timer
    // stores are.
    EXPECT_EQ(st.dropped[1] + st.dropped[3] + st.dropped[4] + st.dropped[5], 0u);
    EXPECT_EQ(st.verify_checks, 1u);
    EXPECT_EQ(st.verify_mismatch, 0u) << log;
    // The pass records the time it used even though the guest's clock is put back.
    EXPECT_GT(st.guest_cycles_last, 0u);
}

TEST_F(Transactions, ArgumentsKindsAndNesting) {
    Span s{r.writes, r.writes_end};
    PSXRenderPassStats st;
    for (u32 alpha : {0u, 65536u}) {
        const PSXRenderPassRequest rq = request(alpha);
        EXPECT_EQ(render_transaction(&m.cpu, &rq, run_span, &s, -1), 0);
        render_pass_get_stats(&st);
        EXPECT_STREQ(st.last_failure.reason, "arguments");
        EXPECT_EQ(st.last_failure.alpha_q16, alpha);
        // The same request that was just refused is accepted for an eye, so each round of the loop
        // adds one pass.
        EXPECT_EQ(render_transaction(&m.cpu, &rq, run_span, &s, 0), 1) << "a stereo eye ignores alpha";
    }
    const PSXRenderPassRequest empty{16, 100, 0, 0, 0, 10};
    EXPECT_EQ(render_transaction(&m.cpu, &empty, run_span, &s, -1), 0);
    const PSXRenderPassRequest rq = request();
    EXPECT_EQ(render_transaction(&m.cpu, &rq, run_span, &s, -2), 0);
    render_pass_get_stats(&st);
    EXPECT_STREQ(st.last_failure.reason, "status");
    EXPECT_EQ(st.last_failure.status, 4u) << "a local view needs a netplay session";
    // Two alphas and the zero-width rectangle make 3; the local view was refused by status and is
    // not counted here.
    EXPECT_EQ(st.argument_refused, 3u);

    struct Nested {
        CPUState *cpu;
        int inner = -1, status = -1;
    } nested{&m.cpu};
    const auto outer = [](CPUState *cpu, void *user, u32) {
        Nested *n = static_cast<Nested *>(user);
        n->status = transaction_status(0);
        // A valid request, so its refusal can only come from the nesting.
        const PSXRenderPassRequest inner_rq = request();
        Span inner_span{0, 0};
        n->inner = render_transaction(cpu, &inner_rq, run_span, &inner_span, -1);
        // Returns success whatever the inner call gave, so that the outer pass can commit.
        return 1;
    };
    EXPECT_EQ(render_transaction(&m.cpu, &rq, outer, &nested, -1), 1) << "the outer pass is undisturbed";
    EXPECT_EQ(nested.status, 6);
    EXPECT_EQ(nested.inner, 0);
    render_pass_get_stats(&st);
    // Two stereo eyes and the outer pass; refused calls do not count.
    EXPECT_EQ(st.passes, 3u);
}

TEST_F(Transactions, FaultsRollBackAndEightDisablePasses) {
    const auto ram = ram_now();
    const CPUState cpu0 = m.cpu;
    const u64 cycles = psx_get_cycle_count();
    const PSXRenderPassRequest rq = request();
    Span spin{r.spin, r.spin_end};
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&m.cpu, &rq, run_span, &spin, -1), 0);
    std::string log = testing::internal::GetCapturedStderr();
    PSXRenderPassStats st;
    render_pass_get_stats(&st);
    EXPECT_EQ(st.watchdog, 1u);
    EXPECT_NE(log.find("quillmere: render pass rolled back (guest-cycle watchdog"), std::string::npos) << log;
    // The routine was stopped midway, so RAM, registers and guest time have to come from the state
    // saved before the pass.
    EXPECT_TRUE(ram_now() == ram);
    EXPECT_EQ(std::memcmp(&m.cpu, &cpu0, sizeof(CPUState)), 0);
    EXPECT_EQ(psx_get_cycle_count(), cycles);

    Span cd{r.cdread, r.cdread_end};
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&m.cpu, &rq, run_span, &cd, -1), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("quillmere: render pass rolled back (read from an uncheckpointed device"), std::string::npos)
        << log;
    EXPECT_NE(log.find("quillmere: render pass device read=0x1F801800"), std::string::npos) << log;
    EXPECT_EQ(std::memcmp(&m.cpu, &cpu0, sizeof(CPUState)), 0);

    testing::internal::CaptureStderr();
    // One watchdog fault and one device read came before, so 1 + 1 + 6 = 8 is reached on the last
    // round.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(render_transaction(&m.cpu, &rq, run_span, &cd, -1), 0);
    log = testing::internal::GetCapturedStderr();
    const std::string off = "quillmere: render passes disabled for this session after 8 faults\n";
    EXPECT_NE(log.find(off), std::string::npos) << log;
    // First and last occurrence coincide, so the line was printed a single time.
    EXPECT_EQ(log.find(off), log.rfind(off)) << "once";
    // This routine commits in the first test, so the refusal here comes from the disabled session.
    Span ok{r.writes, r.writes_end};
    EXPECT_EQ(render_transaction(&m.cpu, &rq, run_span, &ok, -1), 0);
    render_pass_get_stats(&st);
    EXPECT_EQ(st.last_failure.status, 3u);
    EXPECT_EQ(st.disabled, 1);
    EXPECT_EQ(transaction_status(1), 3);
}

TEST_F(Transactions, WatchdogSetting) {
    const struct {
        const char *value;
        bool lowered;
    } cases[] = {{"999", false}, {"8000000", false}, {"1000", true}};
    // 999 is ignored and 1000 accepted, which puts the lower limit at 1000; 8000000 does not count
    // as lowering.
    for (const auto &c : cases) {
        setenv("PSX_RENDER_PASS_WATCHDOG", c.value, 1);
        render_pass_forget_env();
        // Every round ends in a fault, so the reset keeps the count from building up across the
        // cases.
        render_pass_reset_session();
        const PSXRenderPassRequest rq = request();
        Span spin{r.spin, r.spin_end};
        testing::internal::CaptureStderr();
        render_transaction(&m.cpu, &rq, run_span, &spin, -1);
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string lowered =
            "quillmere: render pass watchdog lowered to 1000 guest cycles (PSX_RENDER_PASS_WATCHDOG)\n";
        EXPECT_EQ(log.find(lowered) != std::string::npos, c.lowered) << c.value << "\n" << log;
        // Searching for the bare word also catches a message that names some other number.
        EXPECT_EQ(log.find("lowered") != std::string::npos, c.lowered) << c.value;
    }
}

TEST_F(Transactions, VerificationCatchesUnbalancedNesting) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_forget_env();
    // Raises the depth by one and never lowers it, then runs a routine that normally commits, so
    // the imbalance is the only thing wrong.
    const auto leave_depth = [](CPUState *cpu, void *user, u32) {
        psx_snapshot_host_call_restore(psx_snapshot_host_call_depth() + 1);
        return run_span(cpu, user, 0);
    };
    const PSXRenderPassRequest rq = request();
    Span s{r.writes, r.writes_end};
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&m.cpu, &rq, leave_depth, &s, 0), 0) << "a stereo eye fails";
    // The same mismatch that fails an eye is only reported for a render pass.
    EXPECT_EQ(render_transaction(&m.cpu, &rq, leave_depth, &s, -1), 1) << "a render pass still commits";
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "quillmere: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n";
    EXPECT_NE(log.find(line), std::string::npos);
    // Different first and last positions prove at least two copies, one for each of the two
    // passes.
    EXPECT_NE(log.find(line), log.rfind(line)) << "printed every time";
    // Each pass added one level, so a depth of 0 shows that both were undone.
    EXPECT_EQ(psx_snapshot_host_call_depth(), 0u) << "restored";
}

}  // namespace
