// The fatal halt: the one stop for a condition the run cannot go on from. The first halt
// writes the run report and the fatal freeze dump; the process then ends with status 1, or,
// while the debug server listens, stays up serving post-mortem queries.
#include "core/trace/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace {
std::atomic<bool> s_halted{false};
// The caller's own text, whole: the halt never returns, so the frames that hold it stay in
// place for everyone who reads it later (the exit handlers, the watchdog, the post-mortem
// loop), and nothing is copied or cut on the way down.
const char *s_reason = nullptr;
PsxFatalReportHooks s_report = {};
int (*s_listening)(int *port) = nullptr;
void (*s_serve)(void) = nullptr;
}  // namespace

extern "C" void psx_fatal_set_report_hooks(const PsxFatalReportHooks *hooks) {
    s_report = hooks ? *hooks : PsxFatalReportHooks{};
}

extern "C" void psx_fatal_set_server_hooks(int (*listening)(int *port), void (*serve)(void)) {
    s_listening = listening;
    s_serve = serve;
}

extern "C" void psx_crash_trace_dump(const char *reason, const void *platform_context) {
    if (s_report.write_report) s_report.write_report(reason, platform_context);
}

extern "C" int psx_fatal_halted(void) { return s_halted.load() ? 1 : 0; }

extern "C" [[noreturn]] void psx_fatal_halt(const char *reason) {
    if (!s_halted.exchange(true)) {
        s_reason = reason ? reason : "(fatal)";
        if (s_report.note_reason) s_report.note_reason(s_reason);
        if (s_report.write_report) s_report.write_report(s_reason, nullptr);
        if (s_report.fatal_dump) s_report.fatal_dump(s_reason);
    }
    const char *shown = s_reason ? s_reason : "(fatal)";
    int port = 0;
    const int listening = s_listening ? s_listening(&port) : 0;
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
        if (s_serve) s_serve();
        platform_sleep_ms(1);
    }
}
