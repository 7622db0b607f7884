// The linked-list prepass: ranks, the UI layer, rescued panels and enclosed parts, grouping
// and anchors, the dense UI, validation while the DMA walks, and a guest ordering table sent
// by linked-list DMA.
#include <vector>

#include "core/bus/bus.h"
#include "util/debug_rings.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_census.h"
#include "widescreen/ws_linked_list.h"
#include "ws_test_util.h"

// The prepass and every drawing command are watched through linker wraps.
extern "C" void __real_gpu_ws_prepass_linked_list(u32 start);
// The linker redirects calls of the plain name to the __wrap_ function, so the wrapper has to call
// this one or the census would never record.
extern "C" void __real_ws_census_record(u8 opcode);

namespace ws_test {
namespace {

// A copy is needed because the live array can be emptied while the list is still being walked, as
// the guest test's rewritten packet may cause. Each prepass replaces it.
std::vector<WsUiItem> g_prepass_items;     // items of the last prepass
// Grows with each rectangle drawn in the process, so a test that counts entries must clear it
// first.
std::vector<std::pair<u32, int>> g_draws;  // source address and whether an item was found

}  // namespace
}  // namespace ws_test

extern "C" void __wrap_gpu_ws_prepass_linked_list(u32 start) {
    // The real prepass runs first, since it fills the array and count that are copied next.
    __real_gpu_ws_prepass_linked_list(start);
    ws_test::g_prepass_items.assign(ws_ui_prepass, ws_ui_prepass + ws_ui_prepass_count);
}

extern "C" void __wrap_ws_census_record(u8 opcode) {
    // Leaves out polygons (0x20 to 0x3F) and lines (0x40 to 0x5F). The lookup happens here, while
    // the source address still belongs to the command being recorded.
    if (opcode >= 0x60) ws_test::g_draws.emplace_back(gp0_cmd_source_addr, ws_auto_ui_item() != nullptr);
    __real_ws_census_record(opcode);
}

namespace ws_test {
namespace {

// Each builder writes here, so a second list overwrites the first; finish with one before writing
// the next.
constexpr u32 kList = 0x80070000u;

// An ordering table in guest RAM: nodes laid out one after another, each linked to the next.
class OtBuilder {
public:
    // Adds a node with a header and no command words. The tests use such nodes as rank boundaries.
    OtBuilder &empty() {
        nodes_.emplace_back();
        return *this;
    }
    // The header keeps the word count in its top 8 bits, so a node may hold at most 255 words.
    OtBuilder &prim(std::vector<u32> words) {
        nodes_.push_back(std::move(words));
        return *this;
    }
    // Writes the list; returns the head address. node_addr(i) is the i-th node's address.
    u32 write() {
        // Addresses are laid out in a first pass because each header needs the address of the node
        // after it. A 4-word sprite at 0x80070000 takes 20 bytes, which puts the next node at
        // 0x80070014. Clearing the old addresses lets the same builder be written again.
        u32 at = kList;
        addr_.clear();
        for (const auto &n : nodes_) {
            addr_.push_back(at);
            at += 4 + 4 * static_cast<u32>(n.size());
        }
        for (size_t i = 0; i < nodes_.size(); ++i) {
            // Links hold the low 24 bits of an address and 0xFFFFFF ends the list, so that
            // sprite's header is 0x04070014, or 0x04FFFFFF when it comes last.
            const u32 next = i + 1 < nodes_.size() ? (addr_[i + 1] & 0xFFFFFFu) : 0xFFFFFFu;
            psx_host_write_word(addr_[i], static_cast<u32>(nodes_[i].size()) << 24 | next);
            for (size_t k = 0; k < nodes_[i].size(); ++k) psx_host_write_word(addr_[i] + 4 + 4 * static_cast<u32>(k), nodes_[i][k]);
        }
        return kList;
    }
    // Valid only after write(), and the index is not checked.
    u32 node_addr(size_t i) const { return addr_[i]; }

private:
    std::vector<std::vector<u32>> nodes_;
    std::vector<u32> addr_;
};

// x is masked because the sign bits of a negative value would spill into y: xy(-1, 2) is
// 0x0002FFFF.
constexpr u32 xy(s32 x, s32 y) { return static_cast<u32>(y) << 16 | (static_cast<u32>(x) & 0xFFFFu); }
// A textured sprite (0x64) of w x h at (x, y) with a CLUT.
std::vector<u32> sprite(s32 x, s32 y, s32 w, s32 h, u32 clut = 0x7F00u) {
    return {0x64808080u, xy(x, y), clut << 16, xy(w, h)};
}
// An untextured variable rectangle (a panel).
std::vector<u32> panel(s32 x, s32 y, s32 w, s32 h) { return {0x60404040u, xy(x, y), xy(w, h)}; }

class WsPrepass : public WsTest {
protected:
    // The right edge of the drawing area is inclusive, so 0 to 319 makes it 320 columns wide.
    void SetUp() override {
        WsTest::SetUp();
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_ui_squash(1);
        draw_area_left = 0;
        draw_area_right = 319;
    }
};

TEST_F(WsPrepass, RanksAndTheUiLayer) {
    OtBuilder a;
    a.prim(sprite(10, 10, 16, 16)).empty().prim(sprite(100, 100, 16, 16));
    gpu_ws_prepass_linked_list(a.write());
    ASSERT_EQ(ws_ui_prepass_count, 1) << "the sprite before the first empty node has no rank";
    EXPECT_EQ(ws_ui_prepass[0].x, 100);
    EXPECT_EQ(ws_ui_prepass[0].rank, 0);
    EXPECT_EQ(ws_ui_prepass_node_count, 3);

    OtBuilder b;
    // The sprite has rank 0 and the line command rank 1. The higher rank is the UI layer, so the
    // sprite is rejected for its rank and no item remains.
    b.empty().prim(sprite(100, 100, 16, 16)).empty().prim({0x40FFFFFFu, xy(0, 0), xy(10, 10)});
    gpu_ws_prepass_linked_list(b.write());
    EXPECT_EQ(ws_ui_prepass_rank, 1) << "a rank of lines only is still the UI rank";
    EXPECT_EQ(ws_ui_prepass_count, 0);
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_RANK], 1u);
}

