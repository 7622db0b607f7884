// The view anchor, view layers and the 2D background column streaming at 16:9 native-wide
// (side offset 53 on a 320-wide display), on a synthetic layer, page-map and tile layout in
// guest memory.
#include "core/bus/bus.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_debug_record.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

// Anchor addresses.
constexpr u32 kCam = 0x80140000u, kMin = 0x80140002u, kMax = 0x80140004u, kActive = 0x80140006u;
// Streaming layout: two layers of 84 bytes, 64-column rings, map rows of 4 pages, 16 bytes of
// page map per layer.
constexpr u32 kLayers = 0x80100000u, kRing = 0x80110000u, kMapSize = 0x80120000u, kLayerStride = 0x80120004u;
constexpr u32 kMap = 0x80121000u, kTiles = 0x80130000u;
constexpr u32 kRowLen = 4, kMapStride = 16;

// The tile halfword of a metatile's row and column, distinct over the whole layout.
u32 tile_value(u32 metatile, u32 row, u32 col) { return metatile << 8 | row << 4 | col; }
// The metatile of a layer's page p in page row r.
u32 metatile_of(u32 layer, u32 p, u32 r) { return (layer * 5 + r * 3 + p) % 7 + 1; }

class WsBg2d : public WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        ASSERT_EQ(ws_nw_configured_offset(), 53);
    }
    static void half(u32 a, s32 v) { psx_host_write_half(a, static_cast<u32>(v) & 0xFFFFu); }
    static void anchor(s32 cam, s32 lo, s32 hi, u32 active) {
        half(kCam, cam);
        half(kMin, lo);
        half(kMax, hi);
        psx_host_write_byte(kActive, active);
        gpu_ws_set_view_anchor(kCam, kMin, kMax, kActive);
    }
    static void layer(u32 i, s32 scroll_x, s32 scroll_y, u32 first_page, u32 last_page, u32 flags) {
        const u32 at = kLayers + i * 84;
        half(at + 10, scroll_x);
        half(at + 14, scroll_y);
        psx_host_write_byte(at + 77, first_page);
        psx_host_write_byte(at + 78, last_page);
        psx_host_write_byte(at + 82, flags);
    }
    // Page map and tiles for two layers of 4 x 2 pages, an empty ring, the layout configured.
    static void streaming_layout() {
        gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kLayerStride, 64, 2, 84, 1000);
        psx_host_write_byte(kMapSize, kRowLen);
        half(kLayerStride, kMapStride);
        psx_host_write_word(0x1F800004u, kMap);
        psx_host_write_word(0x1F800008u, kTiles);
        for (u32 l = 0; l < 2; ++l)
            for (u32 r = 0; r < 2; ++r)
                for (u32 p = 0; p < kRowLen; ++p) psx_host_write_byte(kMap + l * kMapStride + r * kRowLen + p, metatile_of(l, p, r));
        for (u32 m = 1; m <= 7; ++m)
            for (u32 row = 0; row < 16; ++row)
                for (u32 col = 0; col < 16; ++col) half(kTiles + m * 512 + row * 32 + col * 2, static_cast<s32>(tile_value(m, row, col)));
        for (u32 a = kRing; a < kRing + 2 * 64 * 64; a += 4) psx_host_write_word(a, 0);
    }
    static u32 ring(u32 layer, u32 column, u32 row) {
        return psx_read_half(kRing + layer * 64 * 64 + (column + 64 * row) * 2) & 0xFFFFu;
    }
    static WsView current() {
        WsView v{};
        ws_view_current(&v);
        return v;
    }
};

void expect_view(const WsView &v, std::initializer_list<s32> want, const char *what) {
    const s32 *w = want.begin();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v.v[i], w[i]) << what << ", field " << i;
}

