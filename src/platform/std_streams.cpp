// Standard output and error through rings of our own: see std_streams.h. One reader thread
// drains the pipes that descriptors 1 and 2 now are, cuts what it reads into lines and puts them
// in the ring of their destination (or drops them when it is full); a writer thread per ring
// writes it to the real destination. Ring state is plain atomics, and the writers sleep on a
// futex word rather than a condition variable, so the drain that a fatal-signal handler runs can
// read it, and nothing here has a destructor that could run while the threads still use it.
#include "platform/std_streams.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/clock.h"
#include "platform/crash.h"
#include "platform/thread.h"

namespace {

constexpr size_t kRingBytes = 256 * 1024;
// Lines are gathered up to this length before they go to the ring, so a line goes whole or not
// at all; a longer one goes in pieces of this size.
constexpr size_t kLineMax = 4096;
// A line without its end (a prompt, text flushed by hand) goes on after this long.
constexpr u64 kPartialLineMs = 50;
// The drain gives up when nothing reached a destination for this long.
constexpr u64 kStallMs = 1000;
// What the exit handler gives the destinations at most.
constexpr u64 kExitDrainMs = 3000;
// The pipe the program writes into: room for bursts while the reader is not scheduled.
constexpr int kPipeBytes = 256 * 1024;

struct Ring {
    int pipe_rd = -1;  // the pipe's read end: the reader's
    int real = -1;     // the destination the process was started with (a duplicate of it)
    int fds[2] = {0, 0};  // the standard descriptors that go here (0: none)
    char data[kRingBytes];
    std::atomic<u64> head{0};  // bytes put in, by the reader
    std::atomic<u64> tail{0};  // bytes written out, by the writer
    std::atomic<u32> wake{0};  // the writer sleeps on this word
    std::atomic<int> cut_error{0};
    std::atomic<u64> dropped_total{0};
    // Held by the reader and not yet in the ring: a line without its end, or a drop not yet said.
    std::atomic<int> held{0};
    std::atomic<long> writer_tid{0};
    char out[PIPE_BUF];  // the writer's
    // The reader's own.
    char line[kLineMax];
    size_t line_len = 0;
    bool mid_line = false;   // the ring's last byte is not a line's end
    bool skipping = false;   // the rest of a dropped line is being skipped
    bool dropping = false;   // lines are being dropped; the count is said once the ring drains
    u64 dropped_unsaid = 0;
    u64 last_data_ms = 0;
};

Ring s_rings[2];
int s_ring_count = 0;
std::atomic<int> s_started{0};
int s_answer = 0;
// 1 from the reader's wake-up until it sleeps again: bytes it took from a pipe may be in hand.
std::atomic<int> s_reader_busy{0};
std::atomic<long> s_reader_tid{0};
// Bytes that reached a destination, for the drain's test of movement.
std::atomic<u64> s_moved{0};
char s_read_buf[64 * 1024];

long futex(std::atomic<u32> *word, int op, u32 value) {
    return syscall(SYS_futex, reinterpret_cast<u32 *>(word), op, value, nullptr, nullptr, 0);
}

long self_tid() { return static_cast<long>(syscall(SYS_gettid)); }

size_t room(const Ring &r) {
    return kRingBytes - static_cast<size_t>(r.head.load(std::memory_order_relaxed) -
                                            r.tail.load(std::memory_order_acquire));
}

// Reader only: n bytes into the ring (the caller made sure they fit), and the writer woken.
void put(Ring &r, const char *p, size_t n) {
    u64 h = r.head.load(std::memory_order_relaxed);
    while (n > 0) {
        const size_t at = static_cast<size_t>(h % kRingBytes);
        const size_t part = n < kRingBytes - at ? n : kRingBytes - at;
        std::memcpy(r.data + at, p, part);
        p += part;
        n -= part;
        h += part;
    }
    r.head.store(h, std::memory_order_release);
    r.wake.fetch_add(1, std::memory_order_release);
    futex(&r.wake, FUTEX_WAKE_PRIVATE, 1);
}

// Says how many lines were dropped, once the ring has drained to half.
void say_dropped(Ring &r) {
    if (!r.dropping || r.mid_line || room(r) < kRingBytes / 2) return;
    char text[160];
    const int n = std::snprintf(text, sizeof text,
                                "quillmere: %llu log line(s) dropped here: the output was not read in time\n",
                                static_cast<unsigned long long>(r.dropped_unsaid));
    if (n > 0) put(r, text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
    r.dropping = false;
    r.dropped_unsaid = 0;
}

// The gathered line (complete when it ends with its newline) goes to the ring, or is dropped.
// One byte of the ring always stays free, so a line cut short by a full ring still gets its end.
void commit_line(Ring &r, bool complete) {
    const size_t len = r.line_len;
    r.line_len = 0;
    if (len == 0 || r.cut_error.load(std::memory_order_relaxed) != 0) return;
    say_dropped(r);
    if (!r.dropping && len + 1 <= room(r)) {
        put(r, r.line, len);
        r.mid_line = !complete;
        return;
    }
    if (r.mid_line) {
        put(r, "\n", 1);
        r.mid_line = false;
    }
    r.dropping = true;
    ++r.dropped_unsaid;
    r.dropped_total.fetch_add(1, std::memory_order_relaxed);
    r.skipping = !complete;
}

// Bytes read from the ring's pipe, cut into lines.
void take(Ring &r, const char *p, size_t n) {
    while (n > 0) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', n));
        const size_t seg = nl ? static_cast<size_t>(nl - p) + 1 : n;
        if (r.skipping) {
            if (nl) r.skipping = false;
            p += seg;
            n -= seg;
            continue;
        }
        const size_t part = seg < kLineMax - r.line_len ? seg : kLineMax - r.line_len;
        std::memcpy(r.line + r.line_len, p, part);
        r.line_len += part;
        p += part;
        n -= part;
        if (nl && part == seg) commit_line(r, true);
        else if (r.line_len == kLineMax) commit_line(r, false);
    }
}

void note_held(Ring &r) {
    r.held.store(r.line_len > 0 || r.dropping ? 1 : 0, std::memory_order_release);
}

void block_async_signals(sigset_t *old) {
    sigset_t set;
    sigfillset(&set);
    for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&set, fault);
    pthread_sigmask(SIG_BLOCK, &set, old);
}

