#include "bios_exe.h"

#include <cstdio>
#include <cstdlib>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"

namespace {

enum class Stage { before_shell, in_shell, entering, started };

// Fixed-size state: the dispatcher calls the hook on every transfer, possibly inside frames a
// long jump leaves.
Stage s_stage = Stage::before_shell;
PSXHeadlessExe s_exe{};
u32 s_shell_return = 0;
u32 s_entry = 0;

constexpr u32 kPhys = 0x1FFFFFFFu;
constexpr u32 kKernelEnd = 0x10000u;
constexpr u32 kRa = 31;
constexpr u32 kInterruptsOn = 0x401u;  // IEc and IM2

// The dispatcher continues at ra when the hook answers a target; the program is entered that
// way and gets its ra = 0 when its entry is dispatched.
int on_dispatch(CPUState *cpu, u32 target) {
    switch (s_stage) {
    case Stage::before_shell:
        if (target == psx_bios_image.shell_entry_phys) {
            s_shell_return = cpu->gpr[kRa] & kPhys;
            s_stage = Stage::in_shell;
        }
        return 0;
    case Stage::in_shell:
        if (target != s_shell_return) return 0;
        if (!psx_headless_place_exe(cpu, &s_exe, 0)) {
            std::fprintf(stderr, "psx-headless-run: the program does not fit in main RAM\n");
            std::exit(2);
        }
        cpu->cop0[PSX_COP0_SR] |= kInterruptsOn;
        s_entry = cpu->pc;
        cpu->gpr[kRa] = s_entry;
        s_stage = Stage::entering;
        return 1;
    case Stage::entering:
        if (target == (s_entry & kPhys)) {
            cpu->gpr[kRa] = 0;
            s_stage = Stage::started;
            g_psx_bios_hle_hook = nullptr;
        }
        return 0;
    case Stage::started:
        return 0;
    }
    return 0;
}

}  // namespace

bool bios_exe_arm(const PSXHeadlessExe &exe) {
    if (psx_bios_image.shell_entry_phys == 0) return false;
    // No compiled game code comes with a bare program: everything above the kernel stays
    // runnable by the interpreter (the overlay floor at the kernel's end), and its entry marks
    // the game as started, after which the BIOS's shell window belongs to the program.
    g_overlay_region_floor = kKernelEnd;
    fntrace_set_game_range(exe.entry);
    s_exe = exe;
    s_stage = Stage::before_shell;
    g_psx_bios_hle_hook = on_dispatch;
    return true;
}

bool bios_exe_started() { return s_stage == Stage::started; }
