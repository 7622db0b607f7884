// What a kill leaves at each moment of a write. The files a process changes change only inside
// its system calls, so killing a writer as each of its calls begins, one run per call, visits
// every state that a kill at any moment can leave on disk.
#pragma once

#include <functional>

namespace qmtest {

// Runs act in a forked child that this process follows call by call (ptrace), once for each
// system call act makes: the n-th run (n from 1) is killed with SIGKILL as its n-th call
// begins, before the call does anything; the last run is the one act completed. prepare()
// runs here before each run (to put the files back as they were), check(n, killed) after it
// (to read what the run left). Answers the number of runs, or 0 when the child could not be
// followed or ran past limit calls (with a failure of the running case).
int kill_at_each_call(const std::function<void()> &prepare, const std::function<void()> &act,
                      const std::function<void(int run, bool killed)> &check, int limit = 4000);

}  // namespace qmtest
