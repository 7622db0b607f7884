// Fatal signals and console signals. The fatal handler runs on a 64 KiB alternate stack so a
// stack overflow is still reported. Inside the handler only async-signal-safe calls are
// allowed, so what it needs to know about the program's code lives in static tables: the
// program's text segment, read at install time, and the executable mappings, read at install
// time and read again by the handler itself (with open, read and close only), so that code
// loaded later (overlay shards, the libraries the window and OpenGL bring) is named. The console
// signals never reach a handler at all: they stay blocked in every thread and one thread
// takes them with sigwaitinfo.
#include "platform/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "util/number_reader.h"
#include "platform/clock.h"
#include "platform/std_streams.h"
#include "platform/thread.h"

namespace {

constexpr size_t kAltStackBytes = 64 * 1024;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// How long a fatal signal, or an exit that cannot wait for its handlers, waits at most for the
// log to reach the real streams.
constexpr u64 kFinalDrainMs = 2000;

constexpr size_t kPathBytes = 256;
struct ExecMapping {
    uintptr_t lo, hi, base;
    char path[kPathBytes];
};
constexpr int kMaxMappings = 1024;
ExecMapping s_maps[kMaxMappings];
std::atomic<int> s_map_count{0};

uintptr_t s_text_base = 0, s_text_lo = 0, s_text_hi = 0;
PlatformFatalSignalFn s_fatal_fn = nullptr;
thread_local bool t_altstack_ready = false;

// The kernel writes bare lower-case hexadecimal; no digits read as 0.
u64 parse_hex(const char *&p) {
    const NumRead<u64> r = num_read<u64>(p, kNumBareHexLeading);
    p += r.used;
    return r.value;
}

// The file whose mappings the lines are going through, and where it starts: the first (lowest)
// mapping of a file, whatever its protection, less its offset in the file. A linker may place
// the code at another distance from the file's start in memory than in the file, so the code's
// own mapping does not tell where the file starts.
struct FileRun {
    char path[kPathBytes];
    uintptr_t start;
};

// Copies the path part of a maps line (up to its end) into out, cut to fit.
void copy_path(const char *path, char (&out)[kPathBytes]) {
    size_t len = std::strcspn(path, "\n");
    if (len >= sizeof out) len = sizeof out - 1;
    std::memcpy(out, path, len);
    out[len] = '\0';
}

// One line of /proc/self/maps: "lo-hi perms offset dev inode   path".
void take_maps_line(const char *line, ExecMapping *out, int &n, FileRun &run) {
    const char *p = line;
    const uintptr_t lo = parse_hex(p);
    if (*p++ != '-') return;
    const uintptr_t hi = parse_hex(p);
    if (*p++ != ' ') return;
    const bool exec = p[0] && p[1] && p[2] == 'x';
    p += 5;
    const u64 offset = parse_hex(p);
    const char *path = std::strchr(p, '/');
    if (!path) return;  // anonymous memory between two mappings of one file does not end its run
    char name[kPathBytes];
    copy_path(path, name);
    if (std::strcmp(name, run.path) != 0) {
        std::memcpy(run.path, name, sizeof name);
        run.start = lo - offset;
    }
    if (!exec || n >= kMaxMappings) return;
    ExecMapping &m = out[n++];
    m.lo = lo;
    m.hi = hi;
    m.base = run.start;
    std::memcpy(m.path, name, sizeof name);
}

// Fills the mapping table from /proc/self/maps. Signal-safe: open, read and close, string
// functions on buffers of its own stack, and the static table; nothing is allocated.
void read_maps() {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Readers in a handler may look at the table while it is refilled: they see a count of 0
    // for that moment and report no module.
    s_map_count.store(0, std::memory_order_release);
    int n = 0;
    FileRun run{};
    char buf[8192];
    char line[1024];
    size_t line_len = 0;
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buf[i] == '\n') {
                line[line_len] = '\0';
                take_maps_line(line, s_maps, n, run);
                line_len = 0;
            } else if (line_len + 1 < sizeof line) {
                line[line_len++] = buf[i];
            }
        }
    }
    close(fd);
    // A file mapped in two places keeps the lower start for both.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (std::strcmp(s_maps[i].path, s_maps[j].path) == 0 && s_maps[j].base < s_maps[i].base)
                s_maps[i].base = s_maps[j].base;
    s_map_count.store(n, std::memory_order_release);
}