void reader_loop() {
    platform_thread_set_name("psx-log-read");
    s_reader_tid.store(self_tid());
    pollfd fds[2] = {};
    for (int i = 0; i < s_ring_count; ++i) fds[i] = {s_rings[i].pipe_rd, POLLIN, 0};
    for (;;) {
        int timeout = -1;
        for (int i = 0; i < s_ring_count; ++i)
            if (s_rings[i].line_len > 0 || s_rings[i].dropping) timeout = static_cast<int>(kPartialLineMs);
        s_reader_busy.store(0, std::memory_order_release);
        const int ready = poll(fds, static_cast<nfds_t>(s_ring_count), timeout);
        s_reader_busy.store(1, std::memory_order_release);
        const u64 now = platform_mono_ms();
        for (int i = 0; i < s_ring_count && ready > 0; ++i) {
            Ring &r = s_rings[i];
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = read(fds[i].fd, s_read_buf, sizeof s_read_buf);
            if (got > 0) {
                take(r, s_read_buf, static_cast<size_t>(got));
                r.last_data_ms = now;
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // no writer is left
            }
        }
        for (int i = 0; i < s_ring_count; ++i) {
            Ring &r = s_rings[i];
            if (r.line_len > 0 && now - r.last_data_ms >= kPartialLineMs) commit_line(r, false);
            if (r.cut_error.load(std::memory_order_relaxed) == 0) say_dropped(r);
            else r.dropping = false;
            note_held(r);
        }
    }
}

void writer_loop(Ring &r, const char *name) {
    platform_thread_set_name(name);
    r.writer_tid.store(self_tid());
    for (;;) {
        const u32 seen = r.wake.load(std::memory_order_acquire);
        const u64 t = r.tail.load(std::memory_order_relaxed);
        const u64 h = r.head.load(std::memory_order_acquire);
        if (t == h) {
            futex(&r.wake, FUTEX_WAIT_PRIVATE, seen);
            continue;
        }
        // At most PIPE_BUF bytes ending with a whole line where one ends in them: a pipe takes
        // such a write whole or waits, so a reader that stalls never holds half a line.
        size_t n = static_cast<size_t>(h - t) < PIPE_BUF ? static_cast<size_t>(h - t) : PIPE_BUF;
        const size_t at = static_cast<size_t>(t % kRingBytes);
        const size_t first = n < kRingBytes - at ? n : kRingBytes - at;
        std::memcpy(r.out, r.data + at, first);
        std::memcpy(r.out + first, r.data, n - first);
        if (const char *nl = static_cast<const char *>(memrchr(r.out, '\n', n)))
            n = static_cast<size_t>(nl - r.out) + 1;
        const ssize_t w = write(r.real, r.out, n);
        if (w > 0) {
            r.tail.store(t + static_cast<u64>(w), std::memory_order_release);
            s_moved.fetch_add(static_cast<u64>(w), std::memory_order_release);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A destination someone else made non-blocking: wait here, where waiting is allowed.
            pollfd p{r.real, POLLOUT, 0};
            poll(&p, 1, -1);
            continue;
        }
        // EPIPE, EBADF, ENOSPC, EFBIG, EIO...: this stream ends here for the rest of the run.
        r.cut_error.store(w < 0 && errno != 0 ? errno : EIO, std::memory_order_release);
        r.tail.store(h, std::memory_order_release);
        return;
    }
}

