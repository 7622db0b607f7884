// Save-state container: compressed save and load in memory and the raw save (the load backup),
// each beside what it is built from: zlib's compress2 at level 1 and uncompress over the same
// payloads alone, and a memcpy plus CRC-32 of the same bytes.
//
// The state: QM_BENCH_PST names a written .pst (the stand-in title's at frame 300 is written by
// test_savestate_title as <build>/tests/savestate_title_300.pst); it is loaded into a headless
// machine first. Without it a seeded headless machine stands in.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "core/bios/headless_machine.h"
#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "util/hash.h"
#include "devices/spu/spu.h"
#include "gpu/renderer.h"
#include "savestate/boot_state.h"
#include "savestate/pst_format.h"
#include "support.h"

namespace {

// Holds one machine state in every form the benchmarks need, all made once in the constructor:
// both containers, the raw sections and the zlib streams. packed_payloads[i] and packed_raw_len[i]
// belong together, but neither lines up with payloads, which also keeps the sections too short to
// compress.
struct Fixture {
    CPUState cpu{};
    u32 bios = 0x1234ABCDu, entry = 0x80010000u;
    std::vector<u8> compressed, raw;
    std::vector<std::vector<u8>> payloads;        // every section's payload as the raw container holds it
    std::vector<std::vector<u8>> packed_payloads;  // those the writer compresses, compressed alone
    std::vector<uLong> packed_raw_len;
    bool from_file = false;

