// The run's end as the launcher arms it.
#include "core/run_end.h"

#include <cstdlib>

#include "core/trace/fatal.h"

namespace {
PsxRunEndHooks s_hooks = {};
}

extern "C" {

void psx_run_end_set_hooks(const PsxRunEndHooks *hooks) { s_hooks = hooks ? *hooks : PsxRunEndHooks{}; }

void psx_run_shutdown(void) {
    if (s_hooks.shutdown) s_hooks.shutdown();
}

void psx_run_exit(int status) {
    // A run that halted failed, however its post-mortem ends (a quit, a console signal).
    if (status == 0 && psx_fatal_halted()) status = 1;
    if (s_hooks.exit) {
        s_hooks.exit(status);
        return;
    }
    std::exit(status);
}

}  // extern "C"
