// Precise slices, each run in a child process because the switches are read once: which
// blocks are sliced (event distance against block cycles plus margin, always-slice, a
// deliverable interrupt, never inside an exception) and interrupts taken inside a slice.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "check_doubles.h"
#include "core/bus/mmio.h"
#include "core/check/precise_slices.h"
#include "core/time/cycles_inline.h"
#include "game_machine.h"
#include "real_devices.h"

namespace {

using namespace check_test;
using namespace game_fixture;

constexpr u32 kReturn = 0x80055550u;
constexpr u32 kS4 = 20;

class SliceTest : public GameMachineTest {
protected:
    void SetUp() override {
        GameMachineTest::SetUp();
        check_doubles::reset();
        i_stat = 0;
        i_mask = 0x10;  // the root counter's line only
        cpu.cop0[PSX_COP0_SR] = 0;
        cpu.gpr[kRa] = kReturn;
    }
    void TearDown() override { check_doubles::reset(); }

    // Runs block S (8 instructions, 8 cycles) by its compiled function in a child with the
    // environment given, after prepare; returns what the child saw.
    std::string run_block(std::map<std::string, std::string> env, void (*prepare)(CPUState &)) {
        env.emplace("PSX_PRECISE_SLICE", "1");
        const qmtest::ChildResult r = qmtest::run_in_child(env, [&] {
            psx_precise_slice_init_from_env();
            prepare(cpu);
            func_80012100(&cpu);
            std::printf("fired=%llu v1=%u pc=%08X reason=%u want=%u exit=%08X irq=%llu committed=%08X s4=%X deliv=%u\n",
                        static_cast<unsigned long long>(g_slice_fired), cpu.gpr[kV1], cpu.pc, g_slice_exit_reason,
                        g_slice_exit_want, g_slice_exit_pc, static_cast<unsigned long long>(g_slice_irq_taken),
                        g_slice_last_committed, cpu.gpr[kS4], g_slice_entry_deliverable);
            return g_precise_mode == 0 ? 0 : 1;
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return r.output;
    }
};

bool has(const std::string &out, const std::string &part) { return out.find(part) != std::string::npos; }

// A slice took the interrupt after the block's first instruction (the handler ran) and finished
// the block once the handler returned into it.
void expect_taken_inside_the_block(const std::string &out) {
    EXPECT_TRUE(has(out, "fired=1 ")) << out;
    EXPECT_TRUE(has(out, "irq=1 ")) << out;
    EXPECT_FALSE(has(out, "committed=80012100 ")) << out;  // not before the first instruction
    EXPECT_TRUE(has(out, "committed=800121")) << out;      // but inside the block
    EXPECT_TRUE(has(out, "s4=180 deliv=0")) << out;
    EXPECT_TRUE(has(out, "v1=7 pc=80055550 reason=1 want=1 exit=80055550")) << out;
}

TEST_F(SliceTest, ABlockIsSlicedWhenTheNextEventFallsWithinItsCyclesPlusMargin) {
    struct Case {
        const char *margin;  // null: unset
        u32 distance;
        bool sliced;
    };
    const Case cases[] = {
        {nullptr, 8, true}, {nullptr, 9, false}, {"-5", 8, true}, {"-5", 9, false},
        {"", 9, false},     {"10", 18, true},    {"10", 19, false}, {"0", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.margin ? c.margin : "(unset)") + " / " + std::to_string(c.distance));
        std::map<std::string, std::string> env;
        if (c.margin) env.emplace("PSX_PRECISE_MARGIN", c.margin);
        static u32 distance;
        distance = c.distance;
        const std::string out = run_block(env, [](CPUState &) { check_doubles::arm_timer_irq(distance); });
        EXPECT_TRUE(has(out, c.sliced ? "fired=1 " : "fired=0 ")) << out;
        // Either way the block's work is done and execution continues at the return address.
        EXPECT_TRUE(has(out, "v1=7 pc=80055550")) << out;
        if (c.sliced) {
            EXPECT_TRUE(has(out, "reason=1 want=1 exit=80055550")) << out;
        }
    }
}

TEST_F(SliceTest, SwitchesDecideWhetherAnythingIsSliced) {
    // Slicing off: nothing, even with the event inside the block.
    const qmtest::ChildResult off = qmtest::run_in_child({{"PSX_PRECISE_SLICE", "0"}}, [&] {
        psx_precise_slice_init_from_env();
        check_doubles::arm_timer_irq(1);
        func_80012100(&cpu);
        return static_cast<int>(g_slice_fired);
    });
    EXPECT_EQ(off.exit_code, 0);
    // Always-slice: every block, however far the next event.
    const std::string always =
        run_block({{"PSX_PRECISE_ALWAYS", "1"}}, [](CPUState &) { check_doubles::arm_timer_irq(100000); });
    EXPECT_TRUE(has(always, "fired=1 v1=7 pc=80055550")) << always;
    // Inside an exception: never.
    const std::string in_exc = run_block({{"PSX_PRECISE_ALWAYS", "1"}}, [](CPUState &) {
        check_doubles::arm_timer_irq(1);
        check_doubles::force_in_exception(1);
    });
    EXPECT_TRUE(has(in_exc, "fired=0 v1=7")) << in_exc;
}

TEST_F(SliceTest, AnInterruptDeliverableOnEntryIsTakenBeforeTheFirstInstruction) {
    const std::string out = run_block({}, [](CPUState &c) {
        check_doubles::arm_timer_irq(100000);  // far away: only the pending line slices
        i_stat = 0x10;
        c.cop0[PSX_COP0_SR] = 0x00400401u;  // BEV (the ROM vector), IM2, IEc
    });
    EXPECT_TRUE(has(out, "fired=1 ")) << out;
    EXPECT_TRUE(has(out, "irq=1 committed=80012100 s4=180 deliv=1")) << out;  // the handler ran
    // The handler returned to the block's start, a function entry: the slice hands it back to
    // the dispatcher without running an instruction.
    EXPECT_TRUE(has(out, "v1=0 pc=80012100 reason=1 want=1 exit=80012100")) << out;
}

TEST_F(SliceTest, AScriptedTimerEventInsideABlockIsTakenMidBlock) {
    const std::string out = run_block({}, [](CPUState &c) {
        check_doubles::arm_timer_irq(3);
        psx_next_service_cycle = 0;  // the devices follow every charge
        c.cop0[PSX_COP0_SR] = 0x00400401u;
    });
    expect_taken_inside_the_block(out);
}

// Root counter 2's interrupt 400,000 cycles after it was armed, through the bus, with the clock
// then moved on to `before` cycles short of it without any I/O: the service has left the counter
// where it was armed. The last `charged` cycles come short of the next deadline, so the devices
// stay behind the clock by that much.
void real_counter_before_interrupt(u32 before, u32 charged = 0) {
    init_real_devices();
    const u64 at = arm_counter2(50000);
    i_mask = kLineCounter2;
    psx_advance_cycles(static_cast<u32>(at - before - charged - psx_get_cycle_count()));
    psx_cyc_charge(charged);
}

TEST_F(SliceTest, ABlockHoldingTheRealCountersInterruptIsSliced) {
    struct Case {
        u32 before;   // cycles to the interrupt at the block's start
        u32 charged;  // of which the devices have not followed
        u32 block;    // the block's cycles
        bool sliced;
    };
    const Case cases[] = {
        {10, 0, 20, true},  {20, 0, 20, true},       {21, 0, 20, false},
        {10, 0, 8, false},  {100000, 0, 20, false},  {10, 990, 20, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " / " + std::to_string(c.charged) + " / " + std::to_string(c.block));
        const qmtest::ChildResult r = qmtest::run_in_child({{"PSX_PRECISE_SLICE", "1"}}, [&] {
            psx_precise_slice_init_from_env();
            real_counter_before_interrupt(c.before, c.charged);
            const int taken = psx_slice_block_impl(&cpu, 0x80012100u, c.block, 0);
            std::printf("taken=%d fired=%llu\n", taken, static_cast<unsigned long long>(g_slice_fired));
            return 0;
        });
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(has(r.output, c.sliced ? "taken=1 fired=1" : "taken=0 fired=0")) << r.output;
    }
}

TEST_F(SliceTest, TheRealCountersInterruptIsTakenInsideTheBlock) {
    const std::string out = run_block({}, [](CPUState &c) {
        real_counter_before_interrupt(3);
        c.cop0[PSX_COP0_SR] = 0x00400401u;  // BEV (the ROM vector), IM2, IEc
    });
    expect_taken_inside_the_block(out);
}

}  // namespace
