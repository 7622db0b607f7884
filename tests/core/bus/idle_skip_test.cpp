// Idle skipping, driven by direct calls at a check point: which loops are recognised, when
// the skip happens, how far it goes and when it is not made.
#include <cstdlib>
#include <map>
#include <string>

#include "core/bus/bus.h"
#include "io_fixture.h"

namespace {

using io_test::IoTest;

enum Body { POLL, STORE, READ_ISTAT, COUNTDOWN, TWO_REGS, HI_LO, JITTER, IN_EXCEPTION };

struct IdleRow {
    const char *what;
    Body body;
    u32 period;
    s64 event;       // the root counters' next observable event (-1: none)
    u32 frame;       // cycles per frame while the row runs
    u32 countdown;   // r8 at the start
    int calls;
    int first_skip;  // 1-based call that skipped, 0 = none
    u64 skipped;     // cycles skipped
    u32 r8_after;
};

constexpr u32 kPc = 0x80010000u;
constexpr u32 kNtsc = PSX_NTSC_FRAME_CYCLES;

class IdleSkip : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        g_idle_skip_enabled = 1;
        g_idle_note_suppress = 0;
        forget();
    }
    void TearDown() override {
        g_psx_vblank_cycles = kNtsc;
        g_idle_skip_enabled = -1;
        IoTest::TearDown();
    }
    static void forget() {
        s_idle_pc = 0;
        s_idle_have_snap = 0;
        s_idle_streak = 0;
        s_idle_progress_reg = -2;
    }
};

TEST_F(IdleSkip, LoopsSkipToTheNextObservableEventOrNotAtAll) {
    const IdleRow rows[] = {
        {"polling loop", POLL, 100, 10000, kNtsc, 0, 10, 6, 10000, 0},
        {"polling up to the vblank", POLL, 1000, -1, kNtsc, 0, 6, 6, 565000, 0},
        {"stores to RAM every pass", STORE, 100, 10000, kNtsc, 0, 20, 0, 0, 0},
        {"reads I_STAT every pass", READ_ISTAT, 100, 10000, kNtsc, 0, 20, 0, 0, 0},
        {"countdown at 2", COUNTDOWN, 100, 10000, kNtsc, 8, 6, 6, 100, 1},
        {"countdown at 1", COUNTDOWN, 100, 10000, kNtsc, 7, 6, 0, 0, 1},
        {"countdown at 0", COUNTDOWN, 100, 10000, kNtsc, 6, 6, 0, 0, 0},
        {"long countdown", COUNTDOWN, 100, 10000, kNtsc, 1000, 6, 6, 10000, 894},
        {"two registers change", TWO_REGS, 100, 10000, kNtsc, 0, 20, 0, 0, 0},
        {"hi and lo change", HI_LO, 100, 10000, kNtsc, 0, 20, 0, 0, 0},
        {"irregular period", JITTER, 100, 10000, kNtsc, 0, 20, 0, 0, 0},
        {"in an exception", IN_EXCEPTION, 100, 10000, kNtsc, 0, 20, 0, 0, 0},
        {"event already within a pass", POLL, 100, 100, kNtsc, 0, 20, 0, 0, 0},
        {"skip of exactly 1,200,000", POLL, 1000, 1200000, 5000000, 0, 6, 6, 1200000, 0},
        {"skip beyond 1,200,000", POLL, 1000, 1200001, 5000000, 0, 20, 0, 0, 0},
        {"pass longer than 0x8000", POLL, 0x8001, 500000, 5000000, 0, 20, 0, 0, 0},
    };
    for (const IdleRow &r : rows) {
        SCOPED_TRACE(r.what);
        forget();
        dev_doubles::reset();
        dev_doubles::script().events[dev_doubles::TIMERS].fixed = r.event;
        g_psx_vblank_cycles = r.frame;
        interrupts_set_cycles_since_vblank(0);
        CPUState cpu{};
        cpu.gpr[8] = r.countdown;
        cpu.gpr[9] = 0x1234;
        psx_cycle_count = 100000;
        s_devices_synced_cycle = psx_cycle_count;
        psx_next_service_cycle = io_test::kFarDeadline;
        const u64 skips = g_idle_skip_count;
        const u64 skipped = g_idle_skip_cycles;
        int first = 0;
        for (int k = 1; k <= r.calls; ++k) {
            switch (r.body) {
            case STORE: psx_write_word(0x80001000u, static_cast<u32>(k)); break;
            case READ_ISTAT: psx_read_word(0xBF801070u); break;
            case COUNTDOWN: --cpu.gpr[8]; break;
            case TWO_REGS: --cpu.gpr[8]; --cpu.gpr[9]; break;
            case HI_LO: ++cpu.lo; break;
            case IN_EXCEPTION: dev_doubles::script().in_exception = 1; break;
            default: break;
            }
            const u64 before = psx_cycle_count;
            psx_cycle_count += r.period + (r.body == JITTER ? (k & 1) : 0);
            s_devices_synced_cycle = psx_cycle_count;
            const u64 n = g_idle_skip_count;
            psx_idle_note_check(&cpu, kPc);
            if (g_idle_skip_count != n && first == 0) {
                first = k;
                EXPECT_EQ(psx_cycle_count - before, r.period + (g_idle_skip_cycles - skipped));
                EXPECT_EQ(g_idle_skip_last_pc, kPc);
                EXPECT_EQ(g_idle_skip_last_quantum, r.period);
                break;
            }
        }
        EXPECT_EQ(first, r.first_skip);
        EXPECT_EQ(g_idle_skip_count - skips, r.first_skip ? 1u : 0u);
        EXPECT_EQ(g_idle_skip_cycles - skipped, r.skipped);
        if (r.body == COUNTDOWN) {
            EXPECT_EQ(cpu.gpr[8], r.r8_after);
        }
    }
}

