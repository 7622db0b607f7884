// State digests: one self-check row (the fourteen compared digests and the rest of the row:
// CPU context, clock, timers, 2 MiB RAM, dirty bitmap, GPU block and VRAM, SPU block and sound
// RAM, MDEC, CD-ROM, scratchpad, DMA and the SIO spans) against crc32_compute over the same
// bytes gathered once into one buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "cdrom/cdrom.h"
#include "bench_machine.h"
#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "util/hash.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "savestate/state_digest.h"

namespace {

struct DigestMachine {
    CPUState cpu{};
    std::vector<u8> same_bytes;
    DigestMachine() {
        qmbench::boot_headless(cpu);
        u8 *ram = memory_get_ram_ptr();
        // Takes the top byte of a wrapping 32-bit product, so neighbouring bytes differ: i = 1
        // gives 0x9E, i = 2 gives 0x3C. It runs after the boot and before the gathering below, so
        // the buffer and the live machine hold the same RAM.
        for (u32 i = 0; i < memory_get_ram_bytes(); ++i) ram[i] = static_cast<u8>(i * 2654435761u >> 24);
        const auto add = [&](const void *p, size_t n) {
            same_bytes.insert(same_bytes.end(), static_cast<const u8 *>(p), static_cast<const u8 *>(p) + n);
        };
        const auto block = [&](u32 n, auto write) {
            // At least one byte is allocated so that write gets a valid pointer even for an empty
            // snapshot; add still takes n, so nothing is appended then.
            std::vector<u8> b(n ? n : 1);
            write(b.data());
            add(b.data(), n);
        };
        // Only the first PSX_CPU_REGISTER_BLOCK_BYTES of the CPU state are gathered, not the whole
        // struct.
        add(&cpu, PSX_CPU_REGISTER_BLOCK_BYTES);
        add(ram, memory_get_ram_bytes());
        block(gpu_snapshot_bytes(), [](u8 *b) { gpu_snapshot_write(b); });
        add(gpu_get_vram(), 1024u * 512u * 2u);
        block(spu_snapshot_bytes(), [](u8 *b) { spu_snapshot_write(b); });
        add(spu_get_ram(), spu_get_ram_bytes());
        block(mdec_snapshot_bytes(), [](u8 *b) { mdec_snapshot_write(b); });
        block(cdrom_snapshot_bytes(), [](u8 *b) { cdrom_snapshot_write(b); });
        add(memory_get_scratchpad_ptr(), 1024);
        block(dma_snapshot_bytes(), [](u8 *b) { dma_snapshot_write(b); });
        block(sio_snapshot_bytes(), [](u8 *b) { sio_snapshot_write(b); });
    }
};

DigestMachine &machine() {
    static DigestMachine m;
    return m;
}

void BM_SelfcheckRowDigests(benchmark::State &state) {
    DigestMachine &m = machine();
    // The digest works on a copy with pc cleared, leaving the shared machine's own CPU state as it
    // was.
    CPUState copy = m.cpu;
    copy.pc = 0;
    for (auto _ : state) {
        StateDigestParts parts;
        netplay_core_digest_parts(&copy, &parts);
        u32 sio[5];
        const u32 row[] = {netplay_av_digest(), netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(),
                           netplay_dma_digest()};
        netplay_sio_digest_parts(sio);
        benchmark::DoNotOptimize(parts);
        benchmark::DoNotOptimize(row);
        benchmark::DoNotOptimize(sio);
    }
    // The rate uses the gathered buffer's size, not a count kept by the digest functions, so both
    // benchmarks divide the same number of bytes by their time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(m.same_bytes.size()));
}
BENCHMARK(BM_SelfcheckRowDigests)->Unit(benchmark::kMillisecond);

void BM_Crc32SameBytes(benchmark::State &state) {
    DigestMachine &m = machine();
    // One pass over contiguous memory: the snapshots were written once in the constructor, so that
    // work is not timed here.
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(m.same_bytes.data(), m.same_bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(m.same_bytes.size()));
}
BENCHMARK(BM_Crc32SameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
