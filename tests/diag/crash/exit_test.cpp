// How the real program's runs end: by themselves, by a console signal while the guest runs,
// and by a second signal while the guest is frozen in host code. Each leaves its report.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "json_reader.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::Json;

namespace {

Json report_of(const qmtest::LauncherInstall &inst) {
    Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_read_file((inst.dir() / "psx_last_run_report.json").string(), &j, &error)) << error;
    return j;
}

TEST(ProgramExit, NormalEndAndConsoleSignals) {
    struct Case {
        const char *what;
        std::vector<int> signals;
        const char *hang_at;  // vblank at which the guest freezes in host code; null: never
        const char *origin;
    };
    const Case cases[] = {
        {"normal end", {}, nullptr, "unknown"},
        {"SIGTERM", {SIGTERM}, nullptr, "signal_sigterm"},
        {"SIGHUP", {SIGHUP}, nullptr, "console_close"},
        {"two SIGTERMs while frozen", {SIGTERM, SIGTERM}, "30", "signal_sigterm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::LauncherInstall inst;
        qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
        std::map<std::string, std::string> env;
        if (c.hang_at) env["QM_TEST_HANG_AT_FRAME"] = c.hang_at;
        const qmtest::LauncherSignals signals{"psx_freeze_heartbeat.json", c.signals, 300};
        // Once signalled the run must end well within this; a hang is killed and reported.
        const unsigned timeout_ms = c.signals.empty() ? 60000 : 30000;
        const int frame_limit = c.signals.empty() ? 40 : 0;
        const auto r = qmtest::run_launcher(inst.exe(), {"--headless"}, env, frame_limit, {}, timeout_ms,
                                            c.signals.empty() ? nullptr : &signals);
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        const Json report = report_of(inst);
        EXPECT_EQ(report["reason"].text, "atexit");
        EXPECT_EQ(report["exit_origin"].text, c.origin);
        if (c.hang_at) {
            // The guest stopped at the frozen vblank: the report was written from the signal
            // thread's exit while the emulation thread still sat in host code.
            EXPECT_LE(report["frame"].u64(), 31u);
        }
    }
}

}  // namespace
