// The fatal halt: a guest or protocol condition the run cannot go on from.
#pragma once

extern "C" {
[[noreturn]] void psx_fatal_halt(const char *reason);
const char *psx_fatal_halt_reason(void);
}
