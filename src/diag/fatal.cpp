// The fatal halt: the one stop for a condition the run cannot go on from. The first halt
// writes the run report and the fatal freeze dump; the process then ends with status 1, or,
// while the debug server listens, stays up serving post-mortem queries.
#include "diag/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server.h"
#include "diag/freeze_watchdog.h"
#include "diag/run_report.h"
#include "platform/clock.h"

namespace {
std::atomic<bool> s_halted{false};
// The reason outlives the caller's text: the watchdog and the exit handlers read it later.
char s_reason_copy[512];
const char *s_reason = nullptr;
}  // namespace

extern "C" [[noreturn]] void psx_fatal_halt(const char *reason) {
    if (!s_halted.exchange(true)) {
        const char *text = reason ? reason : "(fatal)";
        std::strncpy(s_reason_copy, text, sizeof s_reason_copy - 1);
        s_reason = s_reason_copy;
        psx_crash_trace_note_fatal(s_reason);
        run_report_write(s_reason, nullptr, false);
        freeze_heartbeat_fatal_dump(s_reason);
    }
    const char *shown = s_reason ? s_reason : "(fatal)";
    int listening = 0, port = 0, error = 0;
    debug_server_get_status(&listening, &port, &error);
    if (!listening) {
        std::fprintf(stderr, "quillmere: fatal halt: %s\n", shown);
        std::fflush(stdout);
        std::exit(1);
    }
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 shown, port);
    std::fflush(stderr);
    for (;;) {
        debug_server_poll();
        platform_sleep_ms(1);
    }
}

extern "C" const char *psx_fatal_halt_reason(void) { return s_reason; }
