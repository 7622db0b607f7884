// Translated guest code run through the dispatcher: the test ROM as a BIOS unit (ROM code, a
// kernel copied into low RAM, a shell copied to 0x80030000) and the game test program as a
// game unit. Every result the guest computes lands in the mailbox; the host computes the same
// values here independently and compares; the same program run by the interpreter must leave
// the same registers and RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bios/psx_exe.h"
#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/game_text.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "recomp_fixture.h"
#include "recomprom.h"
#include "support.h"

namespace {

using namespace recomp_test;

TEST_F(RecompRun, TheTranslatedRomLeavesItsResults) {
    expect_mailbox(rom_expectations());
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_test_declined, 0u);
    EXPECT_GT(psx_get_cycle_count(), 0u);
}

TEST_F(RecompRun, TheTranslatedGameProgramLeavesItsResults) {
    ASSERT_NO_FATAL_FAILURE(run_game());
    expect_mailbox(game_expectations());
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[kSp], kStack) << "every call returned on its own stack";
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    // Every address the game reached (entries, returns, jump-table cases) had a row.
    EXPECT_EQ(g_test_declined, 0u) << std::hex << g_test_last_declined;
    EXPECT_NE(g_psx_last_fn_entry, 0u);
}

TEST_F(RecompRun, AWrittenPatchRangeStopsItsCodeBeforeTheFirstGuardedInstruction) {
    // kernel_square (mult a0,a0 / mflo v0 / jr ra / nop), run from its copy in RAM, holds the
    // unit's patch range from its second instruction on. Any written word of the range stops it
    // before that instruction, on an address without a dispatch row.
    constexpr u32 kGuarded = 0x504u;
    u8 *ram = memory_get_ram_ptr();
    const u32 original = ram_word(0x504);
    struct Case {
        u32 word_at_504;
        u32 pc, v0;
    };
    for (const Case c : {Case{original, 0x80055550u, 49}, Case{original ^ 0x100u, kGuarded, 0xDEADu}}) {
        SCOPED_TRACE(c.word_at_504);
        std::memcpy(ram + 0x504, &c.word_at_504, 4);
        cpu.pc = 0;
        cpu.gpr[2] = 0xDEADu;
        cpu.gpr[4] = 7;
        cpu.gpr[kRa] = 0x80055550u;
        RecompRom_func_00000500(&cpu);
        EXPECT_EQ(cpu.pc, c.pc);
        EXPECT_EQ(cpu.gpr[2], c.v0);
        EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    }
    // Through the dispatcher: the entry's row runs the first instruction natively, the
    // interpreter the written range (ADDIU v0, zero, 77 in place of MFLO v0), and the call
    // comes back.
    const u32 patched = 0x2402004Du;
    std::memcpy(ram + 0x504, &patched, 4);
    cpu.gpr[2] = 0xDEADu;
    cpu.gpr[4] = 7;
    cpu.gpr[kRa] = 0;
    const u64 interpreted = g_dirty_ram_insns_run, native = g_dispatch_static_hits;
    psx_dispatch(&cpu, kGuarded - 4);
    EXPECT_GT(g_dispatch_static_hits, native);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[2], 77u);
    EXPECT_EQ(cpu.lo, 49u) << "MULT ran";
    EXPECT_GT(g_dirty_ram_insns_run, interpreted);
    std::memcpy(ram + 0x504, &original, 4);
    EXPECT_EQ(RecompRom_psx_bios_backend.kernel_patch_range_count, 1u);
    EXPECT_EQ(RecompRom_psx_bios_backend.kernel_patch_ranges[0].start, kGuarded);
    EXPECT_EQ(RecompRom_psx_bios_backend.kernel_patch_ranges[0].end, 0x510u);
}

// What a run leaves: the registers, all of RAM, then the pipeline's interlock state and the
// guest time it took.
constexpr size_t kTimingBytes = sizeof(CPUState::load_countdown) + 3 + 4 + 8;

std::vector<u8> machine_state(const CPUState &cpu) {
    constexpr size_t kRam = 0x200000;
    std::vector<u8> out(sizeof cpu.gpr + 8 + kRam + kTimingBytes);
    std::memcpy(out.data(), cpu.gpr, sizeof cpu.gpr);
    std::memcpy(out.data() + sizeof cpu.gpr, &cpu.hi, 4);
    std::memcpy(out.data() + sizeof cpu.gpr + 4, &cpu.lo, 4);
    std::memcpy(out.data() + sizeof cpu.gpr + 8, memory_get_ram_ptr(), kRam);
    u8 *timing = out.data() + sizeof cpu.gpr + 8 + kRam;
    std::memcpy(timing, cpu.load_countdown, sizeof cpu.load_countdown);
    timing += sizeof cpu.load_countdown;
    *timing++ = cpu.load_slot;
    *timing++ = cpu.load_prev;
    *timing++ = cpu.load_pending;
    std::memcpy(timing, &cpu.load_latency, 4);
    const u64 cycles = psx_get_cycle_count();
    std::memcpy(timing + 4, &cycles, 8);
    return out;
}

TEST_F(RecompRun, TranslatedAndInterpretedRunsLeaveTheSameRegistersAndRam) {
    // The interpreted run happens in a child process, where no text image was ever registered,
    // so no game text may run natively there.
    const auto file = dir.path() / "interpreted.bin";
    const qmtest::ChildResult child = qmtest::run_in_child({}, [&] {
        run_game(Load::interpreted);
        if (g_dirty_ram_insns_run == 0 || ram_word(kMailbox + 4 * 29) != kDone) return 2;
        const std::vector<u8> st = machine_state(cpu);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(st.data()),
                                                    static_cast<std::streamsize>(st.size()));
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.output;
    const std::vector<u8> interpreted = read_all(file.c_str());

    const u64 interpreted_here = g_dirty_ram_insns_run;
    ASSERT_NO_FATAL_FAILURE(run_game());
    EXPECT_EQ(g_dirty_ram_insns_run, interpreted_here) << "the translated run interpreted nothing";
    const std::vector<u8> translated = machine_state(cpu);
    ASSERT_EQ(interpreted.size(), translated.size());
    const auto word = [](const std::vector<u8> &st, u32 i) {
        u32 v;
        std::memcpy(&v, st.data() + 4 * i, 4);
        return v;
    };
    for (u32 r = 0; r < 34; ++r) EXPECT_EQ(word(translated, r), word(interpreted, r)) << "register " << r << " (32 HI, 33 LO)";
    const auto cycles = [](const std::vector<u8> &st) {
        u64 v;
        std::memcpy(&v, st.data() + st.size() - 8, 8);
        return v;
    };
    EXPECT_EQ(cycles(translated), cycles(interpreted)) << "guest cycles of the whole run";
    const auto timing = [](const std::vector<u8> &st) {
        return std::vector<u8>(st.end() - static_cast<std::ptrdiff_t>(kTimingBytes), st.end() - 8);
    };
    EXPECT_EQ(timing(translated), timing(interpreted)) << "interlock countdowns, slot, previous and pending target, latency";
    const auto end = translated.end() - static_cast<std::ptrdiff_t>(kTimingBytes);
    const auto diff = std::mismatch(translated.begin(), end, interpreted.begin());
    EXPECT_EQ(diff.first, end) << "first difference at state byte " << (diff.first - translated.begin())
                                            << " (RAM 0x" << std::hex << (diff.first - translated.begin() - 136) << ")";
}

}  // namespace