TEST_F(WsBg2d, ViewAnchorSpreadsTheRevealByTheCameraRoom) {
    expect_view(current(), {53, 53, 0, 0, 0}, "no anchor");
    struct Case {
        const char *name;
        s32 cam, lo, hi;
        u32 active;
        std::initializer_list<s32> want;
    } cases[] = {
        {"10 from the left bound", 110, 100, 1000, 1, {10, 96, -43, 0, 0}},
        {"10 from the right bound", 990, 100, 1000, 1, {96, 10, 43, 0, 0}},
        {"room for neither side", 110, 100, 120, 1, {10, 10, 0, 43, 43}},
        {"camera past its bound", 90, 100, 1000, 1, {53, 53, 0, 0, 0}},
        {"view inactive", 110, 100, 1000, 0, {53, 53, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        anchor(c.cam, c.lo, c.hi, c.active);
        ws_view_sample();
        expect_view(current(), c.want, c.name);
    }
    anchor(110, 100, 1000, 1);
    ASSERT_EQ(gpu_ws_set_view_bounds_override(1, 0, 2000), 1);
    ws_view_sample();
    expect_view(current(), {53, 53, 0, 0, 0}, "override bounds with room on both sides");
    GpuWsDebugInfo d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.view_anchor, 1);
    EXPECT_EQ(d.view_left, 53);
    gpu_ws_set_view_bounds_override(0, 0, 0);
    ws_view_sample();
    frame(5001);
    expect_view(current(), {10, 96, -43, 0, 0}, "trusted in the next frame");
    frame(5002);
    expect_view(current(), {53, 53, 0, 0, 0}, "stale after two frames");
}

TEST_F(WsBg2d, SettingTheAnchorForgetsTheViewSampledBefore) {
    anchor(110, 100, 1000, 1);
    ws_view_sample();
    expect_view(current(), {10, 96, -43, 0, 0}, "sampled");
    anchor(990, 100, 1000, 1);
    expect_view(current(), {53, 53, 0, 0, 0}, "set again in the same frame, not sampled yet");
    frame(5001);
    expect_view(current(), {53, 53, 0, 0, 0}, "nor in the next frame");
    ws_view_sample();
    expect_view(current(), {96, 10, 43, 0, 0}, "sampled from the new camera");
    // Start-up sets the anchor before the first host frame: frame 0 has no sampled view either.
    frame(0);
    anchor(110, 100, 1000, 1);
    expect_view(current(), {53, 53, 0, 0, 0}, "set at host frame 0, not sampled yet");
}

TEST_F(WsBg2d, LayerViewsFollowTheirOwnScroll) {
    anchor(110, 100, 1000, 1);
    ws_view_sample();
    // Layer 0 scrolls over pages 0..3 (0..1024) with its own view; layer 1 covers page 0 only.
    gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kLayerStride, 64, 2, 84, 1000);
    layer(0, 600, 0, 0, 3, 0x80);
    layer(1, 20, 0, 0, 0, 0x80);
    gpu_ws_bg2d_begin_view_layer(0, 0x80050000u, 0x3u);
    EXPECT_EQ(ws_view_layer, 0);
    gpu_ws_bg2d_end_view_layer(0, 0x80050100u);
    EXPECT_EQ(ws_view_layer, -1);
    // Room on both sides: the frame's left reveal (shift -43 + 53 = 10) stays.
    expect_view(ws_view_layers[0].view, {10, 96, -43, 0, 0}, "layer 0");
    WsView v{};
    ws_bg2d_layer_view(&v, 1);
    expect_view(v, {10, 96, -43, 0, 0}, "layer 1 narrower than the wide screen, no host arena");
    ws_bg2d_layer_view(&v, 2);
    expect_view(v, {10, 96, -43, 0, 0}, "a layer outside the mask");
    layer(0, 660, 0, 0, 3, 0x80);
    ws_bg2d_layer_view(&v, 0);
    expect_view(v, {62, 44, 9, 0, 0}, "44 pixels from the layer's right end");

    // A command inside the layer's packets takes the layer's view, one outside the frame's.
    WsView cmd{};
    executing(0x80050040u, {0x60000000u, 0, 0x00100010u});
    ws_view_packet(&cmd);
    expect_view(cmd, {10, 96, -43, 0, 0}, "inside the layer");
    ws_view_layers[0].view = WsView{{1, 2, 3, 4, 5}};
    ws_view_packet(&cmd);
    expect_view(cmd, {1, 2, 3, 4, 5}, "the recorded layer view");
    executing(0x80050200u, {0x60000000u, 0, 0x00100010u});
    ws_view_packet(&cmd);
    expect_view(cmd, {10, 96, -43, 0, 0}, "outside the layer");
    frame(5002);
    executing(0x80050040u, {0x60000000u, 0, 0x00100010u});
    ws_view_sample();
    ws_view_packet(&cmd);
    expect_view(cmd, {10, 96, -43, 0, 0}, "a layer from two frames ago");

    // With a host arena, a layer narrower than the wide screen is padded evenly.
    ASSERT_EQ(gpu_ws_bg2d_set_host_arena(0x80160000u, 0x400), 0);
    const u32 generations = g_bg2d_host_generation;
    gpu_ws_bg2d_begin_view_layer(0, 0x80050000u, 0x3u);
    EXPECT_EQ(g_bg2d_host_generation, generations + 1);
    ws_bg2d_layer_view(&v, 1);
    // span 426 over 256: excess 170 split 85 / 85; left 20, right 0, shift 20 - 53 + 85.
    expect_view(v, {20, 0, 52, 85, 85}, "padded layer");
    GpuWsDebugInfo d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.bg2d_generations, generations + 1);
    gpu_ws_bg2d_set_host_arena(0x80160004u, 0x400);
    EXPECT_EQ(g_bg2d_host_size, 0u) << "a base off 32-byte alignment sets no arena";
}

