// The run report and the fatal dump written by the fatal halt, by a crash and by abort(), each
// in a child in a temporary working folder; the files are parsed back.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/host_time.h"
#include "diag/debug_server.h"
#include "diag/freeze_watchdog.h"
#include "core/trace/fatal.h"
#include "diag/launch_services.h"
#include "headless_tool.h"
#include "crash_children.h"
#include "json_reader.h"
#include "platform/platform_test_seams.h"
#include "platform/stack_sample.h"
#include <sys/wait.h>

namespace fs = std::filesystem;

// The address comes through a volatile so the compiler cannot see the store's target.
volatile uintptr_t s_bad_address = 0x10;
// Exported (the binary exports its symbols) so the fault address can be looked up by name.
extern "C" __attribute__((noinline)) void qm_test_write_to_16(void) {
    *reinterpret_cast<volatile int *>(s_bad_address) = 1;
}
using qmtest::Json;

namespace {

using crash_test::dumps_in;
using crash_test::run_child_in;
using crash_test::start_child;

// The keys every report carries, in the order written ("seh" only with a native fault).
const std::vector<std::string> kReportKeys = {
    "reason",         "exit_origin",   "log_streams",           "autocompile_degraded",  "autocompile_degraded_reason",
    "build",          "timestamp",     "frame",                 "dispatch_depth",
    "last_func_addr", "last_store_pc", "interp_unsupported",    "cpu",
    "ram_peeks",      "overlay_loader", "recursion_func",       "recent_fn",
    "ce_profile",     "native_stack",  "dispatch_tail",         "unknown_dispatch_tail", "segment_misses",
    "dirty_block_tail"};

// Keys of the report without the optional ones, keeping their order.
std::vector<std::string> fixed_keys(const Json &report) {
    std::vector<std::string> keys;
    for (const std::string &k : report.keys()) {
        if (k == "seh" || k == "stack_profile" || k == "xprobe" || k.rfind("reentry_", 0) == 0 ||
            k.rfind("dispatch_80", 0) == 0)
            continue;
        keys.push_back(k);
    }
    return keys;
}

Json read_json(const fs::path &p) {
    Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_read_file(p.string(), &j, &error)) << p << ": " << error;
    return j;
}


}  // namespace

