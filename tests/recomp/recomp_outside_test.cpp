// The program entered outside the game text window (guest/tests/recomp/outside.c), translated
// from its bare PS-X EXE: the functions its code reaches inside the window were found and run
// natively, the one the translator refused runs in the interpreter, and multiplies and divides
// issued right after MFHI/MFLO give what the interpreter gives, in a lockstep replay and over the
// whole run (registers, HI/LO, RAM and guest time against a run with everything interpreted).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/game_text.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "recomp_fixture.h"
#include "shadow_replay.h"
#include "support.h"

namespace {

using namespace recomp_test;

u32 mix(u32 a, u32 b) {
    u32 r = 0;
    for (u32 k = 0; k < 8; ++k) r = (r << 3) ^ (a >> k) ^ (b + k);
    return r;
}

std::vector<Expect> outside_expectations() {
    const s32 in0 = -123457, in1 = 40000, in2 = 77, in3 = 9;
    const u32 lo0 = static_cast<u32>(static_cast<s64>(in0) * in1);
    const u32 hi1 = static_cast<u32>((static_cast<u64>(lo0) * static_cast<u32>(in2)) >> 32);
    const s32 q = static_cast<s32>(hi1) / in3, r = static_cast<s32>(hi1) % in3;
    return {
        {0, mix(0xDEADBEEFu, 77), "a call into the window"},
        {1, 144, "recursion inside the window"},
        {2, 233, "a call through a pointer built outside the window"},
        {3, 60, "a jump into the window"},
        {4, lo0, "MFLO, then MULTU at once"},
        {5, hi1, "MFHI, then DIV at once"},
        {6, static_cast<u32>(q), "the DIV's quotient"},
        {7, static_cast<u32>(r), "the DIV's remainder"},
        {8, static_cast<u32>(static_cast<s64>(q) * r), "MFHI, then MULT at once"},
        {9, 40000u / 9u, "MFLO, one instruction, then DIVU"},
        {10, 0xDEADBEF0u, "the refused function, called from outside the window"},
        {11, (12345u + 100u) ^ mix(100, 5), "the refused function, called from native code"},
        {29, kDone, "the run ended"},
    };
}

// Mailbox words 16-21: the window's translated functions (20: hilo_hazards); 22: the refused one.
constexpr u32 kFirstFn = 16, kTranslatedFns = 6, kHazardsFn = 20, kRefusedFn = 22;

TEST_F(RecompRun, TheWindowsFunctionsFoundFromTheEntryRunNatively) {
    ASSERT_NO_FATAL_FAILURE(run_game(Load::loaded_by_dma));
    expect_mailbox(outside_expectations());
    for (u32 k = kFirstFn; k < kFirstFn + kTranslatedFns; ++k) {
        const u32 fn = ram_word(kMailbox + 4 * k);
        EXPECT_TRUE(psx_game_text_native_ok(fn)) << "function 0x" << std::hex << fn;
    }
    EXPECT_FALSE(psx_game_is_function_entry(ram_word(kMailbox + 4 * kRefusedFn))) << "left to the interpreter";
    EXPECT_GT(g_psx_native_insns, 0u);
    EXPECT_GT(g_dirty_ram_insns_run, 0u) << "the code outside the window and the refused function";
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(RecompRun, MultipliesAndDividesRightAfterHiLoReadsReplayInLockstep) {
    ASSERT_NO_FATAL_FAILURE(run_game(Load::loaded_by_dma));
    // hilo_hazards(in, out) on inputs of its own, recorded natively and replayed in the
    // interpreter: every access and every register (HI and LO too) must agree.
    constexpr u32 kIn = 0x80001200u, kOut = 0x80001280u;
    const s32 in[4] = {0x7FFF1234, -99991, 0x13579BDF, -5};
    std::memcpy(memory_get_ram_ptr() + (kIn & 0x1FFFFFu), in, sizeof in);
    cpu.gpr[4] = kIn;
    cpu.gpr[5] = kOut;
    cpu.gpr[kRa] = 0;
    cpu.pc = 0;
    const qmtest::ShadowReplay r =
        qmtest::shadow_replay(&cpu, ram_word(kMailbox + 4 * kHazardsFn), psx_dispatch_game_compiled, true, 1000);
    ASSERT_TRUE(r.ran);
    ASSERT_TRUE(r.replayed);
    EXPECT_TRUE(r.clean) << std::hex << "kind " << r.kind << ", register " << std::dec << r.reg << std::hex
                         << ": interpreter 0x" << r.expected << ", compiled 0x" << r.actual;
    const u32 lo0 = static_cast<u32>(static_cast<s64>(in[0]) * in[1]);
    EXPECT_EQ(ram_word(kOut & 0x1FFFFFu), lo0);
    EXPECT_EQ(ram_word((kOut & 0x1FFFFFu) + 20), static_cast<u32>(in[1]) / static_cast<u32>(in[3]));
}

// Registers, HI/LO, RAM and guest time after a run, in that order.
std::vector<u32> machine_state(const CPUState &cpu) {
    constexpr u32 kRamWords = 0x200000u / 4;
    std::vector<u32> out(34 + 2 + kRamWords);
    std::memcpy(out.data(), cpu.gpr, sizeof cpu.gpr);
    out[32] = cpu.hi;
    out[33] = cpu.lo;
    const u64 cycles = psx_get_cycle_count();
    std::memcpy(&out[34], &cycles, 8);
    std::memcpy(&out[36], memory_get_ram_ptr(), 4 * kRamWords);
    return out;
}

TEST_F(RecompRun, NativeAndInterpretedRunsOfTheProgramLeaveTheSameMachine) {
    // The interpreted run happens in a child process, where no text image was ever registered.
    const auto file = dir.path() / "interpreted.bin";
    const qmtest::ChildResult child = qmtest::run_in_child({}, [&] {
        run_game(Load::interpreted);
        if (ram_word(kMailbox + 4 * 29) != kDone) return 2;
        const std::vector<u32> st = machine_state(cpu);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(st.data()),
                                                    static_cast<std::streamsize>(4 * st.size()));
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output;
    const std::vector<unsigned char> bytes = read_all(file.c_str());
    std::vector<u32> interpreted(bytes.size() / 4);
    std::memcpy(interpreted.data(), bytes.data(), 4 * interpreted.size());

    ASSERT_NO_FATAL_FAILURE(run_game(Load::loaded_by_dma));
    expect_mailbox(outside_expectations());
    const std::vector<u32> native = machine_state(cpu);
    ASSERT_EQ(native.size(), interpreted.size());
    for (u32 r = 0; r < 34; ++r) EXPECT_EQ(native[r], interpreted[r]) << "register " << r << " (32 HI, 33 LO)";
    u64 cycles_native, cycles_interpreted;
    std::memcpy(&cycles_native, &native[34], 8);
    std::memcpy(&cycles_interpreted, &interpreted[34], 8);
    EXPECT_EQ(cycles_native, cycles_interpreted) << "guest cycles of the whole run";
    const auto diff = std::mismatch(native.begin() + 36, native.end(), interpreted.begin() + 36);
    EXPECT_EQ(diff.first, native.end()) << "first different RAM word at 0x" << std::hex
                                        << 4 * (diff.first - native.begin() - 36);
}

}  // namespace
