/*
 * Lays out install folders for the launcher, runs it in them as a child process, and reads back
 * what it left. LauncherInstall puts the program and its files in place; run_launcher forks and
 * execs it, collects stdout and stderr while it waits, sends signals when asked, and fills a
 * LauncherRun. When the allowance runs out, process_tree records from /proc what the processes
 * were waiting in before the kill, and describe turns the result into text for a test's message.
 * The small helpers pull counts and frame numbers out of the output and files of a run.
 */
#include "launcher_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "json_reader.h"
#include "planted_files.h"
#include "platform/child_state.h"

namespace fs = std::filesystem;

namespace qmtest {

// QM_LAUNCHER_UNDER_TEST is taken as the whole path; otherwise the program is looked for under the
// build folder, or the current one when QM_BUILD_DIR is unset.
fs::path launcher_program() {
    if (const char *p = std::getenv("QM_LAUNCHER_UNDER_TEST")) return p;
    const char *b = std::getenv("QM_BUILD_DIR");
    return fs::path(b ? b : ".") / "tests" / "launcher" / "quillmere_under_test";
}

LauncherInstall::LauncherInstall(bool with_bundled_bios, const fs::path &folder, size_t path_bytes)
    : install_(folder.empty() ? dir_.path() : dir_.path() / folder) {
    // Names of at most 255 bytes each, the last one making up the length.
    while (path_bytes > install_.string().size() + 256) install_ /= std::string(200, 'p');
    // One byte goes to the separator. From 40 bytes to 300: the loop adds 201 (241), then a name
    // of 300 - 241 - 1 = 58 makes exactly 300. A path already that long is left alone.
    if (path_bytes > install_.string().size() + 1)
        install_ /= std::string(path_bytes - install_.string().size() - 1, 'p');
    std::error_code ec;
    fs::create_directories(install_);
    // A hard link shares the built program's data, so nothing may write through exe(). Where no
    // link can be made, as across file systems, a copy takes its place, and a failure of that
    // throws.
    fs::create_hard_link(launcher_program(), exe(), ec);
    if (ec) fs::copy_file(launcher_program(), exe(), fs::copy_options::overwrite_existing);
    // The window icon ships beside the program.
    const char *build = std::getenv("QM_BUILD_DIR");
    const fs::path icon = fs::path(build ? build : ".") / "assets" / "quillmere.png";
    // A missing icon is passed over, unlike a missing BIOS below, whose copy throws.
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

// Makes the folders on the way and replaces a file already there. relative must not be absolute,
// as the path's / operator would then drop dir().
void LauncherInstall::write(const std::string &relative, const std::string &text) const {
    const fs::path p = dir() / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// For one use per install: copying game.toml throws if it is there already. The title and
// toolchain folders are links, so a write below them lands in the build folder itself.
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

namespace {

// Empty when the file cannot be read, as happens when a thread or process ends while it is being
// described; the callers allow for that.
std::string read_line(const fs::path &p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// What a thread waits in, from /proc/<pid>/task/<tid>/syscall: "running", a system call's name
// (the ones a program waiting for something sits in) or number.
std::string syscall_of(const fs::path &task) {
    const std::string line = read_line(task / "syscall");
    if (line.empty() || line == "running") return line;
    // The line opens with the call's number, its arguments after it; strtol stops at the first
    // space. The number is negative for a thread blocked outside a call.
    const long nr = std::strtol(line.c_str(), nullptr, 10);
    if (nr < 0) return "no system call";
#if defined(__x86_64__)
    // These numbers hold for x86-64 only; elsewhere the bare number is reported.
    static const std::pair<long, const char *> k_names[] = {
        {0, "read"},        {1, "write"},       {7, "poll"},     {23, "select"},   {34, "pause"},
        {35, "nanosleep"},  {42, "connect"},    {43, "accept"},  {45, "recvfrom"}, {61, "wait4"},
        {128, "rt_sigtimedwait"}, {202, "futex"}, {230, "clock_nanosleep"}, {232, "epoll_wait"},
        {247, "waitid"},    {270, "pselect6"},  {271, "ppoll"},  {281, "epoll_pwait"}};
    for (const auto &[n, name] : k_names)
        if (n == nr) return name;
#endif
    return "system call " + std::to_string(nr);
}

void describe_process(pid_t pid, int depth, std::string &out) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::string stat = read_line(proc / "stat");
    // The name in parentheses may itself hold spaces and parentheses, so the last ')' is the one
    // to count from. In "412 (a) b) S 1" it is at 9, and the state letter S at 11.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return;
    out += std::string(2 * static_cast<size_t>(depth), ' ') + "pid " + std::to_string(pid) + " " +
           read_line(proc / "comm") + " (" + stat[close + 2] + "):";
    // Threads alike (a pool's workers) are counted together.
    std::vector<std::pair<std::string, int>> threads;
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto &task : fs::directory_iterator(proc / "task", ec)) {
        const std::string tstat = read_line(task.path() / "stat");
        const size_t tclose = tstat.rfind(')');
        const char state = tclose != std::string::npos && tclose + 2 < tstat.size() ? tstat[tclose + 2] : '?';
        const std::string what = read_line(task.path() / "comm") + " " + state + " " + syscall_of(task.path());
        auto same = std::find_if(threads.begin(), threads.end(), [&](const auto &t) { return t.first == what; });
        if (same != threads.end()) ++same->second;
        else threads.emplace_back(what, 1);
        // The kernel lists children under the thread that made them, so each thread's list is read
        // to find them all.
        std::ifstream kids(task.path() / "children");
        for (long c = 0; kids >> c;) children.push_back(static_cast<pid_t>(c));
    }
    for (const auto &[what, count] : threads)
        out += " [" + what + (count > 1 ? " x" + std::to_string(count) : "") + "]";
    out += "\n";
    for (const pid_t c : children) describe_process(c, depth + 1, out);
}

}  // namespace

// Has to be called while the process is still there: one that is gone gives an empty string.
std::string process_tree(pid_t pid) {
    std::string out;
    describe_process(pid, 0, out);
    return out;
}

// Walks back from the end to the n-th newline. For "a\nb\nc\n" and n = 2, the closing newline is
// skipped, those before c and b are counted, and "b\nc\n" is returned. A text with fewer lines
// comes back whole.
std::string last_lines(const std::string &text, size_t n) {
    size_t from = text.size();
    // A last line without its newline counts as a line.
    if (from > 0 && text[from - 1] == '\n') --from;
    for (size_t seen = 0; from > 0; --from)
        if (text[from - 1] == '\n' && ++seen == n) break;
    return text.substr(from);
}

// A negative status is what marks a run that never started; the reason is added only when
// start_error holds one.
std::string describe(const LauncherRun &run, size_t lines) {
    std::string out = "program: ";
    if (run.status < 0)
        out += std::string("not started") + (run.start_error ? std::string(": ") + strerror(run.start_error) : "");
    else if (run.signal != 0)
        out += std::string("ended by signal ") + std::to_string(run.signal) + " (" + strsignal(run.signal) + ")";
    else out += "exited with status " + std::to_string(run.status);
    if (run.timed_out) out += ", killed when its allowance ran out";
    out += "\n";
    if (!run.at_timeout.empty()) out += "its processes then:\n" + run.at_timeout;
    for (const auto &[name, text] : {std::pair{"stdout", &run.out}, {"stderr", &run.err}}) {
        // Handled first because tail.back() below needs at least one character.
        if (text->empty()) {
            out += std::string(name) + ": nothing\n";
            continue;
        }
        std::string tail = last_lines(*text, lines);
        if (tail.back() != '\n') tail += '\n';
        out += std::string(name) + (tail.size() < text->size() ? " (last " + std::to_string(lines) + " lines)" : "") +
               ":\n" + tail;
    }
    return out;
}

// Moves on by one character after each match, so overlapping ones count: "aa" is found twice in
// "aaa".
size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Reads back the number that the card_at_end wrapper puts into the last sector. 0 stands for a
// card that is missing, of another size or without its "MC" mark, and also for a sector of zeros.
unsigned long long last_card_frame(const fs::path &card) {
    std::ifstream in(card, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() != 131072 || bytes.compare(0, 2, "MC") != 0) return 0;
    unsigned long long n = 0;
    // Least significant byte first in the file, so it is built from byte 7 down: 10 02 followed by
    // zeros gives 0x210, or 528.
    for (int i = 7; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(bytes[131072 - 128 + i]);
    return n;
}

// 0 also covers a heartbeat file that is missing, does not parse or has no numeric frame_count, so
// a caller can poll this before the first one is written.
unsigned long long heartbeat_frames(const fs::path &dir) {
    Json beat;
    if (!json_read_file((dir / "psx_freeze_heartbeat.json").string(), &beat)) return 0;
    const Json *frames = beat.find("frame_count");
    return frames && frames->kind == Json::Number ? frames->u64() : 0;
}

// In the order the folder yields them, which is not sorted. A missing folder throws.
std::vector<fs::path> freeze_dumps(const fs::path &dir) {
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
    return out;
}

LauncherRun run_launcher(const fs::path &exe, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env, int frame_limit, const fs::path &cwd,
                         unsigned timeout_ms, const LauncherSignals *signals, long as_user,
                         const LauncherUserLists *users) {
#ifdef QM_SANITIZED
    // The allowance only ends a hung run; a sanitizer build runs the program several times
    // slower, so it gets twice as long (an allowance past half the range gets all of it, never
    // the small one the doubling would wrap to).
    timeout_ms = timeout_ms > UINT_MAX / 2 ? UINT_MAX : timeout_ms * 2;
#endif
    LauncherRun run;
    int out[2], err[2];
    // With O_CLOEXEC the program keeps only the copies dup2 makes as 1 and 2, so it holds no read
    // end of its own pipes.
    if (pipe2(out, O_CLOEXEC) != 0) {
        run.start_error = errno;
        return run;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        run.start_error = errno;
        close(out[0]);
        close(out[1]);
        return run;
    }
    const std::string dir = (cwd.empty() ? exe.parent_path() : cwd).string();
    std::vector<std::string> argv_s{exe.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::map<std::string, std::string> child_env = env;
    // A positive limit replaces any QM_TEST_FRAME_LIMIT the caller put in env; 0 leaves env as
    // given.
    if (frame_limit > 0) child_env["QM_TEST_FRAME_LIMIT"] = std::to_string(frame_limit);
    // A caller may have a thread running (one waiting for the program's window): the child
    // only makes system calls until it execs.
    const ExecArgs exec_args(argv_s, child_env);
    // Taken before the fork, since getpid() in the child would give the child's own number.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A step that fails in the child shows up as the run's exit status: 124 for the user
        // lists, 125 for the user, 126 for the folder, 127 for the exec. start_error is only set
        // when a pipe or the fork fails.
        if (users && !use_user_lists(users->passwd.c_str(), users->group.c_str())) _exit(124);
        if (as_user >= 0 && !become_user(static_cast<uid_t>(as_user))) _exit(125);
        end_with_parent(parent);
        dup2(out[1], 1);
        dup2(err[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (chdir(dir.c_str()) != 0) _exit(126);
        exec_args.exec();
        _exit(127);
    }
    if (pid < 0) run.start_error = errno;
    // Closed here so that the pipes can reach their end once no other process holds them.
    close(out[1]);
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // poll passes over a negative descriptor, so -1 marks a slot that is closed or was never
    // filled.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {-1, POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    // The run ends when the program does, not when its output does: a process it started may
    // hold stdout or stderr open for ever. Without a process descriptor it is looked at every
    // 20 ms.
    if (pid > 0) fds[2].fd = platform_child_pidfd(pid);
    size_t sent = 0;
    // The far end of time means that the condition for the first signal has not been met yet.
    auto next_signal = std::chrono::steady_clock::time_point::max();
    const bool signalling = signals && !signals->signals.empty();
    bool ended = pid <= 0;
    while (!ended) {
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (left.count() <= 0) {
            // Recorded before the kill, which would take away the threads and calls it describes.
            run.at_timeout = process_tree(pid);
            kill(pid, SIGKILL);
            run.timed_out = true;
            break;
        }
        // Once the condition has held, it is not asked again. With a gap of 500 ms and the
        // condition met at 1000 ms, the first signal goes at once and the next ones no earlier
        // than 1500 and 2000.
        if (signalling && sent < signals->signals.size()) {
            if (next_signal == std::chrono::steady_clock::time_point::max() &&
                (signals->when ? signals->when() : fs::exists(fs::path(dir) / signals->when_exists)) &&
                (signals->when_out.empty() || run.out.find(signals->when_out) != std::string::npos))
                next_signal = now;
            if (now >= next_signal) {
                kill(pid, signals->signals[sent++]);
                next_signal = now + std::chrono::milliseconds(signals->gap_ms);
            }
        }
        // At most INT_MAX: a larger allowance made an int would turn negative, which poll takes
        // for a wait without end.
        const int left_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        // poll cannot wait for the signals' conditions, so while any signal is left to send the
        // loop comes round every 20 ms.
        int wait_ms = signalling && sent < signals->signals.size() ? 20 : left_ms;
        if (fds[2].fd < 0) wait_ms = std::min(wait_ms, 20);
        // A failed poll (EINTR) is simply made again; the allowance bounds the loop.
        if (poll(fds, 3, std::min(wait_ms, left_ms)) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
        }
        // Exited, or reaped already by the system, is ended; a stopped program is not (the waitpid
        // below would block on it) and is waited for as a running one.
        const ChildState state = platform_child_state(pid, nullptr);
        ended = state == ChildState::exited || state == ChildState::gone;
    }
    // After a timeout ended is still false and the pipes are closed undrained, so the output is
    // what the loop had read by then.
    for (int i = 0; i < 3; ++i) {
        if (fds[i].fd < 0) continue;
        // What the program wrote before it ended is all in its pipes now.
        if (i < 2 && ended) drain_pipe(fds[i].fd, sinks[i]);
        close(fds[i].fd);
    }
    // The program has ended, or was just killed.
    int status = 0;
    // waitpid with a pid of -1 would reap any child of the test, hence the check. A kill by
    // SIGKILL gives status 128 + 9 = 137 and signal 9; a program that exits with 137 itself has
    // signal 0.
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return run;
}

}  // namespace qmtest
