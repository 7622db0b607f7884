// A client of the debug server for tests: one request per connection on 127.0.0.1, read until
// the server closes; and a program started with the server on, its port read from the
// LISTENING line it prints.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qmtest {

struct DebugReply {
    bool connected = false;
    bool closed = false;  // the server closed the connection (as opposed to a time-out)
    std::string text;
};

// Connects to 127.0.0.1:port; -1 when refused.
int debug_connect(int port);
// Sends bytes exactly as given, then reads until the server closes; all of it within timeout_ms
// (a server that reads nothing cannot hold the send).
DebugReply debug_request(int port, const std::string &bytes, unsigned timeout_ms = 40000);
// Reads from fd until the peer closes or timeout_ms passes.
DebugReply debug_read_all(int fd, unsigned timeout_ms);

// A program run with PSX_DEBUG_SERVER=any (plus env): stdout is read until the LISTENING line
// names the port; stderr goes to a file in the working folder.
struct ServedProgram {
    pid_t pid = -1;
    int port = 0;
    int out_fd = -1;
    std::string out;  // stdout read so far
    // Reads more stdout (until it closes or ms pass); returns what arrived.
    void read_more(unsigned ms);
    // Waits for the program to end (up to ms, then kills it); its exit status, 128 + signal.
    int wait(unsigned ms);
    void kill_now();
};
// With as_user >= 0 the program runs as that user (become_user; the stderr file is made before
// the switch).
ServedProgram start_served(const std::vector<std::string> &argv, const std::string &cwd,
                           const std::map<std::string, std::string> &env = {}, unsigned listen_timeout_ms = 60000,
                           long as_user = -1);

}  // namespace qmtest
