// The GPU linked-list walker on its own (cycle costs through a recording callback table) and
// as channel 2 started by the guest (the CPU hold, the widescreen hooks, MADR2, the limit).
#include <map>

#include "core/check/device_trace.h"
#include "core/core_test_seams.h"
#include "core/time/scheduled_events.h"
#include "dma_fixture.h"

using namespace dma_test;
using dma_doubles::calls_of;
using dma_doubles::values_of;

namespace {

struct FakeList {
    std::map<u32, u32> mem;
    std::vector<std::pair<u32, u32>> emitted;  // address, word
    int completions = 0;
    int aborted = -1;
    bool refuse_nodes = false;
};

const DmaGpuLinkedListOps kOps = {
    nullptr,
    [](void *c, u32 a) { return static_cast<FakeList *>(c)->mem[a]; },
    nullptr,
    [](void *c, u32, u32) { return static_cast<FakeList *>(c)->refuse_nodes ? 0 : 1; },
    [](void *c, u32 a, u32 w) { static_cast<FakeList *>(c)->emitted.push_back({a, w}); },
    [](void *c, int aborted) {
        auto *f = static_cast<FakeList *>(c);
        ++f->completions;
        f->aborted = aborted;
    },
};

// Advances one cycle at a time; returns the cycle on which the walk completed (0: never).
u32 cycles_to_complete(DmaGpuLinkedListWalker &w, FakeList &f, u32 limit = 1000) {
    for (u32 c = 1; c <= limit; ++c) {
        dma_gpu_ll_advance(&w, 1, &kOps, &f);
        if (f.completions) return c;
    }
    return 0;
}

TEST(LinkedListWalker, CostsOneCyclePerHeaderAndPerWord) {
    struct Case {
        const char *name;
        std::map<u32, u32> mem;
        bool refuse;
        u32 cycles;
        size_t words;
        s32 empty_nodes;
    };
    const Case cases[] = {
        {"one empty node", {{0x100, 0x00FFFFFFu}}, false, 1, 0, 0},
        {"three words", {{0x100, 0x03FFFFFFu}, {0x104, 1}, {0x108, 2}, {0x10C, 3}}, false, 4, 3, -1},
        {"empty then two words", {{0x100, 0x00000200u}, {0x200, 0x02FFFFFFu}}, false, 4, 2, 0},
        {"refused node still costs", {{0x100, 0x03FFFFFFu}}, true, 4, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeList f;
        f.mem = c.mem;
        f.refuse_nodes = c.refuse;
        DmaGpuLinkedListWalker w{};
        dma_gpu_ll_start(&w, 0x100, DMA_GPU_LL_NODE_LIMIT);
        EXPECT_EQ(cycles_to_complete(w, f), c.cycles);
        EXPECT_EQ(f.aborted, 0);
        EXPECT_EQ(f.emitted.size(), c.words);
        EXPECT_EQ(w.empty_nodes, c.empty_nodes);
        EXPECT_EQ(w.active, 0);
    }
}

TEST(LinkedListWalker, EmitsOneWordPerCycleInAddressOrder) {
    FakeList f;
    f.mem = {{0x100, 0x03FFFFFFu}, {0x104, 0xA}, {0x108, 0xB}, {0x10C, 0xC}};
    DmaGpuLinkedListWalker w{};
    dma_gpu_ll_start(&w, 0x100, DMA_GPU_LL_NODE_LIMIT);
    for (size_t emitted = 0; emitted < 3; ++emitted) {
        dma_gpu_ll_advance(&w, 1, &kOps, &f);
        EXPECT_EQ(f.emitted.size(), emitted) << "the header's cycle emits nothing";
        if (emitted == 0) {
            EXPECT_EQ(w.state, 3) << "the free begin-node step follows the header";
        }
    }
    dma_gpu_ll_advance(&w, 1, &kOps, &f);
    const std::vector<std::pair<u32, u32>> expect = {{0x104, 0xA}, {0x108, 0xB}, {0x10C, 0xC}};
    EXPECT_EQ(f.emitted, expect);
    EXPECT_EQ(f.completions, 1);
}

TEST(LinkedListWalker, LargeAdvanceMatchesSingleCycles) {
    // A chain of nodes of 0..4 words: advancing by 7 at a time ends on the same cycle.
    std::map<u32, u32> mem;
    u32 node = 0x1000;
    for (u32 i = 0; i < 20; ++i) {
        const u32 next = i == 19 ? 0xFFFFFFu : node + 0x40;
        mem[node] = ((i % 5) << 24) | next;
        node += 0x40;
    }
    FakeList a, b;
    a.mem = b.mem = mem;
    DmaGpuLinkedListWalker wa{}, wb{};
    dma_gpu_ll_start(&wa, 0x1000, DMA_GPU_LL_NODE_LIMIT);
    dma_gpu_ll_start(&wb, 0x1000, DMA_GPU_LL_NODE_LIMIT);
    const u32 single = cycles_to_complete(wa, a);
    EXPECT_EQ(single, 20u + 40u);  // 20 headers, 40 words
    u32 chunked = 0;
    while (!b.completions) {
        dma_gpu_ll_advance(&wb, 7, &kOps, &b);
        chunked += 7;
    }
    EXPECT_EQ((single + 6) / 7 * 7, chunked);
    EXPECT_EQ(a.emitted, b.emitted);
}

class GuestLinkedListTest : public DmaTest {
protected:
    void SetUp() override {
        DmaTest::SetUp();
        psx_write_word(kDpcr, kDpcrAll);
        psx_write_word(kDicr, 0x00840000u);  // channel 2 interrupt, master enable
    }
    void start_walk(u32 start) {
        psx_write_word(madr(2), start);
        psx_write_word(bcr(2), 0);
        psx_write_word(chcr(2), 0x01000401u);
    }
    static DmaHoldStats holds() {
        DmaHoldStats s{};
        dma_debug_get_gpu_hold(&s, nullptr);
        return s;
    }
};

TEST_F(GuestLinkedListTest, GuestStartHoldsTheCpuUntilTheWalkEnds) {
    set_ram_word(0x200, 0x03FFFFFFu);
    for (u32 i = 1; i <= 3; ++i) set_ram_word(0x200 + 4 * i, 0x02000000u + i);
    const u64 before = psx_cycle_count;
    const u64 holds_before = holds().holds;
    start_walk(0x80000200u);
    EXPECT_EQ(psx_cycle_count - before, 4u);
    EXPECT_EQ(values_of("gpu_write_gp0"), (std::vector<u32>{0x02000001u, 0x02000002u, 0x02000003u}));
    const auto sources = calls_of("gpu_set_gp0_source");
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[2].a, 0x20Cu);
    EXPECT_EQ(psx_read_word(madr(2)), 0xFFFFFFu);
    EXPECT_EQ(psx_read_word(chcr(2)) & 0x01000000u, 0u);
    EXPECT_NE(i_stat & 8u, 0u);
    EXPECT_EQ(holds().holds, holds_before + 1);
    const DmaHoldRecord *ring = nullptr;
    const u64 seq = dma_debug_get_gpu_hold(nullptr, &ring);
    EXPECT_EQ(ring[(seq - 1) % DMA_HOLD_RING_SIZE].steps, 4u);
    EXPECT_EQ(ring[(seq - 1) % DMA_HOLD_RING_SIZE].cycles, 4u);

    // The widescreen layer sees the walk begin, the prepass, every header and node, the end.
    std::vector<std::string_view> ws;
    for (const auto &c : dma_doubles::calls())
        if (c.fn.starts_with("gpu_ws_") || c.fn == "gpu_set_gp0_linked_list_node") ws.push_back(c.fn);
    const std::vector<std::string_view> expect = {
        "gpu_ws_begin_linked_list",           "gpu_ws_prepass_linked_list",
        "gpu_ws_validate_linked_list_header", "gpu_ws_validate_linked_list_node",
        "gpu_set_gp0_linked_list_node",       "gpu_ws_end_linked_list"};
    EXPECT_EQ(ws, expect);
}

TEST_F(GuestLinkedListTest, SelfReferencingListAbortsAtTheNodeLimit) {
    set_ram_word(0x300, 0x00000300u);
    start_walk(0x300);
    EXPECT_EQ(psx_read_word(chcr(2)) & 0x01000000u, 0u) << "the channel still completes";
    EXPECT_EQ(psx_read_word(madr(2)), 0x300u) << "MADR2 stays at the node";
    EXPECT_EQ(calls_of("gpu_ws_validate_linked_list_header").size(), size_t{DMA_GPU_LL_NODE_LIMIT});
    EXPECT_NE(i_stat & 8u, 0u);
}

TEST_F(GuestLinkedListTest, RenderPassFinishesTheWalkWithoutChargingTime) {
    set_ram_word(0x200, 0x01000300u);
    set_ram_word(0x204, 0x11u);
    set_ram_word(0x300, 0x01FFFFFFu);
    set_ram_word(0x304, 0x22u);
    g_psx_render_pass_active = 1;
    const u64 before = psx_cycle_count;
    // Guest stores are routed into the pass's own state; the controller is driven directly.
    dma_write(madr(2), 0x200);
    dma_write(chcr(2), 0x01000401u);
    EXPECT_EQ(psx_cycle_count, before);
    EXPECT_EQ(values_of("gpu_write_gp0"), (std::vector<u32>{0x11u, 0x22u}));
    EXPECT_FALSE(dma_gpu_linked_list_active());
}

TEST_F(GuestLinkedListTest, CancelStopsTheWalkWithoutCompletion) {
    set_ram_word(0x200, 0x04FFFFFFu);
    psx_in_device_service = 1;  // a start inside a service proceeds with the service
    start_walk(0x200);
    psx_in_device_service = 0;
    ASSERT_TRUE(dma_gpu_linked_list_active());
    dma_advance(2);
    start_walk(0x200);  // a second start while walking is only counted
    psx_write_word(chcr(2), 0x00000401u);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    dma_advance(100);
    EXPECT_EQ(values_of("gpu_write_gp0").size(), 1u);
    EXPECT_EQ(i_stat & 8u, 0u);
    DmaGpuOtStats st{};
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.starts_refused, 1u);
    EXPECT_EQ(st.walks_cancelled, 1u);
    EXPECT_EQ(calls_of("gpu_ws_end_linked_list").size(), 1u);
}

