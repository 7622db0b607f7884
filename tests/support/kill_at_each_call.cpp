/*
 * Repeats a write in forked children, killing each one call later than the last, until a run gets
 * through. kill_at_each_call puts the files back, has run_once trace the child, and hands what is
 * left to check before the next prepare. A child that cannot be followed ends the sweep with a
 * test failure and an answer of 0.
 */
#include "kill_at_each_call.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace qmtest {

namespace {

enum class RunEnd { completed, killed, lost };

// One run killed as its call number kill_at begins (never, for 0). *calls receives the number
// of calls begun.
RunEnd run_once(const std::function<void()> &act, int kill_at, int *calls) {
    *calls = 0;
    // Emptied before the fork, or a flush in act would write the parent's pending text again, with
    // a call of its own.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return RunEnd::lost;
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(97);
        raise(SIGSTOP);
        act();
        _exit(0);
    }
    int status = 0;
    // TRACESYSGOOD sets bit 0x80 in a call stop's signal, telling it from a real SIGTRAP; EXITKILL
    // ends the child should this process die.
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return RunEnd::lost;
    }
    bool inside = false;  // between a call's entry stop and its exit stop
    int pass_signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void *>(static_cast<long>(pass_signal))) != 0)
            break;
        pass_signal = 0;
        if (waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? RunEnd::completed : RunEnd::lost;
        if (WIFSIGNALED(status)) return RunEnd::lost;
        if (!WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass_signal = WSTOPSIG(status);  // a signal of the child's own: delivered as it was
            continue;
        }
        // Entry and exit stops look alike and take turns, so signal stops must be left out above
        // or the turns would slip.
        inside = !inside;
        if (!inside) continue;
        if (++*calls == kill_at) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return RunEnd::killed;
        }
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return RunEnd::lost;
}

}  // namespace

int kill_at_each_call(const std::function<void()> &prepare, const std::function<void()> &act,
                      const std::function<void(int run, bool killed)> &check, int limit) {
    // _exit is a call too: if act and _exit begin 12 calls, runs 1 to 12 are killed, run 13
    // completes and 13 is returned.
    for (int n = 1; n <= limit; ++n) {
        prepare();
        int calls = 0;
        const RunEnd end = run_once(act, n, &calls);
        if (end == RunEnd::lost) {
            ADD_FAILURE() << "kill_at_each_call: run " << n << " could not be followed to its end";
            return 0;
        }
        SCOPED_TRACE(end == RunEnd::killed ? "killed as call " + std::to_string(n) + " began"
                                           : "not killed: the write made " + std::to_string(calls) + " calls");
        check(n, end == RunEnd::killed);
        if (end == RunEnd::completed) return n;
    }
    ADD_FAILURE() << "kill_at_each_call: the write made more than " << limit << " system calls";
    return 0;
}

}  // namespace qmtest
