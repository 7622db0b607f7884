// The debug server's transport: one I/O thread accepts one connection at a time on
// 127.0.0.1, reads one request line, answers "ping" itself and hands everything else to the
// emulation thread, which runs it at its next safe point (debug_server_poll) and hands the
// reply back. Each request carries a sequence number: a reply is sent only to the client whose
// request produced it, so a late reply after a busy answer is dropped instead of reaching the
// next client. Every wait is bounded: 5 s for a client's line, 30 steps for the emulation
// thread, 2 s per chunk and 15 s per reply.
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/dispatch/fntrace.h"
#include "core/util/debug_rings.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_server_start.h"
#include "diag/debug_watch_state.h"
#include "diag/launch_services.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace {

constexpr size_t kLineMax = 8192;
constexpr u32 kWaitSteps = 30;
constexpr u64 kClientReadMs = 5000;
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
std::mutex s_io_mutex;
std::condition_variable s_req_cv, s_resp_cv;
int s_io_state = 0;  // 0 idle, 1 request pending, 2 reply ready
char s_io_req[kLineMax];
u64 s_req_seq = 0;    // sequence of the pending request
u64 s_taken_seq = 0;  // sequence of the request the emulation thread took last
u64 s_ready_seq = 0;  // sequence whose reply is ready
std::string s_ready_reply;
std::atomic<u64> s_stall_ms{0};
std::atomic<u32> s_wait_step_ms{1000};
void (*s_shutdown_fn)(void) = nullptr;

void finish(int fd) { platform_tcp_finish(fd, 64 * 1024, 100); }

void send_reply(int fd, const char *data, size_t n) {
    if (n == 0) return;
    u64 ms = 0;
    platform_tcp_send_all(fd, data, n, 2000, 15000, &ms);
    s_stall_ms += ms;
}

// Reads one line: up to the first newline (one "\r" before it dropped), or the first 8,191
// bytes. False when the client closed, failed or sent nothing whole within the deadline.
bool read_line(int fd, char *line) {
    const u64 deadline = platform_mono_ms() + kClientReadMs;
    size_t have = 0;
    line[0] = '\0';
    while (have < kLineMax - 1) {
        const long got = platform_tcp_recv_until(fd, line + have, kLineMax - 1 - have, deadline);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
        line[have] = '\0';
        if (char *nl = static_cast<char *>(std::memchr(line, '\n', have))) {
            *nl = '\0';
            have = static_cast<size_t>(nl - line);
            break;
        }
    }
    if (have > 0 && line[have - 1] == '\r') line[--have] = '\0';
    return true;
}

void serve(int fd) {
    char line[kLineMax];
    if (!read_line(fd, line)) {
        finish(fd);
        return;
    }
    if (std::strstr(line, "\"ping\"")) {
        send_reply(fd, kPingReply, std::strlen(kPingReply));
        finish(fd);
        return;
    }
    std::unique_lock<std::mutex> lock(s_io_mutex);
    std::strncpy(s_io_req, line, kLineMax - 1);
    s_io_req[kLineMax - 1] = '\0';
    const u64 seq = ++s_req_seq;
    s_io_state = 1;
    s_req_cv.notify_all();
    const auto ready = [&] { return s_io_state == 2 && s_ready_seq == seq; };
    u32 timeouts = 0;
    while (!ready() && s_io_running && timeouts < kWaitSteps) {
        if (s_resp_cv.wait_for(lock, std::chrono::milliseconds(s_wait_step_ms.load())) == std::cv_status::timeout)
            ++timeouts;
    }
    if (ready()) {
        // The reply goes out before the lock is let go: the next request waits for it. Its
        // buffer is kept (cleared) and swapped back into the next command's reply, so large
        // replies do not fault in fresh pages every time.
        send_reply(fd, s_ready_reply.data(), s_ready_reply.size());
        s_ready_reply.clear();
        s_io_state = 0;
    } else {
        send_reply(fd, kBusyReply, std::strlen(kBusyReply));
    }
    lock.unlock();
    finish(fd);
}

void io_thread_main() {
    platform_thread_set_name("psx-dbg-io");
    while (s_io_running) {
        int err = 0;
        const int fd = platform_tcp_accept(s_listen.load(), &err);
        if (fd < 0) {
            if (!s_io_running) break;
            platform_sleep_ms(5);
            continue;
        }
        serve(fd);
    }
}

