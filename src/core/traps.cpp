// Only the crash path of the traps exists so far.
#include "core/traps.h"

#include <cstdio>

#include "diag/fatal.h"

extern "C" void trap_crash(const char *text) {
    if (!text) text = "(crash)";
    if (std::FILE *f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
    psx_fatal_halt(text);
}

// The fatal traps report where they happened. System calls are not delivered yet (the caller
// goes on after the SYSCALL), and an unknown target behaves as a call that returned at once.
extern "C" void psx_break(CPUState *cpu, u32 code, u32 pc) {
    (void)cpu;
    char text[128];
    std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(text);
}

extern "C" void psx_arith_overflow(CPUState *cpu) {
    char text[128];
    std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", cpu ? cpu->pc : 0u);
    trap_crash(text);
}

extern "C" void psx_unaligned_access(CPUState *, u32 addr, u32 pc) {
    char text[128];
    std::snprintf(text, sizeof text, "ADEL: addr=0x%08X PC=0x%08X", addr, pc);
    trap_crash(text);
}

extern "C" int psx_syscall(CPUState *cpu, u32) {
    cpu->pc = 0;
    return 0;
}

extern "C" void psx_unknown_dispatch(CPUState *cpu, u32, u32) { cpu->pc = 0; }
