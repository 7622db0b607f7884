// Until run reports exist the halt keeps its reason, prints it and ends the process.
#include "diag/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace {
const char *s_reason = nullptr;
}

extern "C" void psx_fatal_halt(const char *reason) {
    s_reason = reason ? reason : "(fatal)";
    std::fprintf(stderr, "quillmere: fatal halt: %s\n", s_reason);
    std::fflush(stdout);
    std::exit(1);
}

extern "C" const char *psx_fatal_halt_reason(void) { return s_reason; }