TEST_F(WsBg2d, ColumnHooksWidenByTheRevealColumns) {
    // Reveal 53 on each side: 4 extra columns left and right.
    EXPECT_EQ(psx_ws_vessat_bg_cols(21), 29);
    EXPECT_EQ(g_bg2d_native_cols, 21);
    EXPECT_EQ(psx_ws_bg2d_startcol(10, 0x3F), 6);
    EXPECT_EQ(psx_ws_vessat_bg_startcol(2), 62);
    EXPECT_EQ(psx_ws_vessat_bg_startx(100), 36);
    EXPECT_EQ(psx_ws_vessat_bg_stream_left(100), 36);
    EXPECT_EQ(psx_ws_vessat_bg_stream_right(100), 164);
    EXPECT_EQ(psx_ws_bg2d_undercap(600, 500), 1) << "the packet cap rises while extra columns stream";
    EXPECT_EQ(psx_ws_vessat_bg_undercap(1000), 0);
    EXPECT_EQ(psx_ws_vessat_bg_bufbase(0x800A0000u), 0x800A0000u);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0) gpu_ws_bg2d_set_host_arena(0x80160000u, 0x400);
        else gpu_ws_configure(16, 9, 0, 0, 1);
        EXPECT_EQ(psx_ws_vessat_bg_cols(21), 21) << pass;
        EXPECT_EQ(psx_ws_vessat_bg_startx(100), 100) << pass;
        EXPECT_EQ(psx_ws_vessat_bg_stream_right(100), 100) << pass;
        EXPECT_EQ(psx_ws_bg2d_undercap(600, 500), 0) << pass;
        gpu_ws_bg2d_set_host_arena(0, 0);
    }
}