// A standard descriptor that is closed is opened on /dev/null; without /dev/null, on a pipe
// whose other end is closed at once (reads see the end, writes fail).
void fill_closed(int fd) {
    int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got < 0) {
        int p[2];
        if (pipe(p) != 0) return;
        const int keep = fd == 0 ? p[0] : p[1];
        const int other = fd == 0 ? p[1] : p[0];
        if (keep != fd) {
            dup2(keep, fd);  // also closes other when it took fd
            close(keep);
        }
        if (other != fd) close(other);
        return;
    }
    if (got != fd) {
        dup2(got, fd);
        close(got);
    }
}

bool same_file(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool quiet(const Ring &r) {
    if (r.cut_error.load(std::memory_order_acquire) != 0) return true;
    int in_pipe = 0;
    if (ioctl(r.pipe_rd, FIONREAD, &in_pipe) != 0) in_pipe = 0;
    return in_pipe == 0 && s_reader_busy.load(std::memory_order_acquire) == 0 &&
           r.held.load(std::memory_order_acquire) == 0 &&
           r.head.load(std::memory_order_acquire) == r.tail.load(std::memory_order_acquire);
}

// Writes out what stdio still holds without waiting for a lock, then what the rings hold. Where
// everything arrived, the standard descriptors name their destinations directly again, so what
// the rest of the exit writes (static destructors, stdio's own last flush) gets there too.
void flush_at_exit() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    platform_stream_flush_nowait(stdout);
    platform_stream_flush_nowait(stderr);
    const bool all = platform_std_streams_drain(kExitDrainMs) != 0;
    for (int i = 0; i < s_ring_count && all; ++i) {
        Ring &r = s_rings[i];
        if (r.cut_error.load() != 0) continue;
        for (const int fd : r.fds)
            if (fd != 0) dup2(r.real, fd);
    }
}

// The log goes to the standard descriptors directly for the run, as they were given: said in
// one line written to descriptor 2 itself (no ring is there to take it, nor stdio's lock).
void say_direct(const char *thread, int err) {
    char text[256];
    int n = 0;
    try {
        n = std::snprintf(text, sizeof text, "quillmere: cannot start the %s thread: %s; the log is written directly\n",
                          thread, platform_start_error_text(err).c_str());
    } catch (const std::bad_alloc &) {
        n = std::snprintf(text, sizeof text, "quillmere: cannot start the %s thread; the log is written directly\n",
                          thread);
    }
    if (n <= 0) return;
    const size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    for (size_t done = 0; done < len;) {
        const ssize_t w = write(2, text + done, len - done);
        if (w > 0) done += static_cast<size_t>(w);
        else if (w < 0 && errno == EINTR) continue;
        else return;
    }
}

