// Widescreen costs on the interpreter: the CRC guest program interpreted with widescreen off
// (arg 0) and with 16:9 projection and 64 sites in every sorted family, none of them in the
// program's code (arg 1), so the difference is what the site lookups cost an instruction that
// is no site; and the margin query that every hook makes.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_machine.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_sites.h"

namespace {

// 64 addresses for family f, well away from the program.
std::vector<u32> family(u32 f) {
    std::vector<u32> s(64);
    for (u32 i = 0; i < 64; ++i) s[i] = 0x80300000u + f * 0x1000u + i * 12u;
    return s;
}

void configure_sites() {
    std::vector<std::vector<u32>> f;
    for (u32 i = 0; i < WS_SITE_FAMILIES; ++i) f.push_back(family(i));
    gpu_ws_set_explicit_cull_sites(f[0].data(), 64, f[1].data(), 64, f[2].data(), 64);
    gpu_ws_set_bias_lower_cull_sites(f[3].data(), 64);
    gpu_ws_set_slti_lower_cull_sites(f[4].data(), 64);
    gpu_ws_set_negsub_cull_sites(f[5].data(), 64);
    gpu_ws_set_vxrange_cull_sites(f[6].data(), 64);
    gpu_ws_set_depth_cull_sites(f[7].data(), 64);
    gpu_ws_set_plane_nx_sites(f[8].data(), 64);
    gpu_ws_set_xclip_load_sites(f[9].data(), 64);
    gpu_ws_set_branch_cull_sites(f[10].data(), 64, f[11].data(), 64, f[12].data(), 64);
    gpu_ws_set_clip_edge_x_load_sites(f[13].data(), 64, 320);
}

void BM_WidescreenInterpreterCrc256K(benchmark::State &state) {
    guest_harness::Machine m;
    guest_harness::Exe exe;
    if (!qmbench::crc_guest_boot(state, m, exe)) return;
    gpu_ws_reset_config();
    if (state.range(0)) {
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        configure_sites();
    }
    qmbench::crc_guest_run(state, m, exe);
    state.counters["hooks_active"] = g_ws_interp_hooks_active;
    gpu_ws_reset_config();
}
BENCHMARK(BM_WidescreenInterpreterCrc256K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WidescreenMargin(benchmark::State &state) {
    gpu_ws_reset_config();
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    for (auto _ : state) benchmark::DoNotOptimize(psx_ws_x_margin());
    gpu_ws_reset_config();
}
BENCHMARK(BM_WidescreenMargin);

}  // namespace
