// The debug server's round trips over loopback against the same handlers called in process:
// "ping" (answered by the I/O thread alone), `frame` (alone and from 1, 8 and 64 clients at
// once) and a read_ram of the whole 2 MiB of RAM (4 MiB of hex), with an emulation thread
// polling as the interrupt check does.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "debug_client.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_server_start.h"
#include "guest_harness/guest_harness.h"

namespace {

struct Served {
    guest_harness::Machine machine;
    int port = 0;
    std::thread emu;
    Served() {
        machine.boot();
        debug_server_set_cpu(&machine.cpu);
        setenv("PSX_DEBUG_SERVER", "any", 1);
        debug_server_start_from_env();
        debug_server_get_status(nullptr, &port, nullptr);
        emu = std::thread([] {
            for (;;) {
                debug_server_poll();
                std::this_thread::yield();
            }
        });
        emu.detach();
    }
};

Served &served() {
    static Served s;
    return s;
}

constexpr const char *kRamLine = "{\"id\":1,\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":2097152}";

// One request over loopback, the reply read into a buffer kept across calls (so the figure is
// the server's, not the client's page faults; one buffer per client thread, left unfilled so
// that a thread touches only the pages its replies reach). Returns the reply's length.
size_t request(int port, const std::string &line) {
    constexpr size_t kBuf = 8u << 20;
    thread_local std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kBuf);
    const int fd = qmtest::debug_connect(port);
    if (fd < 0) return 0;
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    size_t have = 0;
    for (;;) {
        const ssize_t n = recv(fd, buf.get() + have, kBuf - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    close(fd);
    return have;
}

void run_in_process(const char *line) {
    debug_reply_begin();
    debug_run_line(line);
    debug_reply_end();
    benchmark::DoNotOptimize(debug_reply_text().data());
}

void BM_DebugPingOverTcp(benchmark::State &state) {
    const int port = served().port;
    for (auto _ : state) benchmark::DoNotOptimize(request(port, "{\"cmd\":\"ping\"}\n"));
}
BENCHMARK(BM_DebugPingOverTcp)->UseRealTime();

void BM_DebugFrameOverTcp(benchmark::State &state) {
    const int port = served().port;
    for (auto _ : state) benchmark::DoNotOptimize(request(port, "{\"id\":1,\"cmd\":\"frame\"}\n"));
}
BENCHMARK(BM_DebugFrameOverTcp)->UseRealTime();

// `frame` from several clients at once, each with one request in flight: requests per second
// over all of them.
void BM_DebugFrameOverTcpClients(benchmark::State &state) {
    const int port = served().port;
    for (auto _ : state) benchmark::DoNotOptimize(request(port, "{\"id\":1,\"cmd\":\"frame\"}\n"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DebugFrameOverTcpClients)->UseRealTime()->Threads(1)->Threads(8)->Threads(64);

void BM_DebugFrameInProcess(benchmark::State &state) {
    served();
    for (auto _ : state) run_in_process("{\"id\":1,\"cmd\":\"frame\"}");
}
BENCHMARK(BM_DebugFrameInProcess)->UseRealTime();

void BM_DebugReadRam2MiBOverTcp(benchmark::State &state) {
    const int port = served().port;
    const std::string line = std::string(kRamLine) + "\n";
    for (auto _ : state) benchmark::DoNotOptimize(request(port, line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2097152);
}
BENCHMARK(BM_DebugReadRam2MiBOverTcp)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DebugReadRam2MiBInProcess(benchmark::State &state) {
    served();
    for (auto _ : state) run_in_process(kRamLine);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2097152);
}
BENCHMARK(BM_DebugReadRam2MiBInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
