// Reading TOML: a one-line array of N strings through the checked reading step (which gives
// it line breaks before parsing) against the parser fed the same text directly, whose cost
// per value grows with the length of the line. And a settings-sized file, for scale.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "config/toml_input.h"

namespace {

std::string one_line_array(int n) {
    std::string s = "a = [";
    for (int i = 0; i < n; ++i) s += "\"item" + std::to_string(i) + "\", ";
    return s + "]\n";
}

void BM_TomlOneLineArrayChecked(benchmark::State &state) {
    const std::string text = one_line_array(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(QuillmereV4::cfg::parse_toml_text(text, "bench.toml"));
}
BENCHMARK(BM_TomlOneLineArrayChecked)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_TomlOneLineArrayParserAlone(benchmark::State &state) {
    const std::string text = one_line_array(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::istringstream in(text);
        benchmark::DoNotOptimize(toml::parse(in, "bench.toml"));
    }
}
BENCHMARK(BM_TomlOneLineArrayParserAlone)->Arg(1000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TomlSettingsFile(benchmark::State &state) {
    std::string text = "# settings\n[video]\n";
    for (int i = 0; i < 40; ++i) text += "key" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
    text += "[memcard]\ndir = \"cards\"\nenable1 = true\n[controller]\np1_device = \"keyboard\"\n";
    for (auto _ : state) benchmark::DoNotOptimize(QuillmereV4::cfg::parse_toml_text(text, "settings.toml"));
}
BENCHMARK(BM_TomlSettingsFile)->Unit(benchmark::kMicrosecond);

}  // namespace
