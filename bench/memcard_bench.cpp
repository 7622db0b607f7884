// Publishing a card file: temporary file, write, fsync, rename. A one-block save writes 64
// sectors; BM_MemcardOneBlockSave drives them through the card protocol byte by byte, three
// sectors per frame as a BIOS paced by the serial port does, and writes the card file (arg):
//  0: after every sector, rewritten in place (open, write the whole image, close; no sync);
//  1: after every sector, published whole (temporary file, fsync, rename);
//  3: once per frame, published whole (what the runtime does at each vertical blank).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "devices/sio/sio_internal.h"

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

void BM_MemcardOneBlockSave(benchmark::State &state) {
    char tmpl[] = "qm_memcard_bench.XXXXXX";  // beside the benchmark: a disk, not a RAM folder
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    sio_init();
    const MemcardSlotPaths paths = {nullptr, 1, nullptr, 0};
    memcard_init_slots(tmpl, &paths);
    const int mode = static_cast<int>(state.range(0));
    const std::string card = std::string(tmpl) + "/card1.mcd";
    static u8 image[MEMCARD_BYTES];
    u8 data[128] = {};
    u32 n = 0;
    for (auto _ : state) {
        for (u32 s = 0; s < 64; ++s) {
            data[0] = static_cast<u8>(++n);
            const u8 msb = 0, lsb = static_cast<u8>(64 + s);
            u8 sum = msb ^ lsb;
            for (u8 b : data) sum ^= b;
            const u8 head[6] = {0x81, 0x57, 0x00, 0x00, msb, lsb};
            for (u8 b : head) mc_process_byte(b);
            for (u8 b : data) mc_process_byte(b);
            for (u8 b : {sum, u8{0}, u8{0}, u8{0}}) mc_process_byte(b);
            if (mode == 0) {
                memcard_export_raw(0, image);
                FILE *f = std::fopen(card.c_str(), "wb");
                if (!f || std::fwrite(image, 1, sizeof image, f) != sizeof image) state.SkipWithError("write failed");
                if (f) std::fclose(f);
            } else if (mode == 1 || s % 3 == 2) {
                memcard_flush_all();
            }
        }
        if (mode != 0) memcard_flush_all();
    }
    memcard_init_slots(nullptr, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(BM_MemcardOneBlockSave)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