    Fixture() {
        std::vector<u8> rom(524288, 0);
        psx_headless_stub_rom(rom.data(), 0);
        qmtest::boot_machine(cpu, rom);
        psx_headless_machine_reset(&cpu);
        if (const char *path = std::getenv("QM_BENCH_PST")) {
            std::ifstream f(path, std::ios::binary);
            std::vector<u8> file{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
            if (file.size() >= PST_HEADER_BYTES) {
                // Taking both values from the file's own header means the load is asked for what
                // the file carries. They stay in place if the load fails, and seed() then starts
                // from that entry; an unreadable path gives an empty vector and also ends in
                // seed().
                std::memcpy(&bios, file.data() + 8, 4);
                std::memcpy(&entry, file.data() + 12, 4);
                from_file = boot_state_load_buffer(file.data(), file.size(), bios, entry, &cpu) == 1;
            }
        }
        if (!from_file) seed();
        u8 *buf = nullptr;
        size_t len = 0;
        boot_state_save_buffer(&cpu, bios, entry, &buf, &len);
        compressed.assign(buf, buf + len);
        std::free(buf);
        boot_state_save_buffer_raw(&cpu, bios, entry, &buf, &len);
        raw.assign(buf, buf + len);
        std::free(buf);
        size_t at = PST_HEADER_BYTES;
        // Walks the sections: each header holds a 64-bit payload length at offset 8, and the next
        // header follows the payload directly. The raw container is used because its payloads are
        // not compressed, so n is the full size.
        while (at + PST_SECTION_HEADER_BYTES <= raw.size()) {
            u64 n = 0;
            std::memcpy(&n, raw.data() + at + 8, 8);
            const u8 *p = raw.data() + at + PST_SECTION_HEADER_BYTES;
            payloads.emplace_back(p, p + n);
            at += PST_SECTION_HEADER_BYTES + n;
        }
        for (const auto &p : payloads) {
            if (p.size() < PST_COMPRESS_MIN) continue;
            // out goes in as the capacity, compressBound's worst case, and comes back as the
            // length written, hence the resize.
            uLongf out = compressBound(p.size());
            std::vector<u8> z(out);
            compress2(z.data(), &out, p.data(), p.size(), 1);
            z.resize(out);
            packed_payloads.push_back(std::move(z));
            packed_raw_len.push_back(p.size());
        }
    }

    void seed() {
        std::mt19937 rng(5);
        u8 *ram = memory_get_ram_ptr();
        for (u32 i = 0; i < memory_get_ram_bytes(); i += 4) {
            // Of every 16 KiB the first 4 KiB stays zero (i = 0x0000 to 0x0FFC) and the rest gets
            // random words with every second byte cleared. The fixed generator seed repeats the
            // same contents on each run.
            const u32 v = (i & 0x3000) ? rng() & 0x00FF00FFu : 0;  // half structured, half empty
            std::memcpy(ram + i, &v, 4);
        }
        std::vector<u16> vram(1024 * 512);
        // Runs of 64 equal pixels, sixteen runs to a row: pixels 0 to 63 are 0, 64 to 127 are
        // 0x0421, 128 to 191 are 0x0842.
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<u16>((i / 64) * 0x0421u);
        gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
        for (u32 i = 0; i < spu_get_ram_bytes(); i += 2) spu_get_ram()[i] = static_cast<u8>(rng() & 0x0F);
        cpu.pc = entry + 0x100;
    }
};

// Built on first use; the benchmarks call it before their loops, so booting and preparing the
// machine is not timed.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void label(benchmark::State &state, size_t bytes) {
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["raw_bytes"] = static_cast<double>(fixture().raw.size());
    state.SetLabel(fixture().from_file ? "QM_BENCH_PST" : "seeded headless machine");
}

void save_loop(benchmark::State &state, int (*save)(const CPUState *, u32, u32, u8 **, size_t *)) {
    Fixture &f = fixture();
    size_t len = 0;
    for (auto _ : state) {
        u8 *buf = nullptr;
        save(&f.cpu, f.bios, f.entry, &buf, &len);
        benchmark::DoNotOptimize(buf);
        // The saver hands over a new buffer on each call, so its allocation and release are part
        // of the measured time.
        std::free(buf);
    }
    label(state, len);
}

void BM_StateSaveCompressed(benchmark::State &state) { save_loop(state, boot_state_save_buffer); }

void BM_StateCompress2Alone(benchmark::State &state) {
    Fixture &f = fixture();
    size_t total = 0;
    for (auto _ : state) {
        // Reset on each pass so that the label shows one pass's output rather than the sum over
        // the iterations.
        total = 0;
        for (const auto &p : f.payloads) {
            if (p.size() < PST_COMPRESS_MIN) continue;
            uLongf out = compressBound(p.size());
            std::vector<u8> z(out);
            compress2(z.data(), &out, p.data(), p.size(), 1);
            total += out;
            benchmark::DoNotOptimize(z.data());
        }
    }
    label(state, total);
}

void BM_StateLoadCompressed(benchmark::State &state) {
    Fixture &f = fixture();
    std::FILE *keep = stderr;
    std::FILE *quiet = std::fopen("/dev/null", "w");
    stderr = quiet;  // the load prints its timing line
    for (auto _ : state) benchmark::DoNotOptimize(boot_state_load_buffer(f.compressed.data(), f.compressed.size(), f.bios, f.entry, &f.cpu));
    // Put back before the quiet stream is closed, so that later output does not go to a closed
    // file.
    stderr = keep;
    std::fclose(quiet);
    label(state, f.compressed.size());
}

void BM_StateUncompressAlone(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        for (size_t i = 0; i < f.packed_payloads.size(); ++i) {
            std::vector<u8> out(f.packed_raw_len[i]);
            // uncompress has to be told the output capacity, which is why the fixture kept each
            // payload's original length.
            uLongf n = out.size();
            uncompress(out.data(), &n, f.packed_payloads[i].data(), f.packed_payloads[i].size());
            benchmark::DoNotOptimize(out.data());
        }
    }
    label(state, f.compressed.size());
}

void BM_StateSaveRaw(benchmark::State &state) { save_loop(state, boot_state_save_buffer_raw); }

void BM_StateMemcpyCrcAlone(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<u8> copy(f.raw.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), f.raw.data(), f.raw.size());
        // Checksumming the copy rather than the source makes the copied bytes matter, so the
        // memcpy cannot be dropped.
        benchmark::DoNotOptimize(crc32_compute(copy.data(), copy.size()));
    }
    label(state, f.raw.size());
}

BENCHMARK(BM_StateSaveCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateCompress2Alone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateLoadCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateUncompressAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateSaveRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateMemcpyCrcAlone)->Unit(benchmark::kMillisecond);

}  // namespace
