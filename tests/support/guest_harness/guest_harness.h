// The headless guest harness: a machine made in start-up's order with a test BIOS backend
// (empty table, empty windows) and a ROM that is zero except jump stubs, into which a guest
// PS-X EXE is loaded and run through the real path from psx_scheduler_run down.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/dispatch/dispatch.h"
#include "util/types.h"

namespace guest_harness {

constexpr u32 kMailbox = 0x80001000u;  // guest/common/mailbox.h
constexpr u32 kRamVector = 0x80000080u;
constexpr u32 kRomVector = 0xBFC00180u;
constexpr u32 kReset = 0xBFC00000u;

// The header words a loader needs and the payload, as the PS-X EXE parser accepted them.
struct Exe {
    u32 entry = 0, gp = 0, load = 0, size = 0, bss = 0, bss_size = 0, stack = 0, stack_offset = 0;
    std::vector<u8> payload;
};
// <build>/guest/<name>.exe (QM_BUILD_DIR from the test environment, else the working folder).
std::filesystem::path exe_path(const std::string &name);
// Reads an EXE; fails the calling test (and returns an empty payload) when unusable.
Exe read_exe(const std::filesystem::path &path);

// A ROM of 512 KiB, zero except a LUI t0 / ORI t0 / JR t0 stub at offset 0x180 that leads to
// the RAM exception vector and, when reset_target is not 0, one at offset 0 leading there.
std::vector<unsigned char> make_stub_rom(u32 reset_target = 0);

// The machine. Boot builds it in start-up's order: context, memory and BIOS image, code
// guard, cycles and cache, interrupt controller and devices, then the test backend.
struct Machine {
    CPUState cpu{};
    Machine() = default;
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;
    // Unbinds the context from the debug hooks, so that a later fatal report in the same
    // process does not read a context that is gone.
    ~Machine();
    void boot(u32 reset_target = 0);
    // Native rows the test backend dispatches (sorted by physical address); none by default.
    static void set_native_rows(const PSXDispatchEntry *rows, u32 count);
    // Replaces the backend's call entry (null = the dispatcher loop over the rows).
    static void set_dispatch_call(void (*fn)(CPUState *, u32, u32));
    // Copies the payload into RAM and marks it executable, clears the BSS, sets sp and gp from
    // the header, ra = 0 and `pc` = entry (or the reset vector with from_reset).
    void load(const Exe &exe, bool from_reset = false);
    // Runs the scheduler until the program's last return leaves `pc` 0.
    void run();
    u32 word(u32 addr) const;
    u32 mailbox(u32 i) const { return word(kMailbox + 4 * i); }
};

}  // namespace guest_harness
