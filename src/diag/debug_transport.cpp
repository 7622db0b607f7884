// The debug server's transport. One I/O thread serves every connection on 127.0.0.1 without
// ever waiting on one of them: it polls the listener and all open sockets, keeps a line buffer
// per connection (8,191 bytes at most, 5 s from the connect to its newline), answers "ping"
// itself and queues everything else for the emulation thread, which runs one request at its
// next safe point (debug_server_poll) and hands the reply back. Each connection carries one
// request and gets its reply, after which the server ends the stream (the client reads to the
// end). A request the emulation thread has not answered within 30 wait steps gets the busy
// reply; a reply that comes later is dropped, never sent to another client. The deadlines count
// only the time the program could run: a stop of the whole process (SIGSTOP, a debugger, Ctrl+Z)
// counts as one wait step, however long it lasts. At most
// kMaxConnections are open: a new one first pushes out a finished one still draining, then the
// connection that has been silent longest while sending its line; a slow or silent client
// therefore costs the others nothing. At most kMaxWaiting requests wait for the emulation
// thread; a request beyond them gets the busy reply at once, so that connections are always
// left for new clients ("ping" included, which the I/O thread answers even while the
// emulation is frozen).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/check/lockstep.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "util/echo_text.h"
#include "util/debug_rings.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_server_start.h"
#include "diag/debug_watch_state.h"
#include "diag/diag_test_seams.h"
#include "diag/launch_services.h"
#include "diag/run_report.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "widescreen/pgxp.h"

