// The transport with the server in a child process whose main thread polls as the emulation
// thread does: a held handler against the busy reply, a crowd of requests behind a held
// handler against ping, and quit with a registered shutdown.
// The frame handler is wrapped (--wrap=handle_frame) so a test can hold it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_failure.h"
#include "core/bus/bus.h"
#include "core/check/lockstep.h"
#include "debug_client.h"
#include "devices/sio/sio.h"
#include "diag/debug_server.h"
#include "diag/debug_server_start.h"
#include "diag/diag_test_seams.h"
#include "diag/launch_services.h"
#include "guest_harness/guest_harness.h"
#include "json_reader.h"
#include "platform/clock.h"
#include "support.h"

namespace fs = std::filesystem;
using qmtest::Json;

extern "C" {
void __real_handle_frame(int id, const char *line);
// Request id 1 holds the handler for 4 s; id 5 for 400 steps of 1 ms, which a stop of the
// process interrupts and the rest of which run after it.
void __wrap_handle_frame(int id, const char *line) {
    if (id == 1) platform_sleep_ms(4000);
    if (id == 5)
        for (int i = 0; i < 400; ++i) platform_sleep_ms(1);
    __real_handle_frame(id, line);
}
}

namespace {

// Forks a child in dir that starts the server (extra set-up first) and polls every 1 ms; the
// port comes back through a pipe.
struct PollingChild {
    pid_t pid = -1;
    int port = 0;
};

PollingChild start_polling_child(const fs::path &dir, void (*setup)()) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (chdir(dir.c_str()) != 0) _exit(120);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        if (setup) setup();
        setenv("PSX_DEBUG_SERVER", "any", 1);
        debug_server_start_from_env();
        int listening = 0, port = 0, err = 0;
        debug_server_get_status(&listening, &port, &err);
        if (write(fds[1], &port, sizeof port) != sizeof port) _exit(121);
        close(fds[1]);
        for (;;) {
            ++s_frame_count;
            debug_server_poll();
            platform_sleep_ms(1);
        }
    }
    close(fds[1]);
    PollingChild c;
    c.pid = pid;
    if (read(fds[0], &c.port, sizeof c.port) != sizeof c.port) c.port = 0;
    close(fds[0]);
    return c;
}

// One request from a client thread, answered while this thread calls poll_once every 1 ms.
std::string request_while(int port, const std::string &line, const std::function<void()> &poll_once) {
    std::string text;
    std::atomic<bool> done{false};
    std::thread client([&] {
        text = qmtest::debug_request(port, line, 10000).text;
        done = true;
    });
    while (!done) {
        poll_once();
        platform_sleep_ms(1);
    }
    client.join();
    return text;
}