// The table is read again when a fatal signal arrives. Two threads failing at once would
// refill it together: the second one reads it as the first leaves it instead.
std::atomic<bool> s_maps_refreshing{false};

void refresh_maps() {
    if (s_maps_refreshing.exchange(true, std::memory_order_acq_rel)) return;
    read_maps();
    s_maps_refreshing.store(false, std::memory_order_release);
}

int find_program_text(dl_phdr_info *info, size_t, void *) {
    // The first object is the program itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            s_text_base = info->dlpi_addr;
            s_text_lo = info->dlpi_addr + ph.p_vaddr;
            s_text_hi = s_text_lo + ph.p_memsz;
            break;
        }
    }
    return 1;
}

void on_fatal_signal(int signo, siginfo_t *si, void *uc_raw) {
    const int saved_errno = errno;
    PlatformFault f{};
    f.signo = signo;
    f.access = "?";
    if (si && (signo == SIGSEGV || signo == SIGBUS)) f.fault_addr = reinterpret_cast<uintptr_t>(si->si_addr);
    if (const auto *uc = static_cast<const ucontext_t *>(uc_raw)) {
        const greg_t *g = uc->uc_mcontext.gregs;
        f.rip = static_cast<u64>(g[REG_RIP]);
        f.rsp = static_cast<u64>(g[REG_RSP]);
        f.rax = static_cast<u64>(g[REG_RAX]);
        f.rcx = static_cast<u64>(g[REG_RCX]);
        f.rdx = static_cast<u64>(g[REG_RDX]);
        f.r8 = static_cast<u64>(g[REG_R8]);
        f.r9 = static_cast<u64>(g[REG_R9]);
        if (signo == SIGSEGV) {
            const u64 err = static_cast<u64>(g[REG_ERR]);
            f.access = (err & 0x10) ? "execute" : (err & 0x2) ? "write" : "read";
        }
    }
    if (s_fatal_fn) {
        refresh_maps();
        s_fatal_fn(signo, &f);
    }
    // What was written before the fault (and what the handler said) reaches the real streams.
    platform_std_streams_drain(kFinalDrainMs);
    errno = saved_errno;
    signal(signo, SIG_DFL);
    raise(signo);
}

// Ctrl+C, kill, a closed terminal and Ctrl+backslash.
constexpr int kConsoleSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// What the handler takes where no thread takes the console signals: those and its tick.
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM};

sigset_t console_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kConsoleSignals) sigaddset(&set, sig);
    return set;
}

// A process forked from this one without an exec (a toolkit's dialog helper) would inherit the
// blocked console signals and ignore Ctrl+C and kill, and would outlive the program with its
// window on screen. It takes them as usual instead, and dies with the thread that forked it.
pid_t s_fork_parent = 0;

void before_fork() { s_fork_parent = getpid(); }

// Set once the console signals are taken by a handler instead of the thread.
std::atomic<void (*)(int)> s_console_fn{nullptr};

void after_fork_in_child() {
    const sigset_t set = console_signals();
    if (s_console_fn.load() != nullptr) {
        // The handler is the program's, not the child's: the child ends as any process would.
        for (const int sig : kHandledSignals) signal(sig, SIG_DFL);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != s_fork_parent) raise(SIGKILL);  // the parent is gone already
}

u64 s_console_tick_us = 0;

// The console signals' handler where no thread takes them. SIGALRM is the tick that keeps the
// callback's deadlines; the timer runs from the first console signal on.
void on_console_signal_handler(int signo) {
    const int saved_errno = errno;
    void (*fn)(int) = s_console_fn.load();
    if (signo != SIGALRM) {
        itimerval tick{};
        tick.it_interval.tv_sec = static_cast<time_t>(s_console_tick_us / 1000000);
        tick.it_interval.tv_usec = static_cast<suseconds_t>(s_console_tick_us % 1000000);
        tick.it_value = tick.it_interval;
        itimerval running{};
        if (getitimer(ITIMER_REAL, &running) == 0 && running.it_value.tv_sec == 0 && running.it_value.tv_usec == 0)
            setitimer(ITIMER_REAL, &tick, nullptr);
    }
    if (fn) fn(signo == SIGALRM ? 0 : signo);
    errno = saved_errno;
}

}  // namespace

