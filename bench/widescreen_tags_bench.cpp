// Widescreen per-list and per-command costs: the linked-list prepass plus the validation of
// every node of a synthetic 2,000-packet ordering table, and the tag and backdrop questions
// the draw paths ask of each command with every tag table full.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/bus/bus.h"
#include "diag/debug_server.h"
#include "gpu/gpu.h"
#include "guest_harness/guest_harness.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_linked_list.h"
#include "widescreen/ws_tags.h"

namespace {

constexpr u32 kList = 0x80080000u;

// 2,000 sprite packets over 16 ranks, one node each, after an empty node per rank.
std::vector<u32> write_list() {
    std::vector<u32> nodes;
    u32 at = kList;
    for (u32 rank = 0; rank < 16; ++rank) {
        nodes.push_back(at);
        at += 4;
        for (u32 i = 0; i < 125; ++i) {
            nodes.push_back(at);
            at += 20;
        }
    }
    for (size_t k = 0; k < nodes.size(); ++k) {
        const u32 next = k + 1 < nodes.size() ? (nodes[k + 1] & 0xFFFFFFu) : 0xFFFFFFu;
        const u32 n = (k % 126) == 0 ? 0 : 4;
        psx_host_write_word(nodes[k], n << 24 | next);
        if (n) {
            const u32 x = static_cast<u32>(k * 7 % 300), y = static_cast<u32>(k * 13 % 220);
            psx_host_write_word(nodes[k] + 4, 0x64808080u);
            psx_host_write_word(nodes[k] + 8, y << 16 | x);
            psx_host_write_word(nodes[k] + 12, (0x7F00u + static_cast<u32>(k % 5)) << 16);
            psx_host_write_word(nodes[k] + 16, 8u << 16 | 8u);
        }
    }
    return nodes;
}

void BM_WidescreenPrepass2000(benchmark::State &state) {
    guest_harness::Machine m;
    m.boot();
    gpu_ws_reset_config();
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    const std::vector<u32> nodes = write_list();
    for (auto _ : state) {
        gpu_ws_prepass_linked_list(kList);
        for (u32 node : nodes) {
            const u32 header = psx_read_word(node);
            gpu_ws_validate_linked_list_header(node, header);
            gpu_ws_validate_linked_list_node(node, header >> 24);
        }
        benchmark::DoNotOptimize(ws_ui_prepass_count);
    }
    state.counters["items"] = ws_ui_prepass_count;
    state.counters["nodes"] = static_cast<double>(nodes.size());
    gpu_ws_reset_config();
}
BENCHMARK(BM_WidescreenPrepass2000)->Unit(benchmark::kMicrosecond);

// Every slot of every table holds a fresh tag of some other packet, so each question probes
// its whole window.
void fill_tables() {
    const u32 now = static_cast<u32>(s_frame_count);
    for (u32 i = 0; i < WS_TAG_SLOTS; ++i) {
        const u32 key = 0x100000u + i * 4 + 0x40000u;
        ws_tags[i] = WsPacketTag{key, now, 0, 0, 0, 1, {4, 1}, 0, 0, 0, 0};
        ws_background_tags[i] = WsAnchorTag{key, now, 0, 1, {4, 1}};
        ws_primitive_roles[i] = WsPrimitiveRole{key, now, 0, 0};
    }
    ws_background_tags_used = 1;
    ws_background_tag_frame = now;
}

void BM_WidescreenTagQueries(benchmark::State &state) {
    guest_harness::Machine m;
    m.boot();
    gpu_ws_reset_config();
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    s_frame_count = 1000;
    fill_tables();
    gp0_cmd_source_addr = 0x80050004u;
    gp0_words_needed = 4;
    gp0_cmd_buf[0] = 0x64808080u;
    const bool backdrop = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(backdrop ? psx_ws_prim_in_backdrop() : psx_ws_prim_is_tagged());
    state.SetLabel(backdrop ? "psx_ws_prim_in_backdrop" : "psx_ws_prim_is_tagged");
    gpu_ws_reset_config();
}
BENCHMARK(BM_WidescreenTagQueries)->Arg(0)->Arg(1);

}  // namespace