namespace {

constexpr size_t kLineMax = 8192;
constexpr u32 kWaitSteps = 30;
constexpr u64 kClientLineMs = 5000;  // from the connect to the request's newline
constexpr u64 kSendStallMs = 2000;   // a reply that makes no progress for this long is dropped
constexpr u64 kSendTotalMs = 15000;  // and one that is not out after this long
constexpr u64 kLingerMs = 100;       // unread input discarded after the reply, at most this long
constexpr size_t kLingerBytes = 64 * 1024;
constexpr size_t kMaxConnections = 128;
constexpr size_t kMaxWaiting = 64;
constexpr u64 kAcceptPauseMs = 100;  // after a failed accept (out of descriptors)
constexpr u64 kShutdownFlushMs = 2000;
constexpr const char *kPingReply = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr const char *kBusyReply = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

int s_port = 4370;
std::atomic<int> s_listen{-1};
int s_listen_err = 0;
std::atomic<bool> s_started{false};
std::atomic<bool> s_io_running{false};
// A server never stopped (the process simply ends) leaves its thread running: let it go at
// exit instead of ending the process in std::terminate.
struct IoThread {
    std::thread t;
    ~IoThread() {
        if (t.joinable()) t.detach();
    }
} s_io;
// Signalled when a reply is ready and when the server stops. Never closed: a late reply may
// still signal it after the I/O thread ended.
int s_wake = -1;
// The command a handler is running (emulation thread only): its request id and the thread that
// runs it, for the fatal halt that a handler itself raises (debug_server_postmortem_poll).
int s_running_id = 0;
std::thread::id s_running_thread;

// The hand-over between the I/O thread and the emulation thread, under its mutex.
struct Request {
    u64 seq;
    std::string line;
};
struct Reply {
    u64 seq;
    std::string text;
};
struct Handover {
    std::mutex mutex;
    std::deque<Request> requests;  // waiting for the emulation thread, oldest first
    std::vector<Reply> replies;    // ready, waiting for the I/O thread
    u64 running_seq = 0;           // the request a handler is running now (0: none)
    std::string spare_reply;       // a sent reply's buffer, kept for the next reply
};
// Never destroyed: the I/O thread of a server nobody stopped may still use it while the
// process ends and destroys its static objects.
Handover &handover() {
    static Handover *const h = std::make_unique<Handover>().release();
    return *h;
}
// A ready reply for the I/O thread (under the hand-over's lock). Without memory for it the reply
// is dropped: its client gets the busy reply when its wait ends, and the emulation thread runs on.
void hand_over(Handover &h, Reply &&r) {
    try {
        h.replies.push_back(std::move(r));
    } catch (const std::bad_alloc &) {
    }
}

std::atomic<u32> s_pending{0};  // the number of queued requests, read without the lock
std::atomic<u64> s_stall_ms{0};
std::atomic<u32> s_wait_step_ms{1000};
void (*s_shutdown_fn)(void) = nullptr;

enum class ConnState { Reading, Waiting, Sending, Draining };

struct Conn {
    int fd = -1;
    ConnState state = ConnState::Reading;
    u64 last_ms = 0;      // the last byte received (for picking whom to push out)
    u64 deadline_ms = 0;  // when the current state gives up
    u64 seq = 0;          // the request waiting for the emulation thread
    size_t have = 0;
    char line[kLineMax];
    std::string reply;
    size_t sent = 0;
    u64 send_start_ms = 0;
    size_t drained = 0;
};

// Only the I/O thread touches the connections (and its own copies outlive the static objects
// the process destroys when it ends).
thread_local std::vector<std::unique_ptr<Conn>> s_conns;
thread_local std::vector<PlatformPollItem> s_poll_items;
u64 s_next_seq = 0;
size_t s_waiting = 0;        // connections in the Waiting state
u64 s_accept_paused_to = 0;  // the listener is not polled before this time (run clock)

// The I/O thread's clock for its deadlines: the milliseconds the program could run. It follows
// the monotonic clock but takes at most one wait step between two readings; the thread reads it
// at least once a step while it serves (its poll never waits longer), so only a stop of the
// process (the thread stood still with everything else) is counted short, as one step, just as
// a timed wait of one step that ends after the stop counts once.
u64 s_run_ms = 0;
u64 s_mono_seen_ms = 0;
u64 run_clock(void) {
    const u64 mono = platform_mono_ms();
    if (s_mono_seen_ms != 0 && mono > s_mono_seen_ms) s_run_ms += std::min<u64>(mono - s_mono_seen_ms, s_wait_step_ms.load());
    s_mono_seen_ms = mono;
    return s_run_ms;
}

// Every state change goes through here, so that the Waiting count stays true.
void set_state(Conn &c, ConnState state) {
    if (c.state == ConnState::Waiting) --s_waiting;
    if (state == ConnState::Waiting) ++s_waiting;
    c.state = state;
}

void close_conn(Conn &c) {
    // A reply given up (the client stopped reading, or went) took its time all the same.
    if (c.state == ConnState::Sending) {
        const u64 now = run_clock();
        if (now > c.send_start_ms) s_stall_ms += now - c.send_start_ms;
    }
    platform_tcp_close(c.fd);
    c.fd = -1;
    set_state(c, ConnState::Draining);
}

// The reply has gone out (or there is none): our side of the stream ends, and input the
// client sent beyond its line is read and dropped for a moment, so that closing does not reset
// the connection before the client has read the reply.
void finish(Conn &c, u64 now) {
    platform_tcp_shutdown_send(c.fd);
    set_state(c, ConnState::Draining);
    c.deadline_ms = now + kLingerMs;
    c.drained = 0;
}

void start_reply(Conn &c, std::string &&text, u64 now) {
    if (text.empty()) return finish(c, now);
    c.reply = std::move(text);
    c.sent = 0;
    c.send_start_ms = now;
    c.deadline_ms = now + kSendStallMs;
    set_state(c, ConnState::Sending);
}

void send_more(Conn &c, u64 now) {
    while (c.sent < c.reply.size()) {
        const long n = platform_tcp_send_nonblocking(c.fd, c.reply.data() + c.sent, c.reply.size() - c.sent);
        if (n < 0) {
            close_conn(c);
            return;
        }
        if (n == 0) break;
        c.sent += static_cast<size_t>(n);
        c.deadline_ms = now + kSendStallMs;
    }
    if (c.sent < c.reply.size()) {
        if (now - c.send_start_ms > kSendTotalMs) close_conn(c);
        return;
    }
    s_stall_ms += now - c.send_start_ms;
    // Keep the larger buffer for the next reply: big replies then need no fresh pages.
    c.reply.clear();
    {
        Handover &h = handover();
        std::lock_guard<std::mutex> lock(h.mutex);
        if (c.reply.capacity() > h.spare_reply.capacity()) h.spare_reply.swap(c.reply);
    }
    std::string().swap(c.reply);
    finish(c, now);
}

// A whole request line: the first newline (one "\r" before it dropped), or 8,191 bytes.
void take_line(Conn &c, size_t len, u64 now) {
    if (len > 0 && c.line[len - 1] == '\r') --len;
    c.line[len] = '\0';
    if (std::strstr(c.line, "\"ping\"")) {
        start_reply(c, std::string(kPingReply), now);
        if (c.fd >= 0) send_more(c, now);
        return;
    }
    if (len == 0) return finish(c, now);
    if (s_waiting >= kMaxWaiting) {
        start_reply(c, std::string(kBusyReply), now);
        return send_more(c, now);
    }
    c.seq = ++s_next_seq;
    set_state(c, ConnState::Waiting);
    c.deadline_ms = now + static_cast<u64>(kWaitSteps) * s_wait_step_ms.load();
    Handover &h = handover();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.requests.push_back(Request{c.seq, std::string(c.line, len)});
    s_pending.store(static_cast<u32>(h.requests.size()), std::memory_order_release);
}

void read_more(Conn &c, u64 now) {
    while (c.have < kLineMax - 1) {
        const long got = platform_tcp_recv_nonblocking(c.fd, c.line + c.have, kLineMax - 1 - c.have);
        if (got == -2) return;
        if (got <= 0) {
            // Gone (or failed) before its newline: no request, no reply.
            close_conn(c);
            return;
        }
        c.last_ms = now;
        const size_t from = c.have;
        c.have += static_cast<size_t>(got);
        if (const char *nl = static_cast<const char *>(std::memchr(c.line + from, '\n', c.have - from)))
            return take_line(c, static_cast<size_t>(nl - c.line), now);
    }
    take_line(c, kLineMax - 1, now);
}

void drain_more(Conn &c, u64 now) {
    char sink[4096];
    for (;;) {
        const long got = platform_tcp_recv_nonblocking(c.fd, sink, sizeof sink);
        if (got == -2) break;
        c.drained += got > 0 ? static_cast<size_t>(got) : 0;
        if (got <= 0 || c.drained >= kLingerBytes) {
            close_conn(c);
            return;
        }
    }
    if (now >= c.deadline_ms) close_conn(c);
}

// The busy reply for a request the emulation thread did not answer in time. A request still
// queued is withdrawn; one whose handler runs will have its reply dropped.
void give_up_waiting(Conn &c, u64 now) {
    {
        Handover &h = handover();
        std::lock_guard<std::mutex> lock(h.mutex);
        const auto it = std::find_if(h.requests.begin(), h.requests.end(), [&](const Request &r) { return r.seq == c.seq; });
        if (it != h.requests.end()) h.requests.erase(it);
        s_pending.store(static_cast<u32>(h.requests.size()), std::memory_order_release);
    }
    c.seq = 0;
    start_reply(c, std::string(kBusyReply), now);
    send_more(c, now);
}

// Hands ready replies to the connections waiting for them; others are dropped.
void collect_replies(u64 now) {
    std::vector<Reply> ready;
    {
        Handover &h = handover();
        std::lock_guard<std::mutex> lock(h.mutex);
        ready.swap(h.replies);
    }
    for (Reply &r : ready) {
        for (auto &c : s_conns) {
            if (c->fd < 0 || c->state != ConnState::Waiting || c->seq != r.seq) continue;
            c->seq = 0;
            start_reply(*c, std::move(r.text), now);
            if (c->fd >= 0 && c->state == ConnState::Sending) send_more(*c, now);
            break;
        }
    }
}

// Room for one more connection: a draining one goes first, then the one silent longest while
// sending its line. False when every connection is busy with a request.
bool make_room(void) {
    Conn *victim = nullptr;
    for (auto &c : s_conns) {
        if (c->fd < 0) continue;
        if (c->state == ConnState::Draining) {
            if (!victim || victim->state != ConnState::Draining || c->deadline_ms < victim->deadline_ms) victim = c.get();
        } else if (c->state == ConnState::Reading && (!victim || (victim->state == ConnState::Reading && c->last_ms < victim->last_ms))) {
            victim = c.get();
        }
    }
    if (!victim) return false;
    close_conn(*victim);
    return true;
}

size_t open_count(void) {
    size_t n = 0;
    for (auto &c : s_conns) n += c->fd >= 0;
    return n;
}

void accept_all(int listen_fd, u64 now) {
    for (;;) {
        int would_block = 0;
        const int fd = platform_tcp_accept_nonblocking(listen_fd, &would_block);
        if (fd < 0) {
            // Out of descriptors: the connection stays queued, and polling the listener again
            // at once would only spin.
            if (!would_block) s_accept_paused_to = now + kAcceptPauseMs;
            return;
        }
        if (open_count() >= kMaxConnections && !make_room()) {
            platform_tcp_close(fd);
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->last_ms = now;
        c->deadline_ms = now + kClientLineMs;
        // A client usually sends its line with the connect: taking it now spares a round and
        // keeps the connection from being pushed out by a burst of newer ones.
        read_more(*c, now);
        s_conns.push_back(std::move(c));
    }
}

void expire(Conn &c, u64 now) {
    if (c.fd < 0 || now < c.deadline_ms) return;
    switch (c.state) {
    case ConnState::Reading: close_conn(c); break;
    case ConnState::Waiting: give_up_waiting(c, now); break;
    case ConnState::Sending: close_conn(c); break;
    case ConnState::Draining: close_conn(c); break;
    }
}

void sweep_closed(void) {
    s_conns.erase(std::remove_if(s_conns.begin(), s_conns.end(), [](const std::unique_ptr<Conn> &c) { return c->fd < 0; }),
                  s_conns.end());
}

// At most one wait step: the run clock must be read at least that often.
int poll_timeout(u64 now) {
    u64 next = now + s_wait_step_ms.load();
    if (s_accept_paused_to > now && s_accept_paused_to < next) next = s_accept_paused_to;
    for (auto &c : s_conns)
        if (c->fd >= 0 && c->deadline_ms < next) next = c->deadline_ms;
    return next > now ? static_cast<int>(next - now) : 0;
}

// One round: wait for readiness (or the next deadline), then serve what is ready.
void serve_round(int listen_fd) {
    s_poll_items.clear();
    s_poll_items.push_back(PlatformPollItem{s_wake, 1, 0, 0, 0, 0});
    const bool accepting = run_clock() >= s_accept_paused_to;
    s_poll_items.push_back(PlatformPollItem{accepting ? listen_fd : -1, 1, 0, 0, 0, 0});
    for (auto &c : s_conns) {
        const bool rd = c->state == ConnState::Reading || c->state == ConnState::Draining;
        const bool wr = c->state == ConnState::Sending;
        s_poll_items.push_back(PlatformPollItem{rd || wr ? c->fd : -1, static_cast<u8>(rd), static_cast<u8>(wr), 0, 0, 0});
    }
    platform_poll(s_poll_items.data(), s_poll_items.size(), poll_timeout(run_clock()));
    const u64 now = run_clock();
    if (s_poll_items[0].readable) platform_wake_drain(s_wake);
    collect_replies(now);
    // The items were built before any connection was added or closed in this round.
    const size_t polled = s_poll_items.size() - 2;
    for (size_t i = 0; i < polled && i < s_conns.size(); ++i) {
        Conn &c = *s_conns[i];
        const PlatformPollItem &p = s_poll_items[i + 2];
        if (c.fd < 0 || p.fd < 0) continue;
        if (p.failed && c.state != ConnState::Draining) {
            close_conn(c);
            continue;
        }
        if (c.state == ConnState::Reading && p.readable) read_more(c, now);
        else if (c.state == ConnState::Sending && (p.writable || p.failed)) send_more(c, now);
        else if (c.state == ConnState::Draining && (p.readable || p.failed)) drain_more(c, now);
    }
    for (auto &c : s_conns) expire(*c, now);
    sweep_closed();
    if (s_poll_items[1].readable) accept_all(listen_fd, now);
}

// The server stops: replies already made still go out, requests still waiting get the busy
// reply, half-read lines are dropped; then everything is closed.
void flush_and_close(int listen_fd) {
    const u64 stop = platform_mono_ms() + kShutdownFlushMs;
    u64 now = run_clock();
    collect_replies(now);
    for (auto &c : s_conns) {
        if (c->fd < 0) continue;
        if (c->state == ConnState::Reading) close_conn(*c);
        else if (c->state == ConnState::Waiting) give_up_waiting(*c, now);
    }
    sweep_closed();
    while (!s_conns.empty() && platform_mono_ms() < stop) {
        s_poll_items.clear();
        for (auto &c : s_conns)
            s_poll_items.push_back(PlatformPollItem{c->fd, static_cast<u8>(c->state == ConnState::Draining),
                                                    static_cast<u8>(c->state == ConnState::Sending), 0, 0, 0});
        platform_poll(s_poll_items.data(), s_poll_items.size(), 20);
        now = run_clock();
        for (size_t i = 0; i < s_conns.size(); ++i) {
            Conn &c = *s_conns[i];
            if (c.state == ConnState::Sending) send_more(c, now);
            else if (c.state == ConnState::Draining) drain_more(c, now);
            if (c.fd >= 0) expire(c, now);
        }
        sweep_closed();
    }
    for (auto &c : s_conns) close_conn(*c);
    s_conns.clear();
    platform_tcp_close(listen_fd);
}

void io_thread_main(int listen_fd) {
    platform_thread_set_name("psx-dbg-io");
    while (s_io_running.load()) serve_round(listen_fd);
    flush_and_close(listen_fd);
}

// A handler's guest accesses are the debugger's, not the guest's: a lockstep recording does not
// log them, and a replay in progress neither serves them from its log nor compares them with
// it (the handler sees the machine, the replay stays where it was). Every poll site runs its
// handler through here, the fatal stop's serving loop included.
struct HandlerAccesses {
    s32 mode = g_ls_mode, replay = g_ls_replay_active;
    HandlerAccesses() {
        ls_suppress_begin();
        if (mode == 2) {
            g_ls_mode = 0;
            g_ls_replay_active = 0;
        }
    }
    ~HandlerAccesses() {
        if (mode == 2) {
            g_ls_mode = mode;
            g_ls_replay_active = replay;
        }
        ls_suppress_end();
    }
    HandlerAccesses(const HandlerAccesses &) = delete;
    HandlerAccesses &operator=(const HandlerAccesses &) = delete;
};

// "PSX_DEBUG_INITIAL_PAD_TYPE": a whole number below 3 starts the input overrides.
void apply_initial_pad_type() {
    const char *v = platform_env_get("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!v || !*v) return;
    // A 32-bit long, as the debug requests read theirs. A number past its range is refused,
    // neither the small type its low bits would make nor its range's end (INT_MIN is below 3).
    NumRule whole = kNumAuto;
    whole.skip_space = true;
    const NumRead<s32> read = num_read<s32>(v, whole);
    const long type = read.value;
    if (!read.ok() || type >= 3) {
        std::fprintf(stderr, "quillmere: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n",
                     echo_value(v).c_str());
        return;
    }
    s_input_override = 0xFFFF;
    s_input_frames = 0;
    s_axis_override = 1;
    s_axis_st = 0x80808080u;
    s_pad_type_override = static_cast<s32>(type);
    std::printf("quillmere: debug cold-boot pad type=%ld\n", type);
}

void apply_record_frame() {
    const char *v = platform_env_get("PSX_RECORD_FRAME");
    if (!v || !*v) return;
    s_rec_frame = num_saturate<s64>(v, kNumCAuto, 0);
    s_rec_count = 0;
    s_rec_overflow = 0;
}

void apply_read_watch() {
    const char *v = platform_env_get("PSX_READ_WATCH");
    if (!v || !*v) return;
    char text[64];
    std::strncpy(text, v, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    char *comma = std::strchr(text, ',');
    if (!comma) return;
    *comma = '\0';
    // Each bound a 32-bit word: one past 32 bits is the last address, not its low bits.
    const u32 lo = debug_read_word(text, 0);
    const u32 hi = debug_read_word(comma + 1, 0);
    if (hi <= lo) return;
    // The recording buffer comes with the watch (nothing else records into it); without it the
    // watch records nothing.
    debug_server_rec_buf_create();
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    g_ram_read_watch_active = 1;
}

// "PSX_CYC_WATCH": an anchor and optionally "-" and an end (any base); "PSX_CYC_WATCH_N" the
// most hits kept (1 to 1,024, default 16).
void apply_cyc_watch() {
    const char *v = platform_env_get("PSX_CYC_WATCH");
    if (!v || !*v) return;
    // Addresses are 32-bit words and the count a 32-bit long, as the debug requests read them.
    const NumRead<u32> anchor = num_read<u32>(v, kNumCUnsigned);
    const char *end = v + anchor.used;
    u32 stop = 0;
    bool stop_past = false;
    if (*end == '-') stop = debug_read_word(end + 1, 0, &stop_past);
    // An address past 32 bits is not watched as 0xFFFFFFFF: the watch is refused, and said so.
    if (anchor.out_of_range() || stop_past) {
        std::fprintf(stderr, "quillmere: PSX_CYC_WATCH='%s' refused: an address lies outside the 32-bit range\n",
                     echo_value(v).c_str());
        return;
    }
    long n = DEBUG_CYC_WATCH_DEFAULT_HITS;
    if (const char *nv = platform_env_get("PSX_CYC_WATCH_N"); nv && *nv) n = num_saturate<s32>(nv, kNumCAuto, 0);
    const long most = DEBUG_CYC_WATCH_RING;
    n = n < 2 ? 1 : n > most ? most : n;
    debug_server_cyc_watch_reset(anchor.value, stop, static_cast<u32>(n), 1);
    std::printf("quillmere: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor.value, stop,
                s_cyc_watch_max_hits);
}

// "PSX_QX_INTRO_PROBE" (a first character other than "0": a default set, 2 to 5 choosing which)
// and "PSX_PC_PROBE" (a list of PCs) arm the PC probe with a sample limit of 48.
void apply_pc_probe() {
    const char *intro = platform_env_get("PSX_QX_INTRO_PROBE");
    const char *list = platform_env_get("PSX_PC_PROBE");
    const bool use_intro = intro && intro[0] && intro[0] != '0';
    if (!use_intro && !(list && *list)) return;
    pc_probe_clear();
    s_pc_probe_sample_max = 48;
    if (use_intro) {
        const long which = num_saturate<s32>(intro, kNumCDec, 0);
        pc_probe_add_default_set(which >= 2 && which <= 5 ? which : 1);
    }
    if (list && *list) pc_probe_parse_list(list);
    if (s_pc_probe_n == 0) return;
    pc_probe_set_armed(1);
    std::printf("quillmere: pc_probe armed (%d pcs)\n", static_cast<int>(s_pc_probe_n));
    std::fflush(stdout);
}

}  // namespace

extern "C" {

char g_wtrace_env_error[96] = {};
u32 g_wtrace_env_ranges = 0;

int debug_parse_wtrace_boot_ranges(const char *text, u32 *lo, u32 *hi, int max, char *error, size_t error_size) {
    int n = 0;
    const char *p = text;
    auto hex = [&](u32 *out) { return psx_debug_range_number(&p, 16, out) != 0; };
    while (*p) {
        if (n == max) {
            std::snprintf(error, error_size, "more than %d ranges", max);
            return -1;
        }
        u32 a = 0, b = 0;
        if (!hex(&a) || *p != '-' || (++p, !hex(&b)) || (*p != ',' && *p != '\0')) {
            std::snprintf(error, error_size, "range %d: expected hex lo-hi", n + 1);
            return -1;
        }
        if ((b & 0x1FFFFFFFu) <= (a & 0x1FFFFFFFu)) {
            std::snprintf(error, error_size, "range %d: hi must exceed lo (physical)", n + 1);
            return -1;
        }
        lo[n] = a & 0x1FFFFFFFu;
        hi[n] = b & 0x1FFFFFFFu;
        ++n;
        if (*p == ',') ++p;
    }
    return n;
}

int debug_server_init(int port) {
    if (s_started.load()) return s_listen.load() >= 0 ? 1 : 0;
    s_started = true;
    debug_server_arm_hooks();
    if (port > 0) s_port = port;
    apply_initial_pad_type();
    apply_record_frame();
    apply_read_watch();
    apply_pc_probe();
    apply_cyc_watch();
    // Without a listening socket nothing below happens: no threads, no rings.
    platform_tcp_ignore_sigpipe();
    int bound = 0;
    const char *stage = nullptr;
    const int fd = platform_tcp_listen_loopback(s_port == 0 ? 0 : s_port, &bound, &s_listen_err, &stage);
    if (fd < 0) {
        if (stage && std::strcmp(stage, "socket") == 0) std::printf("quillmere: debug server socket() FAILED\n");
        else std::printf("quillmere: debug server bind(%d) FAILED\n", s_port);
        std::fflush(stdout);
        return 0;
    }
    platform_tcp_set_nonblocking(fd);
    s_port = bound;
    s_listen = fd;
    // The event rings are recorded from here on, for the commands that read them.
    psx_debug_rings_enable(1);
    std::printf("quillmere: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);
    debug_phase_sampler_start();
    // Without its wake-up the server listens but serves nothing: clients wait in the backlog.
    s_wake = platform_wake_create();
    if (s_wake >= 0) {
        s_io_running = true;
        if (!platform_thread_start_named(s_io.t, "debug server I/O", [fd] { io_thread_main(fd); }))
            s_io_running = false;
    }
    debug_server_function_rings_create();
    debug_server_frame_history_create();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    debug_server_fn_filter_from_env();
    // PGXP's store records name the last store PC and the host frame (its low 32 bits: the
    // host is little-endian, so they sit at the counter's own address).
    pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<const u32 *>(&s_frame_count));
    if (const char *v = platform_env_get("PSX_WTRACE_BOOT_RANGES"); v && *v) {
        u32 lo[8], hi[8];
        const int n = debug_parse_wtrace_boot_ranges(v, lo, hi, 8, g_wtrace_env_error, sizeof g_wtrace_env_error);
        if (n < 0) {
            std::printf("quillmere: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n",
                        echo_value(g_wtrace_env_error).c_str());
            std::fflush(stdout);
        } else {
            g_wtrace_env_ranges = static_cast<u32>(n);
        }
    }
    debug_watch_tables_init(g_wtrace_env_ranges);
    return 1;
}

int debug_server_start_from_env(void) {
    const char *v = platform_env_get("PSX_DEBUG_SERVER");
    if (!v || !*v || std::strcmp(v, "0") == 0) return 0;
    if (std::strcmp(v, "any") == 0) {
        s_port = 0;
        return debug_server_init(0);
    }
    NumRule whole = kNumDec;
    whole.skip_space = true;
    const NumRead<int> port = num_read<int>(v, whole, 1, 65535);
    if (!port.ok()) {
        std::fprintf(stderr, "quillmere: invalid PSX_DEBUG_SERVER='%s' (expected 0, a port 1-65535 or any)\n",
                     echo_value(v).c_str());
        return 0;
    }
    return debug_server_init(port.value);
}

void debug_server_poll(void) {
    // Nothing pending costs one load; the lock is only tried when a request waits.
    if (s_pending.load(std::memory_order_acquire) == 0 || debug_reply_in_command()) return;
    Handover &h = handover();
    Request req;
    {
        std::unique_lock<std::mutex> lock(h.mutex, std::try_to_lock);
        if (!lock.owns_lock() || h.requests.empty()) return;
        req = std::move(h.requests.front());
        h.requests.pop_front();
        s_pending.store(static_cast<u32>(h.requests.size()), std::memory_order_release);
        h.running_seq = req.seq;
    }
    s_running_id = debug_request_id(req.line.c_str());
    s_running_thread = std::this_thread::get_id();
    debug_reply_begin();
    {
        HandlerAccesses own;
        debug_run_line(req.line.c_str());
    }
    debug_reply_end();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        // Zero when a shutdown inside the handler (quit) has already handed the reply over.
        if (h.running_seq == req.seq) {
            Reply r{req.seq, std::string()};
            r.text.swap(h.spare_reply);
            debug_reply_take(r.text);
            hand_over(h, std::move(r));
            h.running_seq = 0;
        }
    }
    platform_wake_signal(s_wake);
}

void debug_server_postmortem_poll(void) {
    if (debug_reply_in_command() && s_running_thread == std::this_thread::get_id()) {
        // The halt came from inside the running command (a write into a device register, a
        // state load): its handler never returns to the poll that ran it. The command is
        // answered here, with the halt in place of whatever part of its own reply it had
        // written, and the next rounds serve every later request. The handler's frames stay
        // where they stopped (the halt never returns), its lockstep bracket with them.
        std::string cut;
        debug_reply_take(cut);
        char text[400];
        std::snprintf(text, sizeof text, "fatal halt: %s", g_psx_fatal_reason ? g_psx_fatal_reason : "(fatal)");
        send_error(s_running_id, text);
        debug_reply_end();
        Handover &h = handover();
        {
            std::lock_guard<std::mutex> lock(h.mutex);
            if (h.running_seq != 0) {
                Reply r{h.running_seq, std::string()};
                debug_reply_take(r.text);
                hand_over(h, std::move(r));
                h.running_seq = 0;
            }
        }
        platform_wake_signal(s_wake);
    }
    debug_server_poll();
}

void debug_server_shutdown(void) {
    if (!s_started.load()) return;
    debug_phase_sampler_stop();
    const bool was_running = s_io_running.exchange(false);
    const int fd = s_listen.exchange(-1);
    Handover &h = handover();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        // quit's own reply is complete: let its client have it before the thread ends.
        if (debug_reply_in_command() && h.running_seq != 0) {
            Reply r{h.running_seq, std::string()};
            debug_reply_take(r.text);
            hand_over(h, std::move(r));
            h.running_seq = 0;
        }
    }
    if (!was_running) {
        platform_tcp_close(fd);
        return;
    }
    platform_wake_signal(s_wake);
    if (s_io.t.joinable() && s_io.t.get_id() != std::this_thread::get_id()) s_io.t.join();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.requests.clear();
    s_pending.store(0, std::memory_order_release);
}

void debug_server_get_status(int *listening, int *port, int *last_error) {
    if (listening) *listening = s_listen.load() >= 0 ? 1 : 0;
    if (port) *port = s_port;
    if (last_error) *last_error = s_listen_err;
}

u64 debug_server_get_tcp_stall_ms(void) { return s_stall_ms.load(std::memory_order_relaxed); }
u32 debug_server_get_tcp_drops(void) { return 0; }
int debug_server_is_connected(void) { return 0; }

void debug_server_count_host_frame(void) { psx_count_host_frame(); }

void debug_server_set_wait_step_ms(u32 ms) { s_wait_step_ms = ms ? ms : 1000; }
void debug_server_set_shutdown(void (*fn)(void)) { s_shutdown_fn = fn; }
void debug_server_run_registered_shutdown(void) {
    if (s_shutdown_fn) s_shutdown_fn();
    else debug_server_shutdown();
}

}  // extern "C"
