// Stack samples of another thread (the emulation thread, taken by the freeze watchdog) and
// symbol lookup for code addresses.
#pragma once
#include <cstdint>

#include "util/types.h"

extern "C" {

enum : int { PLATFORM_STACK_SAMPLE_MAX = 128 };

// Makes the calling thread the one that platform_stack_sample interrupts, and installs the
// sampling signal's handler. Returns 1 on success.
int platform_stack_sample_register_current(void);
// Interrupts the registered thread and copies its stack, innermost first: frame 0 is the
// interrupted instruction, the rest are return addresses. Waits at most timeout_ms for the
// thread to answer. Returns the number of frames, or -1 when nothing is registered, when called
// on the registered thread itself, or when the thread did not answer in time.
int platform_stack_sample(uintptr_t *frames, int cap, u32 timeout_ms);

struct PlatformSymbol {
    int has_symbol;
    char name[512];  // demangled where possible
    u64 displacement;
    int has_module;
    char module[256];  // the module's file, as loaded
    u64 rva;           // address minus the module's base
};
// Looks up one code address (give return addresses minus 1). Never from a signal handler.
void platform_symbolize(uintptr_t addr, PlatformSymbol *out);
}
