// The crash and hang tests' children: each runs in a temporary working folder, where the
// reports and dumps it leaves are then looked for.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace crash_test {

// The freeze dumps in dir (published files only, no temporary ones).
inline std::vector<std::filesystem::path> dumps_in(const std::filesystem::path &dir) {
    std::vector<std::filesystem::path> found;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("psx_freeze_dump_", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".json")
            found.push_back(e.path());
    }
    return found;
}

// Forks a child working in dir that runs body and then exits 0; the caller waits or ends it.
inline pid_t start_child(const std::filesystem::path &dir, const std::function<void()> &body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        body();
        _exit(0);
    }
    return pid;
}

// Runs body in a child working in dir; returns its wait status.
inline int run_child_in(const std::filesystem::path &dir, const std::function<void()> &body) {
    const pid_t pid = start_child(dir, body);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Waits up to limit for the child to end, its wait status into *status; a child that has not
// ended by then is killed and reaped, and the answer is false.
inline bool wait_child_for(pid_t pid, int *status, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done != 0) return done == pid;
        if (std::chrono::steady_clock::now() >= until) break;
        usleep(20 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}

}  // namespace crash_test
