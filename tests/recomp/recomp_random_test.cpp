// A randomly generated guest program (random_program.py, fixed seed) translated into the game
// unit and run both ways: compiled, and by the interpreter in a child process where no game
// text was ever registered. Both runs must leave the same machine: registers, HI/LO, all of RAM,
// the interlock state, the mult/div unit and the guest time. A difference is reported as the
// first item that differs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "recomp_fixture.h"
#include "support.h"

namespace {

using namespace recomp_test;

// The program's result block (every register, HI, LO, then the done marker) in RAM.
constexpr u32 kResult = 0x81000u;
constexpr u32 kRamWords = 0x200000u / 4;

// Items of a machine's state, in a fixed order: 32 registers, HI, LO, 33 interlock countdowns,
// slot, previous and pending load target, load latency, mult/div busy-until and guest cycles
// (each as two words, low first), then every RAM word.
constexpr u32 kCountdown = 34, kSlot = kCountdown + 33, kPrev = kSlot + 1, kPending = kPrev + 1,
              kLatency = kPending + 1, kBusy = kLatency + 1, kCycles = kBusy + 2, kRam = kCycles + 2;

std::vector<u32> machine_state(const CPUState &cpu) {
    std::vector<u32> out(kRam + kRamWords);
    std::memcpy(out.data(), cpu.gpr, sizeof cpu.gpr);
    out[32] = cpu.hi;
    out[33] = cpu.lo;
    for (u32 k = 0; k < 33; ++k) out[kCountdown + k] = cpu.load_countdown[k];
    out[kSlot] = cpu.load_slot;
    out[kPrev] = cpu.load_prev;
    out[kPending] = cpu.load_pending;
    out[kLatency] = cpu.load_latency;
    const u64 cycles = psx_get_cycle_count();
    const u64 pair[2] = {cpu.muldiv_busy_until, cycles};
    std::memcpy(&out[kBusy], pair, sizeof pair);
    std::memcpy(&out[kRam], memory_get_ram_ptr(), 4 * kRamWords);
    return out;
}

std::string item_name(u32 i) {
    char buf[64];
    if (i < 32) std::snprintf(buf, sizeof buf, "register %u", i);
    else if (i == 32) std::snprintf(buf, sizeof buf, "HI");
    else if (i == 33) std::snprintf(buf, sizeof buf, "LO");
    else if (i < kSlot) std::snprintf(buf, sizeof buf, "interlock countdown %u", i - kCountdown);
    else if (i == kSlot) std::snprintf(buf, sizeof buf, "interlock slot");
    else if (i == kPrev) std::snprintf(buf, sizeof buf, "previous load target");
    else if (i == kPending) std::snprintf(buf, sizeof buf, "pending load target");
    else if (i == kLatency) std::snprintf(buf, sizeof buf, "load latency");
    else if (i < kCycles) std::snprintf(buf, sizeof buf, "mult/div busy-until (word %u)", i - kBusy);
    else if (i < kRam) std::snprintf(buf, sizeof buf, "guest cycles (word %u)", i - kCycles);
    else std::snprintf(buf, sizeof buf, "RAM word 0x%06X", 4 * (i - kRam));
    return buf;
}

TEST_F(RecompRun, ARandomProgramLeavesTheSameMachineTranslatedAndInterpreted) {
    const auto file = dir.path() / "interpreted.bin";
    const qmtest::ChildResult child = qmtest::run_in_child({}, [&] {
        run_game(Load::interpreted);
        if (g_dirty_ram_insns_run == 0 || ram_word(kResult + 136) != kDone) return 2;
        const std::vector<u32> st = machine_state(cpu);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(st.data()),
                                                    static_cast<std::streamsize>(4 * st.size()));
        return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << "the interpreted run did not finish\n" << child.output;
    const std::vector<unsigned char> bytes = read_all(file.c_str());
    std::vector<u32> interpreted(bytes.size() / 4);
    std::memcpy(interpreted.data(), bytes.data(), 4 * interpreted.size());

    const u64 interpreted_here = g_dirty_ram_insns_run;
    ASSERT_NO_FATAL_FAILURE(run_game());
    EXPECT_EQ(g_dirty_ram_insns_run, interpreted_here) << "the translated run interpreted nothing";
    EXPECT_EQ(g_test_declined, 0u) << "every address reached had a row; last declined 0x" << std::hex << g_test_last_declined;
    EXPECT_EQ(ram_word(kResult + 136), kDone) << "the translated run finished";
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    const std::vector<u32> translated = machine_state(cpu);
    ASSERT_EQ(interpreted.size(), translated.size());
    u32 differing = 0, first = 0;
    for (u32 i = 0; i < translated.size(); ++i)
        if (translated[i] != interpreted[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << "first difference: " << item_name(first) << ": interpreted 0x" << std::hex
                             << interpreted[first] << ", translated 0x" << translated[first] << std::dec << " ("
                             << differing << " items differ)";
}

}  // namespace
