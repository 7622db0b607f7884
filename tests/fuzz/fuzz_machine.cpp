/*
 * Builds one headless machine on first use and hands out that same context on every call, so state
 * carries over between inputs.
 */
#include "fuzz_machine.h"

#include <vector>

#include "core/bios/headless_machine.h"
#include "support.h"

namespace qmfuzz {

CPUState &machine() {
    static CPUState cpu{};
    static const bool made = [] {
        std::vector<u8> rom(524288, 0);
        psx_headless_stub_rom(rom.data(), 0);
        qmtest::boot_machine(cpu, rom);
        psx_headless_machine_reset(&cpu);
        cpu.pc = kStateEntry + 0x100;
        return true;
    }();
    (void)made;
    return cpu;
}

}  // namespace qmfuzz