extern "C" {

void platform_crash_thread_prepare(void) {
    platform_thread_stack_bounds(nullptr, nullptr);
    if (t_altstack_ready) return;
    void *mem = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(mem, kAltStackBytes);
        return;
    }
    // The stack stays mapped for the life of the process: a thread may still be on it.
    t_altstack_ready = true;
}

int platform_crash_install(PlatformFatalSignalFn fn) {
    s_fatal_fn = fn;
    read_maps();
    dl_iterate_phdr(find_program_text, nullptr);
    // The unwinder loads and allocates on its first use; do that here, not in a handler.
    void *warm[4];
    backtrace(warm, 4);
    platform_crash_thread_prepare();
    struct sigaction sa{};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    int ok = 1;
    for (const int sig : kFatalSignals)
        if (sigaction(sig, &sa, nullptr) != 0) ok = 0;
    return ok;
}

int platform_crash_find_module(uintptr_t addr, const char **path, uintptr_t *base) {
    const int n = s_map_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        if (addr >= s_maps[i].lo && addr < s_maps[i].hi) {
            if (path) *path = s_maps[i].path;
            if (base) *base = s_maps[i].base;
            return 1;
        }
    }
    return 0;
}

int platform_crash_text_bounds(uintptr_t *base, uintptr_t *lo, uintptr_t *hi) {
    if (s_text_hi == 0) return 0;
    if (base) *base = s_text_base;
    if (lo) *lo = s_text_lo;
    if (hi) *hi = s_text_hi;
    return 1;
}

u64 platform_thread_id(void) { return static_cast<u64>(syscall(SYS_gettid)); }

void platform_console_signals_block(void) {
    const sigset_t set = console_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    static std::atomic<bool> s_fork_handlers{false};
    if (!s_fork_handlers.exchange(true)) pthread_atfork(before_fork, nullptr, after_fork_in_child);
}

int platform_console_signals_start(void (*fn)(int signo)) {
    if (!fn) return 0;
    std::thread t;
    const bool started = platform_thread_start(t, [fn] {
        platform_thread_set_name("psx-signals");
        const sigset_t set = console_signals();
        // A tick every 100 ms lets the callback keep its own deadlines.
        const timespec tick{0, 100 * 1000 * 1000};
        for (;;) {
            siginfo_t si;
            const int sig = sigtimedwait(&set, &si, &tick);
            if (sig > 0) fn(sig);
            else if (errno == EAGAIN) fn(0);
        }
    });
    if (!started) return 0;
    t.detach();
    return 1;
}

int platform_console_signals_handle(void (*fn)(int signo), u64 tick_ms) {
    if (!fn) return 0;
    s_console_tick_us = (tick_ms ? tick_ms : 100) * 1000;
    s_console_fn.store(fn);
    struct sigaction sa{};
    sa.sa_handler = on_console_signal_handler;
    // Interrupted system calls go on where they can; one signal's handler is not entered
    // again by another (the callback keeps state of its own).
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kHandledSignals) sigaddset(&sa.sa_mask, sig);
    int ok = 1;
    for (const int sig : kHandledSignals)
        if (sigaction(sig, &sa, nullptr) != 0) ok = 0;
    const sigset_t console = console_signals();
    pthread_sigmask(SIG_UNBLOCK, &console, nullptr);
    return ok;
}

int platform_stream_flush_nowait(FILE *stream) {
    if (ftrylockfile(stream) != 0) return 0;
    int done = 1;
    if (__fpending(stream) != 0) {
        pollfd p{fileno(stream), POLLOUT, 0};
        // A pipe or terminal that reports room takes a line-buffered stream's few hundred bytes
        // without waiting; a file always does.
        done = poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0 && fflush_unlocked(stream) == 0 ? 1 : 0;
    }
    funlockfile(stream);
    return done;
}

int platform_exit_after(u64 ms, int status, const char *line) {
    std::thread t;
    const bool started = platform_thread_start(t, [ms, status, line] {
        platform_thread_set_name("psx-exit-bound");
        platform_sleep_ms(ms);
        pollfd p{STDERR_FILENO, POLLOUT, 0};
        if (line && poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
            [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line, strlen(line));
        }
        platform_std_streams_drain(kFinalDrainMs);
        _exit(status);
    });
    if (!started) return 0;
    t.detach();
    return 1;
}

}  // extern "C"
