// The strict DEFLATE decoder against zlib's raw inflate on the same streams, in one run:
// 1 MiB of the repository's sources at levels 6 and 1, and 1 MiB of this executable at
// level 6, and the decoder without its lookup tables. Throughput is of decoded bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "deflate_corpus.h"
#include "mods/zip/deflate.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::size_t kInput = std::size_t{1} << 20;

struct Corpus {
    Bytes data;
    Bytes stream;
};

const Corpus &corpus(int which) {
    static const std::vector<Corpus> all = [] {
        const Bytes text = qmtest::source_tree_bytes(QM_BENCH_SOURCE_DIR, kInput);
        const Bytes exe = qmtest::file_prefix("/proc/self/exe", kInput);
        return std::vector<Corpus>{
            {text, qmtest::raw_deflate(text, 6)}, {text, qmtest::raw_deflate(text, 1)}, {exe, qmtest::raw_deflate(exe, 6)}};
    }();
    return all[static_cast<std::size_t>(which)];
}

const char *kNames[3] = {"sources/level6", "sources/level1", "executable/level6"};

void inflate_with(benchmark::State &state, QuillmereV4::DeflateTableBits bits) {
    const Corpus &c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    Bytes out;
    for (auto _ : state) {
        out.clear();
        if (!QuillmereV4::inflate_deflate(c.stream.data(), c.stream.size(), c.data.size(), out, bits)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.data.size()));
}

void BM_InflateDeflate(benchmark::State &state) { inflate_with(state, {}); }
BENCHMARK(BM_InflateDeflate)->DenseRange(0, 2);

// The canonical walk alone, one bit per step: what the first-level tables save.
void BM_InflateDeflateBitByBit(benchmark::State &state) { inflate_with(state, {0, 0}); }
BENCHMARK(BM_InflateDeflateBitByBit)->DenseRange(0, 2);

void BM_ZlibRawInflate(benchmark::State &state) {
    const Corpus &c = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    Bytes out(c.data.size());
    for (auto _ : state) {
        z_stream s{};
        inflateInit2(&s, -15);
        s.next_in = const_cast<Bytes::value_type *>(c.stream.data());
        s.avail_in = static_cast<uInt>(c.stream.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&s, Z_FINISH);
        inflateEnd(&s);
        if (rc != Z_STREAM_END) {
            state.SkipWithError("zlib decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.data.size()));
}
BENCHMARK(BM_ZlibRawInflate)->DenseRange(0, 2);

}  // namespace
