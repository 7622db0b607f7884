// Cost of the always-on diagnostics recorders, each beside a plain store loop writing the same
// number of bytes into a ring of the same shape, so the figures compare in one run: one event
// ring record, one GPU timeline note, one guest cycle profile sample, and the SPU output tap
// accounting a batch of 1,024 stereo frames.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/trace/audio_trace.h"
#include "core/trace/event_ring.h"
#include "core/trace/gpu_timeline.h"
#include "diag/guest_cycle_profile.h"

namespace {

constexpr u64 kBatch = 256;  // records per iteration

// The baseline: records of `Bytes` bytes stored by index into a 64K-slot ring.
template <size_t Bytes>
void BM_PlainRingStore(benchmark::State &state) {
    struct Rec {
        u64 words[Bytes / 8];
    };
    static std::vector<Rec> ring(65536);
    u64 seq = 0;
    for (auto _ : state) {
        for (u64 i = 0; i < kBatch; ++i, ++seq) {
            Rec &r = ring[seq & 0xFFFF];
            for (u64 &w : r.words) w = seq;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_PlainRingStore<sizeof(EventRingRecord)>);
BENCHMARK(BM_PlainRingStore<sizeof(GpuTimelineEvent)>);
BENCHMARK(BM_PlainRingStore<sizeof(GuestCycleSample)>);

void BM_EventRingRecord(benchmark::State &state) {
    u32 v = 0;
    for (auto _ : state) {
        for (u64 i = 0; i < kBatch; ++i) event_ring_record_aux(5, 2, ++v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_EventRingRecord);

void BM_GpuTimelineNote(benchmark::State &state) {
    u32 v = 0;
    for (auto _ : state) {
        for (u64 i = 0; i < kBatch; ++i) gpu_timeline_note(9, ++v, 0x00100010u);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_GpuTimelineNote);

void BM_GcpRecord(benchmark::State &state) {
    u64 cycle = 0;
    for (auto _ : state) {
        for (u64 i = 0; i < kBatch; ++i) gcp_record(cycle += 4096, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_GcpRecord);

std::vector<s16> test_block() {
    std::vector<s16> block(2 * 1024);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<s16>((i * 2654435761u) >> 16);
    return block;
}

// Baseline for the tap: the same 1,024 frames copied into a mix buffer.
void BM_PlainPcmCopy(benchmark::State &state) {
    const std::vector<s16> block = test_block();
    static std::vector<s16> out(2 * 1024);
    for (auto _ : state) {
        for (size_t i = 0; i < block.size(); ++i) out[i] = block[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1024));
}
BENCHMARK(BM_PlainPcmCopy);

void BM_AudioTracePcm1024(benchmark::State &state) {
    const std::vector<s16> block = test_block();
    for (auto _ : state) {
        audio_trace_pcm(0, block.data(), 1024);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1024));
}
BENCHMARK(BM_AudioTracePcm1024);

}  // namespace
