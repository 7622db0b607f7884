// The PNG writer on a 1920x1080 RGB picture into a memory stream (libspng, zlib at its fastest
// level, no row filters).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "content/png_writer.h"

namespace {

void BM_PngWriteRgb1080p(benchmark::State &state) {
    const unsigned w = 1920, h = 1080;
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 31 + i / 7);
    std::vector<char> sink(rgb.size() + (1u << 20));
    for (auto _ : state) {
        std::FILE *f = fmemopen(sink.data(), sink.size(), "wb");
        benchmark::DoNotOptimize(png_write_rgb(f, rgb.data(), w, h));
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rgb.size()));
}
BENCHMARK(BM_PngWriteRgb1080p)->Unit(benchmark::kMillisecond);

}  // namespace
