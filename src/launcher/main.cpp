// Start-up. For now it builds the guest machine from a BIOS image, headless, and reports
// where execution would begin; the scheduler, devices and host shell join as they land.
#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_state.h"

namespace {

void usage() {
    std::fprintf(stderr, "usage: quillmere --headless --bios FILE\n");
}

}  // namespace

int main(int argc, char **argv) {
    const char *bios = nullptr;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--bios") == 0 && i + 1 < argc) {
            bios = argv[++i];
        } else if (argv[i][0] != '-' && !bios) {
            bios = argv[i];  // the first bare argument is the BIOS path
        } else {
            usage();
            return 2;
        }
    }
    if (!headless || !bios) {
        usage();
        return 2;
    }

    // The context lives on main's stack for the whole run: the bus and the interrupt
    // controller keep pointers into it.
    CPUState cpu;
    psx_cpu_state_reset_for_boot(&cpu);
    memory_init(bios);
    psx_cpu_state_bind(&cpu, memory_get_bios_checksum(), 0);
    std::printf("quillmere runtime: executing from PC=0x%08X\n", cpu.pc);
    return 0;
}
