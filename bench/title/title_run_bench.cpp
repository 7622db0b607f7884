// The stand-in title as a player runs it, before and after in one run: psx-headless-run boots
// the title's disc on QuillBIOS for 1,800 vertical blanks (30 seconds of console time) in a
// child process, and the child's CPU time (user and system, from the kernel's accounting, so a
// busy machine inflates it less than wall time) gives guest time over host time.
//
//  - before: the way the program ran the title until its speed work: no game.toml (the stage
//    overlays interpreted, no idle skipping), every device advanced in every stretch and the
//    interpreter decoding every word each time;
//  - after: the build's game.toml beside a program of its own (overlay shards compiled by a
//    warm-up run that is not timed, idle skipping) and devices advanced when due.
//
// One child's CPU time is a noisy sample on a shared machine: the same run measured twice reads
// up to a third apart. So both cases' runs are made together, once, whichever case asks first:
// the after install warmed up, then before and after runs alternating, kRounds of each, so that
// both meet the same machine; each case reports its best run (the least disturbed) and the
// median. A timed after run that interpreted any overlay dispatch did not load the warm-up's
// shards and is reported as an error rather than as a figure.
//
// The counters also give the share of guest instructions that ran natively.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kConsoleSeconds = 1800.0 / 59.94;
constexpr int kRounds = 3;

fs::path build_dir() { return QM_BENCH_BUILD_DIR; }

struct ChildRun {
    bool ok = false;
    double cpu_seconds = 0;
    std::string output;
};

ChildRun run_child(const fs::path &program, const std::vector<std::string> &extra,
                   const std::map<std::string, std::string> &env) {
    ChildRun r;
    const fs::path out = fs::temp_directory_path() / ("qm_title_bench_" + std::to_string(getpid()) + ".txt");
    std::vector<std::string> args = {program.string(),     "--bios",
                                     (build_dir() / "quillbios.bin").string(), "--disc",
                                     (build_dir() / "title" / "emberwatch.cue").string(), "--frames", "1800"};
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        // Both streams into one descriptor: two opens of the file would write over each other.
        if (!std::freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), fileno(stderr)) < 0) _exit(126);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid) return r;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.cpu_seconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                    static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    std::ifstream in(out);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(out);
    return r;
}

// psx-headless-run in a folder of its own with the toolchain and the build's game.toml, as a
// player's install holds the program.
struct Install {
    fs::path dir = fs::temp_directory_path() / ("qm_title_bench_install_" + std::to_string(getpid()));
    fs::path program = dir / "psx-headless-run";
    Install() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::error_code ec;
        fs::create_hard_link(build_dir() / "psx-headless-run", program, ec);
        if (ec) fs::copy_file(build_dir() / "psx-headless-run", program);
        fs::create_directory_symlink(build_dir() / "overlay_toolchain", dir / "overlay_toolchain");
        fs::copy_file(build_dir() / "game.toml", dir / "game.toml");
    }
    ~Install() { fs::remove_all(dir); }
    std::vector<std::string> game() const { return {"--game", (dir / "game.toml").string()}; }
};

Install &install() {
    static Install i;
    return i;
}

// The overlay dispatches a run report counts natively and interpreted (false: no such line).
bool overlay_dispatches(const std::string &output, unsigned long long &native, unsigned long long &interpreted) {
    const size_t at = output.find("overlay dispatches ");
    return at != std::string::npos &&
           std::sscanf(output.c_str() + at, "overlay dispatches %llu native, %llu interpreted", &native, &interpreted) == 2;
}

struct Measured {
    std::string error;
    std::vector<ChildRun> before, after;
};

Measured measure() {
    Measured m;
    Install &inst = install();
    // The first run captures and compiles the stage overlays; the timed ones load them.
    const ChildRun warm = run_child(inst.program, inst.game(), {});
    if (!warm.ok) {
        m.error = "the warm-up run failed:\n" + warm.output;
        return m;
    }
    for (int round = 0; round < kRounds; ++round) {
        ChildRun b = run_child(build_dir() / "psx-headless-run", {},
                               {{"PSX_DEVICE_SERVICE_POLLED", "1"}, {"PSX_IDLE_SKIP", "0"}, {"PSX_INTERP_BLOCKS", "0"}});
        if (!b.ok) {
            m.error = "the before run failed:\n" + b.output;
            return m;
        }
        ChildRun a = run_child(inst.program, inst.game(), {});
        unsigned long long native = 0, interpreted = 0;
        if (!a.ok || !overlay_dispatches(a.output, native, interpreted)) {
            m.error = "the after run failed:\n" + a.output;
            return m;
        }
        if (interpreted != 0) {
            m.error = "the after run interpreted " + std::to_string(interpreted) +
                      " overlay dispatches: it did not load the warm-up's shards\n" + a.output;
            return m;
        }
        m.before.push_back(std::move(b));
        m.after.push_back(std::move(a));
    }
    return m;
}

const Measured &measured() {
    static const Measured m = measure();
    return m;
}

void report(benchmark::State &state, std::vector<ChildRun> runs) {
    std::sort(runs.begin(), runs.end(), [](const ChildRun &x, const ChildRun &y) { return x.cpu_seconds < y.cpu_seconds; });
    const ChildRun &best = runs.front();
    state.SetIterationTime(best.cpu_seconds);
    state.counters["guest_over_host"] = kConsoleSeconds / best.cpu_seconds;
    state.counters["guest_over_host_median"] = kConsoleSeconds / runs[runs.size() / 2].cpu_seconds;
    state.counters["host_ms_per_frame"] = 1000.0 * best.cpu_seconds / 1800.0;
    state.counters["runs"] = static_cast<double>(runs.size());
    unsigned long long n[2] = {};
    const size_t at = best.output.find("guest instructions ");
    if (at != std::string::npos &&
        std::sscanf(best.output.c_str() + at, "guest instructions %llu native, %llu interpreted", &n[0], &n[1]) == 2 &&
        n[0] + n[1] != 0)
        state.counters["native_share"] = static_cast<double>(n[0]) / static_cast<double>(n[0] + n[1]);
}

void BM_TitleRunBefore(benchmark::State &state) {
    for (auto _ : state) {
        const Measured &m = measured();
        if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
        report(state, m.before);
    }
}
BENCHMARK(BM_TitleRunBefore)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_TitleRunAfter(benchmark::State &state) {
    for (auto _ : state) {
        const Measured &m = measured();
        if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
        report(state, m.after);
    }
}
BENCHMARK(BM_TitleRunAfter)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
