// A guest machine with the fixture BIOS unit active, the RAM exception vector pointing at the
// fixture's interrupt handler, and helpers for the kernel's thread tables.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bios_fixture/bios_fixture.h"
#include "core/bios/bios_hle.h"
#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/scheduler.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "support.h"

namespace exc_test {

constexpr u32 kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kS1 = 17, kS4 = 20, kK0 = 26, kSp = 29, kRa = 31;
constexpr u32 kSR = 12, kCause = 13, kEPC = 14;
constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kResume = 0x80002000u;  // an interrupted RAM address (never dispatched)
constexpr u32 kHeader = 0x80000200u;  // thread header; its first word is the current TCB
constexpr u32 kTcbBase = 0x80001000u;
constexpr u32 kTcbCount = 4;
constexpr u32 tcb(u32 i) { return kTcbBase + i * PSX_TCB_BYTES; }

// What the recording wrappers saw (exc_doubles.cpp).
struct UnknownRecord {
    u32 target, phys, ra, a0, a1;
};
std::vector<UnknownRecord> &unknown_records();
std::vector<u64> &platform_sleeps();  // microseconds asked of the platform sleep
extern bool g_dry_sleeps;             // record only, do not sleep

// Runs body in a child inside a fresh working directory; returns the child's exit code and
// the first line of psx_crash.txt ("" when none) and its whole output.
struct Crash {
    int exit_code;
    std::string line;
    std::string text;
    std::string output;
};
Crash run_expecting_crash(const std::function<void()> &body, const std::map<std::string, std::string> &env = {});

class ExcTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:  // also used from the bodies of fatal cases

    u32 rd(u32 addr) const { return psx_read_word(addr); }
    void wr(u32 addr, u32 v) const { psx_host_write_word(addr, v); }

    // LUI k0,hi / ADDIU k0,k0,lo / JR k0 / NOP at 0x80000080.
    void install_vector(u32 handler);
    // H's words: I_STAT &= ack; the TCB to make current (0 none); re-enable interrupts.
    void handler_script(u32 ack, u32 new_tcb = 0, u32 reenable = 0);
    void raise_lines(u32 lines, u32 mask);
    // Kernel tables with kTcbCount TCBs, all free, current = tcb(current).
    void build_thread_tables(u32 current);
    // A TCB in use with resume pc and the given registers (others 0).
    void write_tcb(u32 t, u32 status, u32 pc, const std::vector<std::pair<u32, u32>> &regs, u32 sr = 0x404);
    // The addresses dispatched since mark (g_psx_recent_fn_i at that time), oldest first.
    std::vector<u32> dispatched_since(u32 mark) const;

    CPUState cpu{};
};

}  // namespace exc_test