TEST_F(WsPrepass, BackingPanelWithinFourPixelsIsRescued) {
    for (s32 gap : {4, 5}) {
        OtBuilder l;
        // The sprite ends at y 66, so the panel starts at 70 or 71. The panel lies one rank below
        // the UI and would be dropped for that, but a gap of up to 4 pixels saves it.
        l.empty().prim(panel(100, 50 + 16 + gap, 16, 16)).empty().prim(sprite(100, 50, 32, 16));
        gpu_ws_prepass_linked_list(l.write());
        EXPECT_EQ(ws_ui_prepass_count, gap < 5 ? 2 : 1) << "gap " << gap;
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_BACKING_PANELS], gap < 5 ? 1u : 0u);
    }
}

TEST_F(WsPrepass, EnclosedTriangleIsKept) {
    for (s32 right : {180, 181}) {
        OtBuilder l;
        // The two sprites touch and together cover x 100 to 180 and y 50 to 70. Neither spans the
        // triangle alone, so it has to be judged against the pair; a corner at 181 sticks out by
        // one pixel and the triangle is dropped.
        l.empty()
            .prim(sprite(100, 50, 40, 20))
            .prim(sprite(140, 50, 40, 20))
            .prim({0x20FFFFFFu, xy(110, 55), xy(right, 55), xy(110, 69)});
        gpu_ws_prepass_linked_list(l.write());
        EXPECT_EQ(ws_ui_prepass_count, right == 180 ? 3 : 2) << "triangle to x " << right;
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_ENCLOSED_PARTS], right == 180 ? 1u : 0u);
    }
}

TEST_F(WsPrepass, GroupingJoinsAndAnchors) {
    // The first element ends at x 10 and the second starts at 34 or 35. Equal roots mean one
    // group.
    for (s32 gap : {24, 25}) {
        // Same key, 20 pixels apart vertically so only the key rule can join them.
        WsUiGroupElem e[2] = {{7, 0, 10, 0, 10, 0, 0}, {7, 10 + gap, 10, 30, 10, 0, 1}};
        ws_ui_group_assign(e, 2, 320, 0, 0);
        EXPECT_EQ(e[0].root == e[1].root, gap == 24) << "gap " << gap;
    }
    // The pairs straddle the thirds of 320, about 106.7 and 213.3. [100, 113) has its centre at
    // 106.5 and goes left, [100, 114) at 107 goes to the middle; likewise 213 stays in the middle
    // and 213.5 goes right.
    const s32 groups[][3] = {{100, 13, 0}, {100, 14, 160}, {200, 26, 160}, {200, 27, 320}};
    for (const auto &g : groups) {
        WsUiGroupElem e{1, g[0], g[1], 0, 10, -1, 0};
        ws_ui_group_assign(&e, 1, 320, 0, 0);
        EXPECT_EQ(e.anchor_x, g[2]) << "[" << g[0] << ", " << g[0] + g[1] << ")";
    }
}

