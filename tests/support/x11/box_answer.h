// A message box of the program under test, found on the X server by its title and answered
// with a key as the server would deliver it to the box's window, while the program runs.
// Linked into the test programs that start the program in a window (with X11).
#pragma once
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "launcher_runner.h"

namespace qmtest {

struct BoxWait {
    std::string title;       // the box waited for
    bool connected = false;  // the X server took this side's connection
    bool shown = false;      // a window of the title appeared, and was sent the key
    // The other named windows seen while it waited, each once as its name and whether it was
    // shown (mapped): a box under another name, or one never shown.
    std::vector<std::string> windows;
};

struct AnsweredRun {
    LauncherRun run;
    BoxWait box;
    // The boxes waited for after the first one (run_answering with several boxes), in order.
    std::vector<BoxWait> later;
};

// The box wait and the run for a failure message: whether the box was seen, the windows there
// were instead, and describe() of the run.
std::string describe(const AnsweredRun &r);
inline std::ostream &operator<<(std::ostream &os, const AnsweredRun &r) { return os << describe(r); }

// Runs inst's program with args and env (over the test's environment) and a frame limit
// (0: none) as run_launcher does, while a thread waits for the box titled title until the
// program ends, then presses and releases key (a keysym's name: "Escape", "Return") on it.
AnsweredRun run_answering(const LauncherInstall &inst, const std::vector<std::string> &args,
                          const std::map<std::string, std::string> &env, int frames, const std::string &title,
                          const std::string &key);
// The same for boxes that come one after another: each (title, key) is waited for once the one
// before it was answered.
AnsweredRun run_answering(const LauncherInstall &inst, const std::vector<std::string> &args,
                          const std::map<std::string, std::string> &env, int frames,
                          const std::vector<std::pair<std::string, std::string>> &boxes);

}  // namespace qmtest
