#include "launcher_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace qmtest {

fs::path launcher_program() {
    if (const char *p = std::getenv("QM_LAUNCHER_UNDER_TEST")) return p;
    const char *b = std::getenv("QM_BUILD_DIR");
    return fs::path(b ? b : ".") / "tests" / "launcher" / "quillmere_under_test";
}

LauncherInstall::LauncherInstall(bool with_bundled_bios) {
    std::error_code ec;
    fs::create_hard_link(launcher_program(), exe(), ec);
    if (ec) fs::copy_file(launcher_program(), exe(), fs::copy_options::overwrite_existing);
    // The window icon ships beside the program.
    const char *build = std::getenv("QM_BUILD_DIR");
    const fs::path icon = fs::path(build ? build : ".") / "assets" / "quillmere.png";
    if (fs::is_regular_file(icon, ec)) {
        fs::create_directories(dir() / "assets");
        fs::copy_file(icon, dir() / "assets" / "quillmere.png", ec);
    }
    if (with_bundled_bios) {
        const char *b = std::getenv("QM_BUILD_DIR");
        fs::create_directories(dir() / "bios");
        fs::copy_file(fs::path(b ? b : ".") / "quillbios.bin", dir() / "bios" / "quillbios.bin");
    }
}

void LauncherInstall::write(const std::string &relative, const std::string &text) const {
    const fs::path p = dir() / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void copy_build_folder(const LauncherInstall &inst) {
    const char *build = std::getenv("QM_BUILD_DIR");
    const fs::path b = build ? build : ".";
    fs::copy_file(b / "game.toml", inst.dir() / "game.toml");
    fs::copy(b / "licenses", inst.dir() / "licenses");
    fs::create_directories(inst.dir() / "mods");
    fs::copy(b / "mods" / "bundled", inst.dir() / "mods" / "bundled", fs::copy_options::recursive);
    fs::create_directory_symlink(b / "title", inst.dir() / "title");
    fs::create_directory_symlink(b / "overlay_toolchain", inst.dir() / "overlay_toolchain");
}

LauncherRun run_launcher(const fs::path &exe, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env, int frame_limit, const fs::path &cwd,
                         unsigned timeout_ms, const LauncherSignals *signals) {
#ifdef QM_SANITIZED
    // The allowance only ends a hung run; a sanitizer build runs the program several times
    // slower, so it gets twice as long.
    timeout_ms *= 2;
#endif
    LauncherRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    const std::string dir = (cwd.empty() ? exe.parent_path() : cwd).string();
    std::vector<std::string> argv_s{exe.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        end_with_parent(parent);
        dup2(out[1], 1);
        dup2(err[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (chdir(dir.c_str()) != 0) _exit(126);
        for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (frame_limit > 0) setenv("QM_TEST_FRAME_LIMIT", std::to_string(frame_limit).c_str(), 1);
        std::vector<char *> argv;
        for (std::string &a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    size_t sent = 0;
    auto next_signal = std::chrono::steady_clock::time_point::max();
    const bool signalling = signals && !signals->signals.empty();
    while (open_fds > 0 && pid > 0) {
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            run.timed_out = true;
            break;
        }
        if (signalling && sent < signals->signals.size()) {
            if (next_signal == std::chrono::steady_clock::time_point::max() &&
                (signals->when ? signals->when() : fs::exists(fs::path(dir) / signals->when_exists)))
                next_signal = now;
            if (now >= next_signal) {
                kill(pid, signals->signals[sent++]);
                next_signal = now + std::chrono::milliseconds(signals->gap_ms);
            }
        }
        const int wait_ms = signalling && sent < signals->signals.size() ? 20 : static_cast<int>(left.count());
        if (poll(fds, 2, std::min<int>(wait_ms, static_cast<int>(left.count()))) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (pollfd &f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return run;
}

}  // namespace qmtest