// "PSX_DEBUG_INITIAL_PAD_TYPE": a whole number below 3 starts the input overrides.
void apply_initial_pad_type() {
    const char *v = platform_env_get("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!v || !*v) return;
    char *end = nullptr;
    const long type = std::strtol(v, &end, 0);
    if (end == v || *end != '\0' || type >= 3 || type < 0) {
        std::fprintf(stderr, "quillmere: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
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
    s_rec_frame = static_cast<s64>(std::strtoll(v, nullptr, 0));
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
    const u32 lo = static_cast<u32>(std::strtoul(text, nullptr, 0));
    const u32 hi = static_cast<u32>(std::strtoul(comma + 1, nullptr, 0));
    if (hi <= lo) return;
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    g_ram_read_watch_active = 1;
}

// "PSX_CYC_WATCH": an anchor and optionally "-" and an end (any base); "PSX_CYC_WATCH_N" the
// most hits kept (1 to 1,024, default 16).
void apply_cyc_watch() {
    const char *v = platform_env_get("PSX_CYC_WATCH");
    if (!v || !*v) return;
    char *end = nullptr;
    const u32 anchor = static_cast<u32>(std::strtoul(v, &end, 0));
    u32 stop = 0;
    if (end && *end == '-') stop = static_cast<u32>(std::strtoul(end + 1, nullptr, 0));
    long n = 16;
    if (const char *nv = platform_env_get("PSX_CYC_WATCH_N"); nv && *nv) n = std::strtol(nv, nullptr, 0);
    const long most = DEBUG_CYC_WATCH_RING;
    n = n < 2 ? 1 : n > most ? most : n;
    debug_server_cyc_watch_reset(anchor, stop, static_cast<u32>(n), 1);
    std::printf("quillmere: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, stop, s_cyc_watch_max_hits);
}

}  // namespace

extern "C" {

char g_wtrace_env_error[96] = {};
u32 g_wtrace_env_ranges = 0;

int debug_parse_wtrace_boot_ranges(const char *text, u32 *lo, u32 *hi, int max, char *error, size_t error_size) {
    int n = 0;
    const char *p = text;
    auto blanks = [&] {
        while (*p == ' ' || *p == '\t') ++p;
    };
    auto hex = [&](u32 *out) {
        blanks();
        char *end = nullptr;
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
        *out = static_cast<u32>(std::strtoul(p, &end, 16));
        p = end;
        blanks();
        return true;
    };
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
    if (port > 0) s_port = port;
    apply_initial_pad_type();
    apply_record_frame();
    apply_read_watch();
    apply_cyc_watch();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    debug_server_fn_filter_from_env();
    if (const char *v = platform_env_get("PSX_WTRACE_BOOT_RANGES"); v && *v) {
        u32 lo[8], hi[8];
        const int n = debug_parse_wtrace_boot_ranges(v, lo, hi, 8, g_wtrace_env_error, sizeof g_wtrace_env_error);
        if (n < 0) {
            std::printf("quillmere: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n",
                        g_wtrace_env_error);
            std::fflush(stdout);
        } else {
            g_wtrace_env_ranges = static_cast<u32>(n);
        }
    }
    debug_server_function_rings_create();
    debug_server_frame_history_create();
    debug_phase_sampler_start();
    debug_watch_tables_init(g_wtrace_env_ranges);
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
    s_port = bound;
    s_listen = fd;
    // The event rings are recorded from here on, for the commands that read them.
    psx_debug_rings_enable(1);
    std::printf("quillmere: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);
    s_io_running = true;
    if (!platform_thread_start(s_io.t, io_thread_main)) s_io_running = false;
    return 1;
}

int debug_server_start_from_env(void) {
    const char *v = platform_env_get("PSX_DEBUG_SERVER");
    if (!v || !*v || std::strcmp(v, "0") == 0) return 0;
    if (std::strcmp(v, "any") == 0) {
        s_port = 0;
        return debug_server_init(0);
    }
    char *end = nullptr;
    const long port = std::strtol(v, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) {
        std::fprintf(stderr, "quillmere: invalid PSX_DEBUG_SERVER='%s' (expected 0, a port 1-65535 or any)\n", v);
        return 0;
    }
    return debug_server_init(static_cast<int>(port));
}

void debug_server_poll(void) {
    if (!s_started.load(std::memory_order_relaxed) || debug_reply_in_command()) return;
    char line[kLineMax];
    u64 seq = 0;
    {
        // The I/O thread holds the lock while it sends a reply; no request can be pending then,
        // and the emulation thread never waits on the network.
        std::unique_lock<std::mutex> lock(s_io_mutex, std::try_to_lock);
        if (!lock.owns_lock() || s_io_state != 1 || s_req_seq == s_taken_seq) return;
        std::memcpy(line, s_io_req, kLineMax);
        seq = s_taken_seq = s_req_seq;
    }
    debug_reply_begin();
    debug_run_line(line);
    debug_reply_end();
    std::lock_guard<std::mutex> lock(s_io_mutex);
    // A reply whose client has gone (busy answer) or been replaced is dropped here.
    if (s_io_state == 1 && s_req_seq == seq) {
        debug_reply_take(s_ready_reply);
        s_ready_seq = seq;
        s_io_state = 2;
        s_resp_cv.notify_all();
    }
}

void debug_server_shutdown(void) {
    if (!s_started.load()) return;
    debug_phase_sampler_stop();
    s_io_running = false;
    const int fd = s_listen.exchange(-1);
    platform_tcp_close_listener(fd);
    if (s_io.t.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s_io_mutex);
            // quit's own reply is complete: let the waiting client have it.
            if (debug_reply_in_command() && s_io_state == 1 && s_taken_seq == s_req_seq) {
                debug_reply_take(s_ready_reply);
                s_ready_seq = s_req_seq;
                s_io_state = 2;
            }
            s_resp_cv.notify_all();
        }
        if (s_io.t.get_id() != std::this_thread::get_id()) s_io.t.join();
    }
}

void debug_server_get_status(int *listening, int *port, int *last_error) {
    if (listening) *listening = s_listen.load() >= 0 ? 1 : 0;
    if (port) *port = s_port;
    if (last_error) *last_error = s_listen_err;
}

u64 debug_server_get_tcp_stall_ms(void) { return s_stall_ms.load(std::memory_order_relaxed); }
u32 debug_server_get_tcp_drops(void) { return 0; }
int debug_server_is_connected(void) { return 0; }

void debug_server_count_host_frame(void) { ++s_frame_count; }

void debug_server_set_wait_step_ms(u32 ms) { s_wait_step_ms = ms ? ms : 1000; }
void debug_server_set_shutdown(void (*fn)(void)) { s_shutdown_fn = fn; }
void debug_server_run_registered_shutdown(void) {
    if (s_shutdown_fn) s_shutdown_fn();
    else debug_server_shutdown();
}

}  // extern "C"
