// The CRC guest loop (256 KiB buffer filled, then its CRC-32 bit by bit) run (a) as a translated
// game unit and (b) by the interpreter, both entered through the dispatcher and the RAM-code
// dispatcher. Reported as guest instructions per second; the instruction count of one run is
// what the interpreter counts, and the translated code runs the same instructions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bios/bios_backend.h"
#include "core/bios/psx_exe.h"
#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "widescreen/pgxp.h"

extern "C" const PSXBiosBackend RecompRom_psx_bios_backend;

namespace {

constexpr u32 kStack = 0x801FFF00u;

struct Machine {
    CPUState cpu{};
    u32 entry = 0;
    u32 phys = 0;
    std::vector<u8> text;  // the program bytes, also the code guard's reference image
    bool ready = false;
};

Machine &machine() {
    static Machine m;
    if (m.ready) return m;
    psx_cpu_state_reset_for_boot(&m.cpu);
    memory_init(QM_RECOMP_ROM);
    psx_cpu_state_bind(&m.cpu, memory_get_bios_checksum(), 0);
    psx_cycles_reset_for_boot();
    psx_next_service_cycle = ~0ull;
    psx_icache_reset();
    psx_bios_activate(&RecompRom_psx_bios_backend);
    std::string err;
    auto exe = Quillmere::PS1ExeParser::parse_file(QM_RECOMP_CRC, err);
    if (!exe) return m;
    m.entry = exe->header.initial_pc;
    m.phys = exe->header.load_address & 0x1FFFFFu;
    m.text = exe->payload;
    std::memcpy(memory_get_ram_ptr() + m.phys, m.text.data(), m.text.size());
    // Loaded as DMA would load it: the interpreter may run it.
    dirty_ram_mark_executable_range(m.phys, static_cast<u32>(m.text.size()));
    m.ready = true;
    return m;
}

u64 s_insns_per_run = 0;
u64 s_cycles_per_run = 0;  // guest cycles of one interpreted run: the translated run must charge the same

// Runs the program once and answers the guest cycles it took.
u64 run_once(Machine &m) {
    m.cpu.gpr[29] = kStack;
    m.cpu.gpr[31] = 0;
    const u64 before = psx_get_cycle_count();
    psx_dispatch(&m.cpu, m.entry);
    return psx_get_cycle_count() - before;
}

u32 crc_result() {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + 0x1000, 4);
    return v;
}

// Runs first: no reference image is registered yet, so no game text may run natively.
void BM_CrcLoopInterpreted(benchmark::State &state) {
    Machine &m = machine();
    if (!m.ready) return state.SkipWithError("the CRC program is missing");
    run_once(m);  // the instruction cache warm, as for every translated run
    const u64 before = g_dirty_ram_insns_run;
    for (auto _ : state) s_cycles_per_run = run_once(m);
    s_insns_per_run = (g_dirty_ram_insns_run - before) / state.iterations();
    benchmark::DoNotOptimize(crc_result());
    state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(g_dirty_ram_insns_run - before),
                                                     benchmark::Counter::kIsRate);
    state.counters["insns_per_run"] = static_cast<double>(s_insns_per_run);
}
BENCHMARK(BM_CrcLoopInterpreted)->Unit(benchmark::kMillisecond);

void BM_CrcLoopTranslated(benchmark::State &state) {
    Machine &m = machine();
    if (!m.ready) return state.SkipWithError("the CRC program is missing");
    dirty_ram_register_text_image(m.phys, m.text.data(), static_cast<u32>(m.text.size()));
    const u64 interpreted_before = g_dirty_ram_insns_run;
    u64 cycles = 0;
    for (auto _ : state) cycles = run_once(m);
    if (g_dirty_ram_insns_run != interpreted_before) state.SkipWithError("part of the loop was interpreted");
    if (s_cycles_per_run != 0 && cycles != s_cycles_per_run)
        state.SkipWithError("the translated run charged other guest cycles than the interpreted one");
    benchmark::DoNotOptimize(crc_result());
    if (s_insns_per_run != 0)
        state.counters["guest_ips"] = benchmark::Counter(static_cast<double>(s_insns_per_run) * state.iterations(),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CrcLoopTranslated)->Unit(benchmark::kMillisecond);

// The translated loop with PGXP active against inactive, alternating in the same run: every
// load, store and ALU step of the loop then carries its shadow. Timed is the active run;
// "pgxp_ratio" is active time over inactive time.
void BM_CrcLoopTranslatedPgxp(benchmark::State &state) {
    Machine &m = machine();
    if (!m.ready) return state.SkipWithError("the CRC program is missing");
    dirty_ram_register_text_image(m.phys, m.text.data(), static_cast<u32>(m.text.size()));
    double active = 0.0, inactive = 0.0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        pgxp_set_enabled(0);
        auto t0 = Clock::now();
        run_once(m);
        inactive += std::chrono::duration<double>(Clock::now() - t0).count();
        pgxp_set_enabled(1);
        t0 = Clock::now();
        run_once(m);
        const double a = std::chrono::duration<double>(Clock::now() - t0).count();
        active += a;
        state.SetIterationTime(a);
    }
    pgxp_set_enabled(0);
    if (inactive > 0.0) state.counters["pgxp_ratio"] = active / inactive;
    benchmark::DoNotOptimize(crc_result());
}
BENCHMARK(BM_CrcLoopTranslatedPgxp)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
