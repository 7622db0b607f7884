// Start-up. Headless for now: it loads a BIOS image that one of the program's backends was
// built from, boots it from the reset vector through the scheduler, shows the guest's TTY text
// on stdout as it is written, and ends when guest execution ends. The devices' host side
// (window, sound, disc) joins with the launcher and host-shell work.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/scheduler.h"
#include "host/headless_boot.h"

namespace {

void usage() { std::fprintf(stderr, "usage: quillmere --headless --bios FILE\n"); }

void tty_to_stdout(u8 byte) { std::fputc(byte, stdout); }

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

    std::ifstream in(bios, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quillmere: cannot read the BIOS image %s\n", bios);
        return 1;
    }
    const std::vector<u8> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const PSXBiosBackend *backend = headless_backend_for_image(image.data(), image.size());
    if (!backend) {
        std::fprintf(stderr, "quillmere: %s is not a BIOS image this build can run (%zu bytes)\n", bios, image.size());
        return 1;
    }

    // The context lives on main's stack for the whole run: the bus and the interrupt
    // controller keep pointers into it.
    CPUState cpu;
    headless_boot(&cpu, bios, backend);
    std::printf("quillmere runtime: executing %s from PC=0x%08X\n", backend->image->image_id, cpu.pc);
    std::fflush(stdout);
    g_mmio_exp2_tx_observer = tty_to_stdout;
    psx_scheduler_run(&cpu);
    g_mmio_exp2_tx_observer = nullptr;
    std::printf("quillmere runtime: execution completed, PC=0x%08X\n", cpu.pc);
    return 0;
}