// A walk with no other transfer under way goes through in one call to its end or to another
// device's event; it must end at the same cycle, emit the same words and leave the vertical
// blank and its own interrupt at the same cycles as the device service stepping it event by
// event (the polled service), with the blank falling before, inside and at the end of the walk.
TEST_F(GuestLinkedListTest, AWalkAloneEndsAsTheServiceSteppingItWould) {
    // Nodes of 3, 0 (empty), 5 and 2 words: 4 headers and 10 words, 14 cycles.
    const u32 list[][6] = {{0x03000220u, 1, 2, 3}, {0x00000240u}, {0x05000260u, 4, 5, 6, 7, 8}, {0x02FFFFFFu, 9, 10}};
    const u32 at[] = {0x200, 0x220, 0x240, 0x260};
    struct Run {
        u64 cycles;
        std::vector<u32> words;
        std::vector<std::pair<u32, u64>> raises;  // line, cycle after the start
        bool operator==(const Run &) const = default;
    };
    for (const u32 blank_in : {1u, 6u, 14u, 15u, 500u}) {
        SCOPED_TRACE(::testing::Message() << "vertical blank " << blank_in << " cycles after the start");
        Run runs[2];
        for (int lazy = 0; lazy < 2; ++lazy) {
            SetUp();
            for (u32 n = 0; n < 4; ++n)
                for (u32 w = 0; w < 6; ++w) set_ram_word(at[n] + 4 * w, list[n][w]);
            psx_devices_set_polled(lazy ? 0 : 1);
            interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - blank_in);
            device_trace_reset();
            device_trace_arm(1);
            const u64 before = psx_cycle_count;
            start_walk(0x200);
            device_trace_arm(0);
            Run &r = runs[lazy];
            r.cycles = psx_cycle_count - before;
            r.words = values_of("gpu_write_gp0");
            std::vector<DeviceRecord> rec(16);
            rec.resize(device_trace_get(rec.data(), 16));
            for (const DeviceRecord &d : rec) r.raises.push_back({d.source, d.cycle - before});
        }
        psx_devices_set_polled(0);
        EXPECT_EQ(runs[1], runs[0]);
        EXPECT_EQ(runs[1].cycles, 14u);
        EXPECT_EQ(runs[1].words, (std::vector<u32>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        // The DMA's own interrupt; a blank inside the walk adds its event's note and the GPU
        // tick's raise of line 0, two records at one cycle.
        EXPECT_EQ(runs[1].raises.size(), blank_in <= 14 ? 3u : 1u);
    }
}

}  // namespace
