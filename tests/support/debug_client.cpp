/*
 * Talks to a debug server over loopback TCP and runs the program that hosts one as a child
 * process. A request connects, sends its bytes and gathers the reply; a started program has its
 * standard output searched for the port to connect to. Waits are bounded by deadlines on the
 * steady clock. A served program's pid and pipe end are set to -1 once released, so later calls
 * can tell that they are gone.
 */
#include "debug_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <regex>

#include "support.h"

namespace qmtest {

namespace {
using Clock = std::chrono::steady_clock;

// The milliseconds left until `until` as poll takes them: 0 once it has passed, and never past
// INT_MAX (a later deadline takes more than one poll). A larger count made an int would turn
// negative, which poll takes for a wait without end.
int ms_left(Clock::time_point until) {
    // The cast drops fractions, so with 0.9 ms left the deadline already counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}
}  // namespace

// Returns a connected socket that the caller must close, or -1. Close-on-exec keeps it out of
// programs started later.
int debug_connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Collects bytes until the peer closes or time runs out. It does not look for the end of a reply,
// so a server that holds the connection open costs the full timeout. The socket stays open for the
// caller to close.
DebugReply debug_read_all(int fd, unsigned timeout_ms) {
    DebugReply r;
    r.connected = true;
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int left = ms_left(until);
        if (left == 0 || poll(&p, 1, left) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            r.closed = true;
            break;
        }
        r.text.append(buf, static_cast<size_t>(n));
    }
    return r;
}

// Sending and reading share one deadline, which starts after the connect: if sending uses 300 ms
// of 1000, about 700 remain for the reply. A send that fails or times out still leads to the read,
// so an answer to a partial request is kept.
DebugReply debug_request(int port, const std::string &bytes, unsigned timeout_ms) {
    const int fd = debug_connect(port);
    if (fd < 0) return {};
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // A server that reads nothing leaves a large request blocked in send once the buffers are
    // full: each send may wait only as long as the request has left.
    size_t off = 0;
    while (off < bytes.size()) {
        const int left = ms_left(until);
        const timeval tv{left / 1000, (left % 1000) * 1000};
        // A zero timeval would mean no send timeout at all, so zero time left has to end the loop
        // before the option is set.
        if (left == 0 || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) break;
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE here and by default end
        // this process.
        const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    DebugReply r = debug_read_all(fd, static_cast<unsigned>(ms_left(until)));
    close(fd);
    return r;
}

void ServedProgram::read_more(unsigned ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (out_fd >= 0) {
        pollfd p{out_fd, POLLIN, 0};
        const int left = ms_left(until);
        if (left == 0 || poll(&p, 1, left) <= 0) break;
        const ssize_t n = read(out_fd, buf, sizeof buf);
        if (n <= 0) {
            close(out_fd);
            out_fd = -1;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

// Returns the exit code, or 128 plus the signal number: a child killed at the deadline gives 128 +
// 9 = 137. Without a child, as on a second call, it returns -1.
int ServedProgram::wait(unsigned ms) {
    if (pid <= 0) return -1;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (ms_left(until) == 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        // Draining the pipe between checks keeps a talkative child from blocking on a full pipe
        // and never exiting.
        read_more(20);
    }
    // The child is reaped and its id may be reused, so kill_now must not signal it again.
    pid = -1;
    if (out_fd >= 0) {
        close(out_fd);
        out_fd = -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ServedProgram::kill_now() {
    if (pid > 0) ::kill(pid, SIGKILL);
    wait(5000);
}

// A port of 0 in the result means no listening line was seen; the child may still be running, and
// the caller has to end it.
ServedProgram start_served(const std::vector<std::string> &argv, const std::string &cwd,
                           const std::map<std::string, std::string> &env, unsigned listen_timeout_ms,
                           long as_user) {
    ServedProgram prog;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return prog;
    std::map<std::string, std::string> child_env = {{"PSX_DEBUG_SERVER", "any"}};
    for (const auto &[k, v] : env) child_env[k] = v;
    // The child only makes system calls until it execs (a caller may have threads running).
    const ExecArgs exec_args(argv, child_env);
    const std::string err_path = cwd + "/stderr.txt";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (as_user >= 0 && !become_user(static_cast<uid_t>(as_user))) _exit(125);
        end_with_parent(parent);
        // The copy made by dup2 does not inherit close-on-exec, so descriptor 1 survives the exec
        // while the original pipe ends close.
        dup2(out[1], 1);
        if (err >= 0) dup2(err, 2);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        exec_args.exec();
        _exit(127);
    }
    // If the parent kept this write end, reading would never reach end of file after the child
    // exits.
    close(out[1]);
    prog.pid = pid;
    prog.out_fd = out[0];
    const std::regex listening(R"(LISTENING on 127\.0\.0\.1:(\d+))");
    const auto until = Clock::now() + std::chrono::milliseconds(listen_timeout_ms);
    std::smatch m;
    while (ms_left(until) > 0 && prog.out_fd >= 0) {
        if (std::regex_search(prog.out, m, listening)) {
            prog.port = std::stoi(m[1]);
            break;
        }
        prog.read_more(50);
    }
    // The last read may bring the line just as time runs out or the pipe closes, after the loop's
    // own search.
    if (prog.port == 0 && std::regex_search(prog.out, m, listening)) prog.port = std::stoi(m[1]);
    return prog;
}

}  // namespace qmtest
