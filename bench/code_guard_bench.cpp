// The per-dispatch hook with tracing not armed, and guest word stores into the game text
// image (each passes the code guard's store notes), against a store outside any image.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/fntrace.h"

namespace {

void BM_FntraceRecordUnarmed(benchmark::State &state) {
    CPUState cpu;
    psx_cpu_state_reset_for_boot(&cpu);
    cpu.gpr[29] = 0x801FFF00u;
    fntrace_arm_clear();
    fntrace_set_game_range(0);
    g_fntrace_boot_all = 0;
    u32 target = 0x80012000u;
    for (auto _ : state) {
        fntrace_record(&cpu, target);
        target ^= 0x40u;
    }
    benchmark::DoNotOptimize(g_disp_tail_seq);
}
BENCHMARK(BM_FntraceRecordUnarmed);

// Arg 0: the stored value equals the reference (no mark); 1: it differs (the page is marked).
void BM_GuestStoreIntoTextImage(benchmark::State &state) {
    static std::vector<u8> image(0x2000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 7);
    std::memcpy(memory_get_ram_ptr() + 0x12000, image.data(), image.size());
    dirty_ram_register_text_image(0x12000u, image.data(), static_cast<u32>(image.size()));
    const bool differ = state.range(0) != 0;
    u32 off = 0;
    for (auto _ : state) {
        u32 ref;
        std::memcpy(&ref, image.data() + off, 4);
        psx_write_word(0x80012000u + off, differ ? ~ref : ref);
        off = (off + 4) & 0x1FFCu;
    }
    std::memcpy(memory_get_ram_ptr() + 0x12000, image.data(), image.size());
}
BENCHMARK(BM_GuestStoreIntoTextImage)->Arg(0)->Arg(1);

void BM_GuestStoreOutsideTheImage(benchmark::State &state) {
    u32 off = 0;
    for (auto _ : state) {
        psx_write_word(0x80100000u + off, off);
        off = (off + 4) & 0x1FFCu;
    }
}
BENCHMARK(BM_GuestStoreOutsideTheImage);

}  // namespace
