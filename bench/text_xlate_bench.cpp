// Cost of the translation hook on every guest function dispatch, off, on with registers that
// hold no text, and on with a 40-byte string that the table translates; and of the parity
// trace's write hook while disarmed. Compare with BM_DispatchCallReturnPair in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "content/text_xlate.h"
#include "core/bus/bus.h"
#include "core/check/parity_trace.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kText = 0x80100000u;

// Loads a table translating the 40-byte string at kText (or none) and places the string.
void load_tables(bool with_entry) {
    const fs::path base = fs::temp_directory_path() / ("qm_xlate_bench_" + std::to_string(::getpid()));
    fs::create_directories(base / "translations");
    std::string src;
    for (int i = 0; i < 20; ++i) src += "88" + std::string(i < 10 ? "a" : "b") + std::to_string(i % 10);
    std::ofstream(base / "translations" / "a.toml")
        << "[[entry]]\nsrc_hex = \"" << (with_entry ? src : std::string("5a5a5a")) << "\"\nen = \"Twenty characters!!\"\n";
    u8 *ram = memory_get_ram_ptr();
    ram[(kText & 0x1FFFFF) - 1] = 0;
    for (int i = 0; i < 40; ++i) ram[(kText & 0x1FFFFF) + i] = static_cast<u8>(std::stoi(src.substr(2 * i, 2), nullptr, 16));
    ram[(kText & 0x1FFFFF) + 40] = 0;
    text_xlate_init(base.string().c_str(), "en");
    fs::remove_all(base);
}

void BM_XlateDispatchOff(benchmark::State &state) {
    CPUState cpu{};
    cpu.gpr[4] = kText;
    text_xlate_init(nullptr, "off");
    for (auto _ : state) {
        text_xlate_on_dispatch(&cpu, 0x80010000u);
        benchmark::DoNotOptimize(cpu.gpr[4]);
    }
}
BENCHMARK(BM_XlateDispatchOff);

void BM_XlateDispatchNonText(benchmark::State &state) {
    load_tables(true);
    CPUState cpu{};
    cpu.gpr[4] = 0x00000003u;  // a small integer
    cpu.gpr[5] = 0x1F801070u;  // an I/O address
    cpu.gpr[6] = 0x80100800u;  // RAM holding 0x00
    cpu.gpr[7] = 0xFFFFFFFFu;
    cpu.gpr[29] = 0x801FF000u;
    for (auto _ : state) {
        text_xlate_on_dispatch(&cpu, 0x80010000u);
        benchmark::DoNotOptimize(cpu.gpr[4]);
    }
}
BENCHMARK(BM_XlateDispatchNonText);

void BM_XlateDispatchTranslated(benchmark::State &state) {
    load_tables(true);
    CPUState cpu{};
    cpu.gpr[5] = cpu.gpr[6] = cpu.gpr[7] = 0xFFFFFFFFu;
    cpu.gpr[29] = 0x801FF000u;
    for (auto _ : state) {
        cpu.gpr[4] = kText;
        text_xlate_on_dispatch(&cpu, 0x80010000u);
        benchmark::DoNotOptimize(cpu.gpr[4]);
    }
    if (cpu.gpr[4] == kText) state.SkipWithError("the string was not translated");
}
BENCHMARK(BM_XlateDispatchTranslated);

void BM_ParityNoteWriteDisarmed(benchmark::State &state) {
    parity_trace_arm(0);
    u32 a = 0;
    for (auto _ : state) {
        parity_trace_note_write(a, 4, 0x80010000u);
        a += 4;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ParityNoteWriteDisarmed);

}  // namespace