TEST(FatalHalt, ReportAndOneFatalDump) {
    struct Case {
        const char *reason;
        const char *want;
        bool with_cpu;
    };
    const Case cases[] = {
        {"a\"b\\c\nd", "a\"b\\cd", false},
        // A name in UTF-8 stands as it is; a byte of none is \u00FF (U+00FF to a reader), so the
        // report and the dump stay JSON.
        {"bad \xFF in \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC", "bad \xC3\xBF in \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC", false},
        {nullptr, "(fatal)", false},
        {"guest stop", "guest stop", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        qmtest::TempDir dir;
        const int status = run_child_in(dir.path(), [&] {
            static CPUState cpu{};
            if (c.with_cpu) {
                cpu.gpr[31] = 4;
                cpu.gpr[16] = 0x80000100u;
                debug_server_set_cpu(&cpu);
            }
            psx_fatal_halt(c.reason);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const Json report = read_json(dir.path() / "psx_last_run_report.json");
        EXPECT_EQ(report["reason"].text, c.want);
        EXPECT_EQ(report["exit_origin"].text, "unknown");
        EXPECT_EQ(fixed_keys(report), kReportKeys);
        // A program that does not name its release (this test program): "unknown".
        EXPECT_EQ(report["build"].text, "unknown");
        EXPECT_TRUE(std::regex_match(report["timestamp"].text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
        const Json &peeks = report["ram_peeks"];
        if (c.with_cpu) {
            EXPECT_EQ(report["cpu"]["gpr"].items.size(), 32u);
            EXPECT_EQ(report["cpu"]["gpr"][31].text, "0x00000004");
            EXPECT_EQ(peeks["ra"]["addr"].text, "0x00000004");  // below 32: no step back
            EXPECT_EQ(peeks["s0"]["addr"].text, "0x800000F0");
        } else {
            EXPECT_EQ(report["cpu"].kind, Json::Null);
            EXPECT_EQ(peeks["ra"]["addr"].text, "0x00000000");
            EXPECT_EQ(peeks["s0"]["addr"].text, "0x00000000");
        }
        EXPECT_EQ(peeks["jal_target"]["addr"].text, "0x00000000");
        EXPECT_EQ(peeks["jal_target"]["len"].text, "0");
        EXPECT_EQ(peeks["jal_target"]["hex"].text, "");
        EXPECT_EQ(report["native_stack"].kind, Json::Object);
        // Nothing samples code-entry frames: no current frame and an empty frame list.
        EXPECT_EQ(report["ce_profile"]["cur_frame"].text, "4294967295");
        EXPECT_EQ(report["ce_profile"]["trip"]["base"].text, "0x0");
        EXPECT_TRUE(report["ce_profile"]["frames"].items.empty());

        const auto dumps = dumps_in(dir.path());
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(R"(psx_freeze_dump_psx-runtime_\d+_0\.json)")))
            << dumps[0];
        const Json dump = read_json(dumps[0]);
        EXPECT_EQ(dump["wedge_kind"].text, "4");
        EXPECT_EQ(dump["wedge_kind_name"].text, "fatal");
        EXPECT_EQ(dump["main_stack"].items.size(), 0u);
        EXPECT_EQ(dump["cpu"]["gpr"].items.size(), 32u);
    }
}

TEST(FatalHalt, GuestGteFaultUnderHeadlessRun) {
    qmtest::TempDir dir;
    const fs::path exe = qmtest::build_dir() / "guest" / "gte_bad.exe";
    const auto r = qmtest::run_in_child({}, [&] {
        if (chdir(dir.path().c_str()) != 0) return 120;
        const std::string tool = (qmtest::build_dir() / "psx-headless-run").string();
        execl(tool.c_str(), tool.c_str(), exe.c_str(), "--frames", "60", static_cast<char *>(nullptr));
        return 127;
    });
    EXPECT_EQ(r.exit_code, 1) << r.output;
    const std::string crash = qmtest::read_text(dir.path() / "psx_crash.txt");
    EXPECT_EQ(crash, "GTE: unknown command 0x02\n");
    const Json report = read_json(dir.path() / "psx_last_run_report.json");
    EXPECT_EQ(report["reason"].text, "GTE: unknown command 0x02");
    EXPECT_EQ(report["cpu"].kind, Json::Object);
}

TEST(CrashHandlers, WriteToAddress16IsReportedAsSeh) {
    qmtest::TempDir dir;
    const int status = run_child_in(dir.path(), [] {
        psx_crash_trace_install_handlers();
        qm_test_write_to_16();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const Json report = read_json(dir.path() / "psx_last_run_report.json");
    EXPECT_EQ(report["reason"].text, "seh");
    EXPECT_EQ(fixed_keys(report), kReportKeys);
    const std::vector<std::string> keys = report.keys();
    ASSERT_GE(keys.size(), 13u);
    EXPECT_EQ(keys[12], "seh");  // after the head, before "cpu"
    const Json &seh = report["seh"];
    EXPECT_EQ(seh.keys(), (std::vector<std::string>{"code", "address", "access", "fault_addr", "rip", "rsp", "stack_base",
                                                     "stack_limit", "thread_id", "registers", "module", "module_base",
                                                     "module_offset", "stack_scan"}));
    EXPECT_EQ(seh["code"].text, "0x0000000B");
    EXPECT_EQ(seh["access"].text, "write");
    EXPECT_EQ(seh["fault_addr"].text, "0x0000000000000010");
    // The faulting store is inside the function that made it, in this program's text.
    const u64 rip = std::stoull(seh["rip"].text, nullptr, 16);
    PlatformSymbol sym;
    platform_symbolize(static_cast<uintptr_t>(rip), &sym);
    EXPECT_STREQ(sym.name, "qm_test_write_to_16");
    EXPECT_EQ(fs::path(sym.module).filename(), fs::read_symlink("/proc/self/exe").filename());
    EXPECT_EQ(seh["address"].text.size(), 18u);  // "0x" and sixteen digits
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    bool names_self = false;
    for (const Json &e : seh["stack_scan"].items) names_self = names_self || e["module"].text == self;
    EXPECT_TRUE(names_self) << self;
    const Json &ns = report["native_stack"];
    EXPECT_EQ(ns.kind, Json::Object);
    EXPECT_GT(ns["total_frames"].u64(), 0u);
    EXPECT_EQ(ns["frames"].items.size(), ns["runs_emitted"].u64());

    const auto dumps = dumps_in(dir.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(read_json(dumps[0])["wedge_kind_name"].text, "fatal");
}

// Code loaded after the handlers were installed (an overlay shard, a library the window brings)
// is placed like the program's own: a crash inside it names its file and the offset into it.
TEST(CrashHandlers, ACrashInALibraryLoadedLaterNamesItsFileAndOffset) {
    using WriteFn = void (*)(volatile int *);
    const std::string lib = QM_CRASH_LATE_MODULE;
    qmtest::TempDir dir;
    const int status = run_child_in(dir.path(), [&] {
        psx_crash_trace_install_handlers();
        void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        const auto write = h ? reinterpret_cast<WriteFn>(dlsym(h, "qm_late_module_write")) : nullptr;
        if (!write) _exit(3);
        write(reinterpret_cast<volatile int *>(s_bad_address));
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const Json seh = read_json(dir.path() / "psx_last_run_report.json")["seh"];
    EXPECT_EQ(seh["module"].text, fs::canonical(lib).string());
    // Where the function lies in the file, seen from this process's own load of it.
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(h, "qm_late_module_write"), &info), 0);
    const u64 fn_offset = reinterpret_cast<uintptr_t>(info.dli_saddr) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    dlclose(h);
    const u64 offset = std::stoull(seh["module_offset"].text, nullptr, 16);
    EXPECT_GE(offset, fn_offset) << seh["module_offset"].text;
    EXPECT_LT(offset, fn_offset + 32) << seh["module_offset"].text;
    const u64 base = std::stoull(seh["module_base"].text, nullptr, 16);
    EXPECT_NE(base, 0u);
    EXPECT_EQ(base + offset, std::stoull(seh["rip"].text, nullptr, 16));
}

void write_to_16_on_fiber(void *) { qm_test_write_to_16(); }

// A guest thread in fiber mode crashes on its fiber's mapped stack: the report names that stack
// and walks and scans it.
TEST(CrashHandlers, FaultOnAFiberReportsAndWalksTheFibersStack) {
    constexpr u64 kFiberBytes = 256 * 1024;
    qmtest::TempDir dir;
    const int status = run_child_in(dir.path(), [] {
        psx_crash_trace_install_handlers();
        psx_fiber_convert_thread();
        if (PSXFiber fiber = psx_fiber_create(kFiberBytes, write_to_16_on_fiber, nullptr)) psx_fiber_switch(fiber);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const Json report = read_json(dir.path() / "psx_last_run_report.json");
    const Json &seh = report["seh"];
    const u64 base = std::stoull(seh["stack_base"].text, nullptr, 16);
    const u64 limit = std::stoull(seh["stack_limit"].text, nullptr, 16);
    const u64 rsp = std::stoull(seh["rsp"].text, nullptr, 16);
    EXPECT_EQ(base - limit, kFiberBytes);
    EXPECT_TRUE(rsp >= limit && rsp < base) << seh["rsp"].text;
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    bool names_self = false;
    for (const Json &e : seh["stack_scan"].items) names_self = names_self || e["module"].text == self;
    EXPECT_TRUE(names_self) << self;
    EXPECT_GT(report["native_stack"]["total_frames"].u64(), 0u);
}

TEST(CrashHandlers, AbortIsSignal6WithAFatalDump) {
    qmtest::TempDir dir;
    const int status = run_child_in(dir.path(), [] {
        psx_crash_trace_install_handlers();
        std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const Json report = read_json(dir.path() / "psx_last_run_report.json");
    EXPECT_EQ(report["reason"].text, "signal_6");
    EXPECT_EQ(report.find("seh"), nullptr);
    EXPECT_EQ(fixed_keys(report), kReportKeys);
    const auto dumps = dumps_in(dir.path());
    ASSERT_EQ(dumps.size(), 1u);
    const Json dump = read_json(dumps[0]);
    EXPECT_EQ(dump["wedge_kind"].text, "4");
    EXPECT_EQ(dump["frame_history"].kind, Json::Array);
}

TEST(CrashHandlers, NormalEndWritesAtexitReport) {
    qmtest::TempDir dir;
    const int status = run_child_in(dir.path(), [] {
        psx_crash_trace_install_handlers();
        std::exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Json report = read_json(dir.path() / "psx_last_run_report.json");
    EXPECT_EQ(report["reason"].text, "atexit");
    EXPECT_EQ(report["exit_origin"].text, "unknown");
    EXPECT_TRUE(dumps_in(dir.path()).empty());
}

namespace {

std::string text_of(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lines of text that hold needle.
size_t lines_with(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
    return n;
}

}  // namespace

// The report replaces its file whole or not at all, from the working folder: a FIFO standing at
// its name is replaced, never opened (before, the exit waited in open() for a reader that never
// came); a kill while it is written and a disk that takes no more leave the previous report as
// it was (before, it was cut to what fitted); a report or a heartbeat that cannot be written is
// said once on stderr (before, nothing was said).
TEST(CrashHandlers, TheReportReplacesItsFileWholeOrNotAtAll) {
    const std::string previous = "{\"reason\": \"the previous run\"}\n";
    enum class Case { fifo, killed, full };
    for (const Case c : {Case::fifo, Case::killed, Case::full}) {
        SCOPED_TRACE(c == Case::fifo ? "a FIFO at the report's name" : c == Case::killed ? "killed while writing" : "a full disk");
        qmtest::TempDir dir, logs;
        const fs::path report = dir.path() / "psx_last_run_report.json";
        if (c == Case::fifo) {
            ASSERT_EQ(mkfifo(report.c_str(), 0600), 0);
        } else {
            std::ofstream(report, std::ios::binary) << previous;
        }
        const std::string err_file = (logs.path() / "stderr").string();
        const pid_t pid = start_child(dir.path(), [&] {
            const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            // Past 512 bytes a file takes no more: a signal ends the writer (a kill in the
            // middle of the write), or, ignored, each write fails as on a full disk.
            const rlimit none{0, 0}, small{512, 512};
            setrlimit(RLIMIT_CORE, &none);
            if (c != Case::fifo) setrlimit(RLIMIT_FSIZE, &small);
            if (c == Case::full) signal(SIGXFSZ, SIG_IGN);
            psx_crash_trace_install_handlers();
            std::exit(0);
        });
        int status = 0;
        for (int i = 0; i < 2000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kill(pid, 0) == 0 && waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the run did not end within 20 s";
        }
        const std::string err = text_of(err_file);
        if (c == Case::fifo) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            ASSERT_TRUE(fs::is_regular_file(report));
            EXPECT_EQ(read_json(report)["reason"].text, "atexit");
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(text_of(report), previous);
        }
        if (c == Case::killed) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        }
        if (c == Case::full) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(lines_with(err, "\n"), 1u) << err;
            EXPECT_EQ(err, "quillmere: cannot write the run report '" + report.string() + "': write failed: File too large\n");
        }
    }
}

// A working folder that cannot be written (for anyone, root included): the run report and the
// heartbeat say so once each, the heartbeat though every pass fails, and the run ends as it
// would.
TEST(CrashHandlers, AnUnwritableWorkingFolderIsSaidOnce) {
    qmtest::TempDir logs;
    const std::string err_file = (logs.path() / "stderr").string();
    const int status = run_child_in("/proc", [&] {
        const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        psx_crash_trace_install_handlers();
        freeze_heartbeat_start("psx-runtime");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // several heartbeat passes
        std::exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string err = text_of(err_file);
    EXPECT_EQ(lines_with(err, "\n"), 2u) << err;
    EXPECT_EQ(lines_with(err, "quillmere: cannot write the heartbeat '/proc/psx_freeze_heartbeat.json': create failed: "), 1u)
        << err;
    EXPECT_EQ(lines_with(err, "quillmere: cannot write the run report '/proc/psx_last_run_report.json': create failed: "),
              1u)
        << err;
}

// A console signal that no host frame takes ends the process from the signal thread. Where no
// thread can be made to bound the exit handlers' wait, they are not run (one that waits for a
// disk or a held stream would keep the process forever): the process ends at once, status 0.
TEST(CrashHandlers, AForcedEndWhoseWaitCannotBeBoundedRunsNoExitHandler) {
    qmtest::TempDir dir;
    const int status = run_child_in(dir.path(), [] {
        psx_crash_trace_install_handlers();
        // Run last by a quick exit's handlers, first here: its status shows that they ran.
        std::at_quick_exit([] { _exit(5); });
        platform_thread_start_set_refusing(1);
        kill(getpid(), SIGINT);
        // Nothing takes the request; the signal thread ends the process after its grace.
        for (int i = 0; i < 300; ++i) usleep(100 * 1000);
        _exit(4);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "psx_last_run_report.json"));
}
