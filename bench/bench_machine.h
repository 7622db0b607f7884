// A headless machine for benchmarks: the stub ROM booted and reset, 2 MiB of RAM.
#pragma once
#include <vector>

#include "core/bios/headless_machine.h"
#include "core/cpu/cpu_state.h"
#include "support.h"

namespace qmbench {
inline void boot_headless(CPUState &cpu) {
    std::vector<u8> rom(524288, 0);
    psx_headless_stub_rom(rom.data(), 0);
    qmtest::boot_machine(cpu, rom);
    psx_headless_machine_reset(&cpu);
}
}  // namespace qmbench