TEST_F(IdleSkip, TheLoopIsTrackedAgainAfterASkip) {
    dev_doubles::script().events[dev_doubles::TIMERS].fixed = 10000;
    CPUState cpu{};
    int skips = 0;
    for (int k = 0; k < 24; ++k) {
        psx_cycle_count += 100;
        s_devices_synced_cycle = psx_cycle_count;  // serviced: the event stays 10,000 ahead
        const u64 n = g_idle_skip_count;
        psx_idle_note_check(&cpu, kPc);
        if (g_idle_skip_count != n) ++skips;
    }
    // A skip starts a new streak: the loop needs four identical passes again.
    EXPECT_EQ(skips, 5);
}

TEST_F(IdleSkip, OffWhileTheSelfCheckRunsOrNotingIsSuppressed) {
    dev_doubles::script().events[dev_doubles::TIMERS].fixed = 10000;
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        forget();
        dev_doubles::script().selfcheck = variant == 0;
        g_idle_note_suppress = variant == 1;
        CPUState cpu{};
        const u64 n = g_idle_skip_count;
        for (int k = 0; k < 20; ++k) {
            psx_cycle_count += 100;
            s_devices_synced_cycle = psx_cycle_count;  // serviced: the event stays 10,000 ahead
            psx_idle_note_check(&cpu, kPc);
        }
        EXPECT_EQ(g_idle_skip_count, n);
        EXPECT_EQ(psx_idle_skip_is_enabled(), variant == 0 ? 0 : 1);
    }
}

TEST_F(IdleSkip, SwitchIsReadFromTheEnvironmentOnce) {
    const struct {
        const char *value;
        int on;
    } rows[] = {{nullptr, 0}, {"1", 1}, {"1 please", 1}, {"0", 0}, {"yes", 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        std::map<std::string, std::string> env;
        if (r.value) env["PSX_IDLE_SKIP"] = r.value;
        const auto result = qmtest::run_in_child(env, [&] {
            if (!r.value) unsetenv("PSX_IDLE_SKIP");
            g_idle_skip_enabled = -1;
            const int first = psx_idle_skip_is_enabled();
            setenv("PSX_IDLE_SKIP", r.on ? "0" : "1", 1);  // not read again
            return first == r.on && psx_idle_skip_is_enabled() == r.on && g_idle_skip_enabled == r.on ? 0 : 1;
        });
        EXPECT_EQ(result.exit_code, 0) << result.output;
    }
}

}  // namespace