TEST_F(WsPrepass, ThirtyTwoItemsMakeTheUiDense) {
    OtBuilder l;
    l.empty();
    // Eight columns by four rows, each sprite with its own CLUT.
    for (s32 i = 0; i < 32; ++i) l.prim(sprite(8 + (i % 8) * 36, 8 + (i / 8) * 30, 8, 8, 0x7F00u + static_cast<u32>(i)));
    gpu_ws_prepass_linked_list(l.write());
    ASSERT_EQ(ws_ui_prepass_count, 32);
    EXPECT_EQ(ws_auto_ui_dense, 1);
    // In the dense case each item is its own root and is anchored to the middle, wherever it lies:
    // the first sprite at x 8 gets 160 too.
    for (s32 i = 0; i < 32; ++i) {
        EXPECT_EQ(ws_ui_prepass[i].anchor_x, 160);
        EXPECT_EQ(ws_ui_prepass[i].root, static_cast<u32>(i));
    }
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_prepass_linked_list(l.write());
    EXPECT_EQ(ws_auto_ui_dense, 0) << "GTE game mode keeps the groups";
}

TEST_F(WsPrepass, ChangedHeaderDiscardsThePrepass) {
    OtBuilder l;
    l.empty().prim(sprite(100, 50, 16, 16));
    gpu_ws_prepass_linked_list(l.write());
    ASSERT_EQ(ws_ui_prepass_count, 1);
    // Header and words are passed as the DMA walk would find them, unchanged, so the record has to
    // survive.
    gpu_ws_validate_linked_list_header(l.node_addr(0), psx_read_word(l.node_addr(0)));
    gpu_ws_validate_linked_list_node(l.node_addr(1), 4);
    ASSERT_EQ(ws_ui_prepass_count, 1) << "the walk matches the record";
    // The counters run on, so the test compares with the value read before.
    const u32 why = ws_ui_stale_why[3];
    // The recorded header is 0x04FFFFFF. A count of 5 disagrees with it, and one such difference
    // discards all items, not just this node's.
    gpu_ws_validate_linked_list_header(l.node_addr(1), 0x05FFFFFFu);
    EXPECT_EQ(ws_ui_stale_why[3], why + 1);
    EXPECT_EQ(ws_ui_prepass_count, 0);
    // Sets up the sprite as the command being executed, with its exact words, so that a null
    // answer comes from the discarded prepass and not from a mismatch.
    gp0_cmd_source_addr = l.node_addr(1) + 4;
    gp0_words_needed = 4;
    for (u32 i = 0; i < 4; ++i) gp0_cmd_buf[i] = psx_read_word(l.node_addr(1) + 4 + 4 * i);
    EXPECT_EQ(ws_auto_ui_item(), nullptr);
}

TEST_F(WsPrepass, GuestOrderingTableByLinkedListDma) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("ws_ot"));
    m.boot();
    m.load(exe);
    gpu_ws_reset_config();
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    g_prepass_items.clear();
    g_draws.clear();
    psx_debug_rings_enable(1);  // the draws are seen through the census, which then records
    const u32 why = ws_ui_stale_why[1];
    m.run();
    ASSERT_EQ(m.mailbox(1), 0x600DC0DEu);

    struct Want {
        s32 x, y, anchor;
    };
    const Want want[3] = {{8, 8, 0}, {140, 200, 160}, {270, 8, 320}};
    // Uses the copy taken by the wrap, because the rewritten packet makes the live record stale
    // during the run.
    ASSERT_EQ(g_prepass_items.size(), 3u) << "exactly the HUD sprites";
    std::vector<u32> hud_cmds;
    // The mailbox gives the address of each packet's link word; the command starts 4 bytes later,
    // and that is the address items are keyed by.
    for (u32 i = 0; i < 3; ++i) hud_cmds.push_back(m.mailbox(8 + i) + 4);
    for (const WsUiItem &it : g_prepass_items) {
        bool matched = false;
        // Matches by physical address, so the order of the items does not matter. The sprites are
        // 40 wide with centres at 28, 160 and 290, hence the anchors 0, 160 and 320.
        for (u32 i = 0; i < 3; ++i) {
            if (it.packet_key != (hud_cmds[i] & 0x1FFFFFFFu)) continue;
            matched = true;
            EXPECT_EQ(it.x, want[i].x);
            EXPECT_EQ(it.y, want[i].y);
            EXPECT_EQ(it.w, 40);
            EXPECT_EQ(it.h, 16);
            EXPECT_EQ(it.anchor_x, want[i].anchor) << "sprite " << i;
        }
        EXPECT_TRUE(matched) << "item at " << it.x << "," << it.y;
    }

    // Three sprites through the list, each found; the moved one again by block DMA, not found.
    ASSERT_EQ(g_draws.size(), 4u);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(g_draws[i].second, 1) << "draw " << i;
    // The fourth draw comes from the middle sprite's own packet, so the address alone would match;
    // the lookup must fail all the same.
    EXPECT_EQ(g_draws[3].first & 0x1FFFFFFFu, hud_cmds[1] & 0x1FFFFFFFu);
    EXPECT_EQ(g_draws[3].second, 0);
    EXPECT_EQ(ws_ui_stale_why[1], why + 1) << "the rewritten packet's guard differs at draw time";
}

}  // namespace
}  // namespace ws_test