int wait_status(pid_t pid, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DebugTransport, BusyReplyThenEachClientGetsItsOwnReply) {
    qmtest::TempDir dir;
    const PollingChild c = start_polling_child(dir.path(), [] { debug_server_set_wait_step_ms(100); });
    ASSERT_GT(c.port, 0);
    // Id 1's handler is held 4 s; the I/O thread gives up after 30 steps of 100 ms.
    const qmtest::DebugReply first = qmtest::debug_request(c.port, "{\"id\":1,\"cmd\":\"frame\"}\n");
    EXPECT_EQ(first.text, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    // The next client arrives while the held handler still runs: it must get its own reply,
    // never the late one of id 1.
    for (int id = 2; id <= 3; ++id) {
        const qmtest::DebugReply r = qmtest::debug_request(c.port, "{\"id\":" + std::to_string(id) + ",\"cmd\":\"frame\"}\n");
        Json j;
        ASSERT_TRUE(qmtest::json_parse(r.text, &j)) << r.text;
        EXPECT_EQ(j["id"].text, std::to_string(id)) << r.text;
        EXPECT_TRUE(r.closed);
    }
    kill(c.pid, SIGKILL);
    wait_status(c.pid, 5000);
}

// A request in flight while the whole process is stopped (SIGSTOP, a debugger, Ctrl+Z) for
// longer than the 30 wait steps gets its own reply once the process runs again: the stop is not
// time in which the emulation could have answered.
TEST(DebugTransport, AStopOfTheProcessIsNotCountedAsWaiting) {
    qmtest::TempDir dir;
    const PollingChild c = start_polling_child(dir.path(), [] { debug_server_set_wait_step_ms(50); });
    ASSERT_GT(c.port, 0);
    std::string text;
    std::thread client([&] { text = qmtest::debug_request(c.port, "{\"id\":5,\"cmd\":\"frame\"}\n", 20000).text; });
    // Inside id 5's handler, stopped for 2 s against a budget of 30 steps of 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kill(c.pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    kill(c.pid, SIGCONT);
    client.join();
    Json j;
    ASSERT_TRUE(qmtest::json_parse(text, &j)) << text;
    EXPECT_EQ(j["id"].text, "5") << text;
    EXPECT_TRUE(j["ok"].b) << text;
    kill(c.pid, SIGKILL);
    wait_status(c.pid, 5000);
}

TEST(DebugTransport, PingAnsweredWhileRequestsCrowdAFrozenEmulationThread) {
    qmtest::TempDir dir;
    const PollingChild c = start_polling_child(dir.path(), [] { debug_server_set_wait_step_ms(100); });
    ASSERT_GT(c.port, 0);
    // Id 1's handler holds the emulation thread 4 s; 70 more requests pile up behind it.
    std::thread held([&] { qmtest::debug_request(c.port, "{\"id\":1,\"cmd\":\"frame\"}\n", 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<int> crowd;
    for (int i = 0; i < 70; ++i) {
        const int fd = qmtest::debug_connect(c.port);
        ASSERT_GE(fd, 0);
        const std::string line = "{\"id\":" + std::to_string(100 + i) + ",\"cmd\":\"frame\"}\n";
        ASSERT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
        crowd.push_back(fd);
    }
    const qmtest::DebugReply ping = qmtest::debug_request(c.port, "{\"cmd\":\"ping\"}\n", 2000);
    EXPECT_EQ(ping.text, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // Those beyond the 64 that may wait got the busy reply at once (the others wait 3 s).
    int early = 0;
    for (const int fd : crowd) {
        pollfd p{fd, POLLIN, 0};
        early += poll(&p, 1, 0) == 1;
    }
    EXPECT_GE(early, 7);
    // Every request ends in its own reply or the busy one.
    int busy = 0, own = 0;
    for (size_t i = 0; i < crowd.size(); ++i) {
        const qmtest::DebugReply r = qmtest::debug_read_all(crowd[i], 10000);
        close(crowd[i]);
        EXPECT_TRUE(r.closed) << i;
        if (r.text == "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n") ++busy;
        else if (r.text.find("\"id\":" + std::to_string(100 + i) + ",") != std::string::npos) ++own;
    }
    EXPECT_EQ(busy + own, 70);
    held.join();
    kill(c.pid, SIGKILL);
    wait_status(c.pid, 5000);
}

TEST(DebugTransport, QuitRunsTheRegisteredShutdownAndEndsWithStatus0) {
    qmtest::TempDir dir;
    const PollingChild c = start_polling_child(dir.path(), [] {
        psx_crash_trace_install_handlers();
        debug_server_set_shutdown([] {
            std::ofstream("shutdown_ran") << "yes";
            debug_server_shutdown();
        });
    });
    ASSERT_GT(c.port, 0);
    const qmtest::DebugReply r = qmtest::debug_request(c.port, "{\"id\":12,\"cmd\":\"quit\"}\n");
    EXPECT_EQ(r.text, "{\"id\":12,\"ok\":true}\n");
    EXPECT_EQ(wait_status(c.pid, 10000), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "shutdown_ran"));
    Json report;
    ASSERT_TRUE(qmtest::json_read_file((dir.path() / "psx_last_run_report.json").string(), &report));
    EXPECT_EQ(report["reason"].text, "atexit");
    EXPECT_EQ(report["exit_origin"].text, "tcp_quit");
}

// A handler's guest reads, served at an SIO register access as the running machine serves
// them, are the debugger's: a shadow-check recording does not log them, and a replay neither
// serves them from its log nor counts them against it.
TEST(DebugTransport, HandlerReadsStayOutOfTheLockstepLog) {
    const qmtest::ChildResult r = qmtest::run_in_child({{"PSX_DEBUG_SERVER", "any"}}, [] {
        guest_harness::Machine m;
        m.boot();
        if (!debug_server_start_from_env()) return 1;
        int listening = 0, port = 0;
        debug_server_get_status(&listening, &port, nullptr);
        u8 *ram = memory_get_ram_ptr();
        ram[0x100] = 0x11;
        ram[0x200] = 0x22;
        // One request; the SIO polls the server on every 1,024th register access.
        const auto serve = [port](const std::string &line) {
            return request_while(port, line, [] {
                for (int i = 0; i < 1024; ++i) sio_read(0x1F801044u);
            });
        };
        const std::string words = R"({"id":1,"cmd":"mem_words","addr":"80000200","count":4})" "\n";

        if (ls_shadow_record_begin() != 1) return 2;
        psx_read_word(0x80000100u);  // the guest's own read
        const std::string recorded_reply = serve(words);
        u32 count = 0;
        int saw_exception = 0;
        const int recorded = ls_shadow_record_end(&count, &saw_exception);
        std::printf("recorded %d, %u entries: %s", recorded, count, recorded_reply.c_str());
        if (recorded != 1 || count != 1) return 3;

        if (ls_shadow_replay_begin() != 1) return 4;
        const std::string replayed_reply = serve(words);
        std::printf("during the replay: %s", replayed_reply.c_str());
        if (replayed_reply.find(R"("words":["0x00000022",)") == std::string::npos) return 5;
        const u32 guest = psx_read_word(0x80000100u);
        u32 position = 0, kind = 0, pc = 0, addr = 0, expected = 0, actual = 0;
        const int matched = ls_shadow_replay_end(&position, &kind, &pc, &addr, &expected, &actual);
        std::printf("replay %d at %u, kind %u, addr 0x%08X\n", matched, position, kind, addr);
        return matched == 1 && guest == 0x11u && position == 1 ? 0 : 6;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A client that stops reading: its reply is given up 2 s after its last progress, and the time
// spent on it counts in the TCP stall total that the heartbeat and the freeze dumps publish.
TEST(DebugTransport, AReplyGivenUpCountsInTheStallTotal) {
    const qmtest::ChildResult r = qmtest::run_in_child({{"PSX_DEBUG_SERVER", "any"}}, [] {
        guest_harness::Machine m;
        m.boot();
        if (!debug_server_start_from_env()) return 1;
        int port = 0;
        debug_server_get_status(nullptr, &port, nullptr);
        // A receive window of a few KiB that is never read: 4 MiB of reply cannot go out.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int window = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return 2;
        const std::string line = R"({"id":1,"cmd":"read_ram","addr":"80000000","len":2097152})" "\n";
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return 3;
        const u64 until = platform_mono_ms() + 8000;
        while (debug_server_get_tcp_stall_ms() == 0 && platform_mono_ms() < until) {
            debug_server_poll();
            platform_sleep_ms(1);
        }
        const u64 stall = debug_server_get_tcp_stall_ms();
        std::printf("stall %llu ms\n", static_cast<unsigned long long>(stall));
        close(fd);
        return stall >= 2000 ? 0 : 4;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The emulation thread out of memory while it hands a reply over: the request gets the busy
// reply, as one the emulation thread did not answer, and the next one is served (before,
// std::bad_alloc left the poll and ended the program).
TEST(DebugTransport, AReplyWithoutMemoryToHandItOverIsTheBusyReply) {
    const qmtest::ChildResult r = qmtest::run_in_child({{"PSX_DEBUG_SERVER", "any"}}, [] {
        debug_server_set_wait_step_ms(50);
        if (!debug_server_start_from_env()) return 1;
        int port = 0;
        debug_server_get_status(nullptr, &port, nullptr);
        const auto serve = [port](const std::string &line, bool starved) {
            return request_while(port, line, [starved] {
                qmtest::alloc_fail_all(starved);
                debug_server_poll();
                qmtest::alloc_fail_all(false);
            });
        };
        const std::string starved = serve("{\"id\":5,\"cmd\":\"frame\"}\n", true);
        const std::string fed = serve("{\"id\":6,\"cmd\":\"frame\"}\n", false);
        std::printf("starved: %s fed: %s", starved.c_str(), fed.c_str());
        return starved == "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n" && fed.find("{\"id\":6,\"ok\":true,") == 0
                   ? 0
                   : 2;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