bool start_rings(const int *fds, int count) {
    // Rings first: a destination of its own for each, shared when both name the same file.
    int pipe_wr[2] = {-1, -1};
    // The streams stay direct: every ring's descriptors go again.
    const auto close_rings = [&pipe_wr] {
        for (int i = 0; i < s_ring_count; ++i) {
            close(pipe_wr[i]);
            close(s_rings[i].pipe_rd);
            close(s_rings[i].real);
        }
        s_ring_count = 0;
    };
    for (int k = 0; k < count; ++k) {
        const int fd = fds[k];
        if (k == 1 && s_ring_count == 1 && same_file(fds[0], fd)) {
            s_rings[0].fds[1] = fd;
            continue;
        }
        Ring &r = s_rings[s_ring_count];
        int p[2];
        const int real = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (real < 0 || pipe2(p, O_CLOEXEC) != 0) {
            if (real >= 0) close(real);
            close_rings();
            return false;
        }
        fcntl(p[1], F_SETPIPE_SZ, kPipeBytes);  // best effort: the default pipe works too
        r.pipe_rd = p[0];
        r.real = real;
        r.fds[0] = fd;
        pipe_wr[s_ring_count++] = p[1];
    }
    // The threads, with every signal but the faults blocked from their first instruction.
    sigset_t old;
    block_async_signals(&old);
    static const char *const kWriterNames[2] = {"psx-log-write1", "psx-log-write2"};
    bool ok = true;
    const char *refused = nullptr;
    int refused_err = 0;
    for (int i = 0; i < s_ring_count && ok; ++i) {
        std::thread t;
        Ring *r = &s_rings[i];
        const char *name = kWriterNames[i];
        ok = platform_thread_start(t, [r, name] { writer_loop(*r, name); });
        if (ok) {
            t.detach();
        } else {
            refused = "log writer";
            refused_err = errno;
        }
    }
    if (ok) {
        std::thread t;
        ok = platform_thread_start(t, reader_loop);
        if (ok) {
            t.detach();
        } else {
            refused = "log reader";
            refused_err = errno;
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!ok) {
        // A writer already started sleeps for good on an empty ring; the descriptors stay direct.
        close_rings();
        say_direct(refused, refused_err);
        return false;
    }
    // stdout on a terminal is line-buffered, as stdio decides by the descriptor it now cannot see.
    for (int i = 0; i < s_ring_count; ++i)
        for (const int fd : s_rings[i].fds)
            if (fd == 1 && isatty(s_rings[i].real)) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    for (int i = 0; i < s_ring_count; ++i) {
        for (const int fd : s_rings[i].fds)
            if (fd != 0) dup2(pipe_wr[i], fd);
        close(pipe_wr[i]);
    }
    std::atexit(flush_at_exit);
    std::at_quick_exit(flush_at_exit);
    return true;
}

const Ring *ring_of(int fd) {
    if (fd != 1 && fd != 2) return nullptr;
    for (int i = 0; i < s_ring_count; ++i)
        for (const int f : s_rings[i].fds)
            if (f == fd) return &s_rings[i];
    return nullptr;
}

}  // namespace

extern "C" {

int platform_std_streams_start(void) {
    signal(SIGPIPE, SIG_IGN);
    if (s_started.exchange(1)) return s_answer;
    bool closed[3] = {false, false, false};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            closed[fd] = true;
            fill_closed(fd);
        }
    }
    // A stream that was closed writes to nothing: nothing there can wait or fail.
    int fds[2];
    int count = 0;
    for (int fd = 1; fd <= 2; ++fd)
        if (!closed[fd]) fds[count++] = fd;
    s_answer = count > 0 && start_rings(fds, count) ? 1 : 0;
    return s_answer;
}

int platform_std_streams_drain(u64 ms) {
    if (s_ring_count == 0) return 1;
    const long self = self_tid();
    if (self == s_reader_tid.load()) return 0;
    for (int i = 0; i < s_ring_count; ++i)
        if (self == s_rings[i].writer_tid.load()) return 0;
    const u64 start = platform_mono_ms();
    u64 moved = s_moved.load(std::memory_order_acquire);
    u64 last_move = start;
    for (;;) {
        bool all = true;
        for (int i = 0; i < s_ring_count; ++i) all = all && quiet(s_rings[i]);
        if (all) return 1;
        const u64 now = platform_mono_ms();
        const u64 m = s_moved.load(std::memory_order_acquire);
        if (m != moved) {
            moved = m;
            last_move = now;
        }
        if (now - start >= ms || now - last_move >= kStallMs) return 0;
        platform_sleep_ms(1);
    }
}

void platform_std_stream_state(int fd, PlatformStdStreamState *out) {
    if (!out) return;
    *out = PlatformStdStreamState{};
    if (const Ring *r = ring_of(fd)) {
        out->cut_error = r->cut_error.load(std::memory_order_acquire);
        out->dropped_lines = r->dropped_total.load(std::memory_order_relaxed);
        if (r->fds[0] != 0 && r->fds[1] != 0) out->shared_with = fd == r->fds[0] ? r->fds[1] : r->fds[0];
    }
}

}  // extern "C"
