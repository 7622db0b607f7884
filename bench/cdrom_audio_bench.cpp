// XA-ADPCM cost per sector: decoding, resampling to 44,100 Hz, the volume matrix and the push
// into the SPU's CD input. A stream plays 75 sectors a second, so 75 x the time per sector is
// the share of one core that an XA movie's audio takes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "core/time/cycles.h"
#include "devices/spu/spu.h"

namespace {

// A Mode 2 Form 2 audio sector: varied filters, shifts and nibbles in every sound group.
void make_sector(u8 *raw) {
    std::memset(raw, 0, 2352);
    raw[15] = 2;
    u32 seed = 12345;
    for (int g = 0; g < 18; ++g) {
        u8 *group = raw + 24 + 128 * g;
        for (int u = 0; u < 8; ++u) group[4 + u] = static_cast<u8>(((g + u) % 4) << 4 | ((g * 3 + u) % 13));
        for (int i = 16; i < 128; ++i) {
            seed = seed * 1103515245u + 12345u;
            group[i] = static_cast<u8>(seed >> 16);
        }
    }
}

void BM_XaSector(benchmark::State &state) {
    const u8 coding = static_cast<u8>(state.range(0));
    psx_cycle_count = 0;
    spu_init();
    cdrom_init(nullptr);
    cdrom_detail::cd.mode_reg = cdrom_detail::MODE_XA_ADPCM;
    const u8 vol[4] = {0x60, 0x20, 0x20, 0x60};  // not unity: the matrix runs too
    std::memcpy(cdrom_detail::cd.cd_decode_vol, vol, 4);
    u8 raw[2352];
    make_sector(raw);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cdrom_detail::xa_decode_sector(raw, 300, 1, 0, 0x64, coding));
        spu_cd_audio_reset();  // keeps the ring from filling
    }
    state.SetItemsProcessed(state.iterations());
}
// Stereo 37.8 kHz, mono 37.8 kHz, mono 18.9 kHz (the longest output).
BENCHMARK(BM_XaSector)->Arg(0x01)->Arg(0x00)->Arg(0x04);

}  // namespace
