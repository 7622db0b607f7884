#include <gtest/gtest.h>

#include <vector>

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

u32 other_read(u32) { return 0; }

// The timing record, 48 bytes: GTE cycles remaining, multiply/divide cycles remaining (u32
// each, 0 when the busy time is already past), the 33 load countdowns, the slot, the previous
// and the pending load target, and the load latency (u32); little-endian. Loading rebuilds
// each busy time from the cycle count it is loaded at and changes nothing else.
TEST(CpuState, TimingRecordIsRelativeToTheCycleCount) {
    CPUState cpu{};
    cpu.gte_busy_until = 1000 + 0x0A0B;
    cpu.muldiv_busy_until = 1000 + 20;
    for (u32 i = 0; i < 33; ++i) cpu.load_countdown[i] = static_cast<u8>(0x40 + i);
    cpu.load_slot = 5;
    cpu.load_prev = 7;
    cpu.load_pending = 32;
    cpu.load_latency = 0x01020304;

    u8 record[PSX_CPU_TIMING_RECORD_BYTES];
    static_assert(sizeof record == 48);
    psx_cpu_timing_save(&cpu, 1000, record);
    std::vector<u8> expected = {0x0B, 0x0A, 0, 0, 20, 0, 0, 0};
    for (u32 i = 0; i < 33; ++i) expected.push_back(static_cast<u8>(0x40 + i));
    for (u8 b : {5, 7, 32, 0x04, 0x03, 0x02, 0x01}) expected.push_back(b);
    EXPECT_EQ(std::vector<u8>(record, record + sizeof record), expected);

    // A busy time already past counts as nothing remaining.
    CPUState idle = cpu;
    idle.gte_busy_until = 999;
    idle.muldiv_busy_until = 1000;
    psx_cpu_timing_save(&idle, 1000, record);
    EXPECT_EQ(std::vector<u8>(record, record + 8), std::vector<u8>(8, 0));

    psx_cpu_timing_save(&cpu, 1000, record);
    CPUState loaded{};
    loaded.read_word = &other_read;
    loaded.pc = 0x80012340;
    loaded.gpr[4] = 0x55;
    psx_cpu_timing_load(&loaded, 5000000, record);
    EXPECT_EQ(loaded.gte_busy_until, 5000000u + 0x0A0B);
    EXPECT_EQ(loaded.muldiv_busy_until, 5000020u);
    for (u32 i = 0; i < 33; ++i) EXPECT_EQ(loaded.load_countdown[i], 0x40 + i) << i;
    EXPECT_EQ(loaded.load_slot, 5);
    EXPECT_EQ(loaded.load_prev, 7);
    EXPECT_EQ(loaded.load_pending, 32);
    EXPECT_EQ(loaded.load_latency, 0x01020304u);
    EXPECT_EQ(loaded.read_word, &other_read) << "callbacks are never part of the record";
    EXPECT_EQ(loaded.pc, 0x80012340u);
    EXPECT_EQ(loaded.gpr[4], 0x55u);
}

}  // namespace
