// Publishing a card file after a guest sector write: temporary file, write, fsync, rename.
// A one-block save makes 64 of these on the emulation thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "devices/sio/memcard.h"

namespace {

void BM_MemcardFlush(benchmark::State &state) {
    char tmpl[] = "/tmp/qm_memcard_bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const MemcardSlotPaths paths = {nullptr, 1, nullptr, 0};
    memcard_init_slots(tmpl, &paths);
    u8 sector[128] = {};
    u32 n = 0;
    for (auto _ : state) {
        sector[0] = static_cast<u8>(++n);
        memcard_write_sector(0, 64 + n % 64, sector);
        if (memcard_flush(0) != 0) state.SkipWithError("flush failed");
    }
    memcard_init_slots(nullptr, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(BM_MemcardFlush)->Unit(benchmark::kMicrosecond);

}  // namespace