TEST_F(WsBg2d, RefillWritesTheWideRingAndTheValidatorAgrees) {
    streaming_layout();
    layer(0, 300, 40, 0, 3, 0xFF);  // no parent
    layer(1, 20, 0, 0, 3, 0x00);    // relative to layer 0: at 320, 40
    u32 bad = 0;
    const u32 checked = gpu_ws_vessat_validate(&bad);
    EXPECT_EQ(checked, 2u * 21 * 18);
    EXPECT_EQ(bad, checked) << "an empty ring differs everywhere";

    frame(6000);
    EXPECT_EQ(psx_ws_vessat_bg_cols(21), 29);
    EXPECT_EQ(gpu_ws_vessat_refill_cols(), 2 * 29);
    EXPECT_EQ(gpu_ws_vessat_validate(&bad), checked);
    EXPECT_EQ(bad, 0u);

    // The leftmost extra column of layer 0: x 300 - 64 = 236, ring and source column 14, top y
    // 24 (row 1 of page row 0), page 0.
    EXPECT_EQ(ring(0, 14, 1), tile_value(metatile_of(0, 0, 0), 1, 14));
    // Layer 1's rightmost extra column: x 320 + 16 * 24 = 704, page 2, ring column 44, source
    // column 12; row 15 of page row 0 sits in ring row 15, and ring row 16 starts page row 1.
    EXPECT_EQ(ring(1, 44, 15), tile_value(metatile_of(1, 2, 0), 15, 12));
    EXPECT_EQ(ring(1, 44, 16), tile_value(metatile_of(1, 2, 1), 0, 12));
    EXPECT_EQ(ring(1, 44, 18), tile_value(metatile_of(1, 2, 1), 2, 12)) << "18 rows from ring row 1";
    EXPECT_EQ(ring(1, 44, 19), 0u);

    // Once per frame: a later hook call in the same frame does not refill.
    psx_host_write_half(kRing + (14 + 64) * 2, 0xBEEF);
    psx_ws_vessat_bg_startcol(0);
    EXPECT_EQ(ring(0, 14, 1), 0xBEEFu);
    gpu_ws_vessat_set_freshfix(0);
    frame(6001);
    psx_ws_vessat_bg_cols(21);
    EXPECT_EQ(ring(0, 14, 1), 0xBEEFu) << "refill switched off";
    gpu_ws_vessat_set_freshfix(1);
    frame(6002);
    psx_ws_vessat_bg_cols(21);
    EXPECT_EQ(ring(0, 14, 1), tile_value(metatile_of(0, 0, 0), 1, 14));

    // Columns left of the map are cleared, not filled: layer 0 at x -40 clears ring columns
    // 58..63 and 0 over 17 rows from ring row 0 (y 0).
    layer(0, -40, 0, 0, 3, 0xFF);
    for (u32 row = 0; row < 32; ++row) half(kRing + (60 + 64 * row) * 2, 0x1234);
    frame(6003);
    psx_ws_vessat_bg_cols(21);
    EXPECT_EQ(ring(0, 60, 0), 0u);
    EXPECT_EQ(ring(0, 60, 16), 0u);
    EXPECT_EQ(ring(0, 60, 17), 0x1234u);
}

TEST_F(WsBg2d, FillColumnRefusesWhatIsNotThere) {
    streaming_layout();
    layer(0, 300, 40, 1, 2, 0xFF);  // pages 1..2: x 256..767
    u32 checked = 0, bad = 0;
    struct Case {
        s32 column_x, layer_x;
        int want;
    } cases[] = {{-16, 300, 0}, {240, 300, 2}, {256, 300, 1}, {768, 300, 1}, {768, 768, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(bg2d_fill_column(0, c.column_x, 24, c.layer_x, 0, &checked, &bad), c.want) << c.column_x;
    // Past the last page the column wraps to the first: 768 reads page 1.
    bg2d_fill_column(0, 768, 24, 300, 1, nullptr, nullptr);
    EXPECT_EQ(ring(0, 48, 2), tile_value(metatile_of(0, 1, 0), 2, 0));
    psx_host_write_word(0x1F800008u, 0);
    EXPECT_EQ(bg2d_fill_column(0, 256, 24, 300, 1, nullptr, nullptr), 0) << "no tile graphics";
}

}  // namespace
}  // namespace ws_test
