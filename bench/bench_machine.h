// Machines for benchmarks: a headless machine booted from the stub ROM with 2 MiB of RAM, and
// the guest harness running the CRC guest program (a CRC over a 256 KiB buffer, interrupts
// off) through the scheduler, the dispatcher and RAM-code dispatch.
#pragma once
#include <benchmark/benchmark.h>

#include <vector>

#include "core/bios/headless_machine.h"
#include "core/cpu/cpu_state.h"
#include "core/dispatch/ram_dispatch.h"
#include "guest_harness/guest_harness.h"
#include "support.h"

namespace qmbench {
inline void boot_headless(CPUState &cpu) {
    std::vector<u8> rom(524288, 0);
    psx_headless_stub_rom(rom.data(), 0);
    qmtest::boot_machine(cpu, rom);
    psx_headless_machine_reset(&cpu);
}

// Reads the CRC guest program into exe and boots m; false, with the benchmark marked skipped,
// when the build has not produced the program.
inline bool crc_guest_boot(benchmark::State &state, guest_harness::Machine &m, guest_harness::Exe &exe) {
    exe = guest_harness::read_exe(guest_harness::exe_path("crc_big"));
    if (exe.payload.empty()) {
        state.SkipWithError("crc_big.exe not found (set QM_BUILD_DIR to the build folder)");
        return false;
    }
    m.boot();
    return true;
}

// Loads and runs exe on m once per iteration and reports interpreted guest instructions per
// host second (guest_insns_per_s); returns the instructions interpreted over all iterations.
inline u64 crc_guest_run(benchmark::State &state, guest_harness::Machine &m, const guest_harness::Exe &exe) {
    u64 insns = 0;
    for (auto _ : state) {
        m.load(exe);
        const u64 before = g_dirty_ram_insns_run;
        m.run();
        insns += g_dirty_ram_insns_run - before;
        benchmark::DoNotOptimize(m.mailbox(0));
    }
    state.counters["guest_insns_per_s"] = benchmark::Counter(static_cast<double>(insns), benchmark::Counter::kIsRate);
    return insns;
}
}  // namespace qmbench
