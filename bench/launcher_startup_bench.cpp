// Start-up to the first guest instruction: the built program started headless on the stand-in
// disc beside it (game.toml, bundled QuillBIOS), timed from the spawn until it prints the line
// that comes right before psx_scheduler_run; the child is then ended.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/process.h"

namespace {

struct Started {};

std::filesystem::path program() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return std::filesystem::path(buf).parent_path().parent_path() / "quillmere";
}

void BM_LauncherStartupToFirstInstruction(benchmark::State &state) {
    const std::filesystem::path exe = program();
    if (!std::filesystem::exists(exe)) {
        state.SkipWithError("build/quillmere is not built");
        return;
    }
    for (auto _ : state) {
        std::string text;
        SpawnRequest req;
        req.argv = {exe.string(), "--headless"};
        req.working_dir = std::filesystem::temp_directory_path().string();
        req.timeout_ms = 30000;
        req.nice = 0;
        req.on_output = [&](std::string_view chunk) {
            text.append(chunk);
            if (text.find("quillmere runtime: executing from PC=") != std::string::npos) throw Started{};
        };
        const auto t0 = std::chrono::steady_clock::now();
        bool started = false;
        try {
            platform_spawn(req);
        } catch (const Started &) {
            started = true;
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (!started) {
            state.SkipWithError("the program did not reach the guest");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_LauncherStartupToFirstInstruction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
