// The debug server's request lines: one line as the server's poll hands it over (cut at the
// first newline and 8,191 bytes, a trailing carriage return dropped) run through the command
// table against a booted machine, its reply taken as the transport takes it.
//
// Two kinds of line are left out, since they are designed to reach outside the process: a
// line holding "/" (commands that write files take any path a client names; without a "/"
// every such file lands in the target's own folder), and "quit", which ends the process.
#include <cstring>
#include <string>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "fuzz_machine.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(debug_request) {
    static const bool registered = [] {
        debug_server_set_cpu(&qmfuzz::machine());
        return true;
    }();
    (void)registered;
    constexpr size_t kLineMax = 8192;
    std::string line(reinterpret_cast<const char *>(data), std::min(size, kLineMax - 1));
    line.resize(std::strlen(line.c_str()));
    if (const size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('/') != std::string::npos) return;
    char name[64];
    debug_request_name(line.c_str(), name);
    if (std::strcmp(name, "quit") == 0) return;
    debug_reply_begin();
    debug_run_line(line.c_str());
    debug_reply_end();
    std::string reply;
    debug_reply_take(reply);
}
