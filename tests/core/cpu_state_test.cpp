#include <gtest/gtest.h>

#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "support.h"

namespace {

TEST(CpuState, BootsAtResetVectorWithNothingPending) {
    CPUState cpu;
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0; }));
    EXPECT_EQ(cpu.pc, 0xBFC00000u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x00400000u);
    EXPECT_EQ(memory_get_sr(), 0x00400000u) << "the bus shares the Status word";
    EXPECT_EQ(cpu.load_pending, 32);
    for (u32 r : cpu.gpr) EXPECT_EQ(r, 0u);
    EXPECT_EQ(cpu.read_word, &psx_read_word);
    EXPECT_EQ(cpu.write_byte, &psx_write_byte);
}

TEST(CpuState, TimingRecordIsRelativeToTheCycleCount) {
    CPUState cpu{};
    cpu.muldiv_busy_until = 1000 + 20;
    cpu.gte_busy_until = 500;  // already past at save time
    cpu.load_countdown[5] = 3;
    cpu.load_countdown[32] = 1;
    cpu.load_slot = 5;
    cpu.load_prev = 7;
    cpu.load_pending = 32;
    cpu.load_latency = 5;
    cpu.read_word = &psx_read_word;

    u8 record[PSX_CPU_TIMING_RECORD_BYTES];
    psx_cpu_timing_save(&cpu, 1000, record);

    CPUState loaded{};
    loaded.read_word = &psx_read_word;
    psx_cpu_timing_load(&loaded, 5000000, record);
    EXPECT_EQ(loaded.muldiv_busy_until, 5000020u);
    EXPECT_EQ(loaded.gte_busy_until, 5000000u);
    EXPECT_EQ(loaded.load_countdown[5], 3);
    EXPECT_EQ(loaded.load_countdown[32], 1);
    EXPECT_EQ(loaded.load_slot, 5);
    EXPECT_EQ(loaded.load_prev, 7);
    EXPECT_EQ(loaded.load_pending, 32);
    EXPECT_EQ(loaded.load_latency, 5u);
    EXPECT_EQ(loaded.read_word, &psx_read_word) << "callbacks are never part of the record";
}

}  // namespace
