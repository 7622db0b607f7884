// Render-pass guards: the store router's classes and forwarding, the device-read guard, and the
// CPU VRAM journal on a synthetic 1024 x 512 image (clipping, containment, rollback with the
// oldest pixels winning, the 64th region covering the whole surface).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/time/cycles.h"
#include "framegen/passes/render_pass_tx.h"
#include "framegen/render_pass.h"

namespace {

// Calls the guards directly on hand-made memory, without booting a machine. Router stores either
// land in the RAM and scratchpad vectors or pass through a callback that records them here, so a
// test can tell accepted, forwarded and refused stores apart. The device-read guard works on
// session-wide state and is reset before and after use. For video memory the order is fixed: the
// policy clips the rectangle and decides, the journal saves the old pixels, and only then is the
// image written.
struct Forwarded {
    u32 addr, value, width;
};
// At file scope because the callback is a plain function without a context argument. Cleared
// before each store whose forwarding is checked.
std::vector<Forwarded> g_forwarded;
void record_write(u32 addr, u32 value, u32 width) { g_forwarded.push_back({addr, value, width}); }

TEST(RenderPassGuards, StoreRouterClassesAndForwarding) {
    std::vector<u8> ram(2u << 20, 0), spad(1024, 0);
    // The 0 before the callback is the isolated-cache flag; a second context further down sets it.
    const RenderPassStoreContext ctx{ram.data(), static_cast<u32>(ram.size()), spad.data(), 1024, 0, record_write};
    struct Case {
        u32 addr, value, width;
        // -1 means the store was accepted; 0 to 5 name the kind of device that refused it.
        int cls;
        bool forwarded;
    } cases[] = {
        {0x1F801814u, 0x10000000u, 2, 4, false},   // 16-bit GP1
        {0x1F801814u, 0x01000000u, 4, 4, false},   // GP1 command 0x01
        {0x1F801814u, 0x10000007u, 4, -1, true},   // GP1 info request reaches the GPU
        {0x1F801814u, 0x04000002u, 4, -1, true},   // GP1 DMA direction
        {0x1F801810u, 0xE1000000u, 4, -1, true},   // GP0 word
        {0x1F801810u, 0x1234u, 2, 4, false},       // GP0 halfword
        {0x1F801104u, 0x0100u, 4, 2, false},       // root counter 0 mode
        {0x1F801074u, 0x1u, 4, -1, true},          // I_MASK
        {0x1F8010F0u, 0x0800u, 4, -1, true},       // DPCR
        {0x1F8010A8u, 0x01000401u, 4, -1, true},   // DMA channel 2
        {0x1F8010E8u, 0x11000002u, 4, -1, true},   // DMA channel 6
        {0x1F801088u, 0x1u, 4, 3, false},          // DMA channel 0
        {0x1F801C00u, 0x1u, 2, 0, false},          // SPU voice register
        {0x1F801801u, 0x1u, 1, 1, false},          // CD-ROM
        {0x1F801050u, 0x1u, 1, 5, false},          // SIO1: other
        {0xFFFE0130u, 0x800u, 4, 5, false},        // cache control
        {0x00900000u, 0x1u, 4, 5, false},          // above RAM mirrors, no arena
    };
    for (const Case &c : cases) {
        g_forwarded.clear();
        EXPECT_EQ(render_pass_store_to(&ctx, c.addr, c.value, c.width), c.cls) << std::hex << c.addr;
        // Fatal on a mismatch, since the element read below would not exist in an empty list.
        ASSERT_EQ(g_forwarded.size(), c.forwarded ? 1u : 0u) << std::hex << c.addr;
        if (c.forwarded) {
            EXPECT_EQ(g_forwarded[0].width, c.width);
        }
        // The classifier is asked directly only for addresses in the I/O range, where it must
        // agree with the router. The cache control and high RAM cases lie outside it.
        if (c.addr >= 0x1F801000u && c.addr <= 0x1F803FFFu) {
            EXPECT_EQ(render_pass_mmio_class(c.addr, c.value, c.width), c.cls) << std::hex << c.addr;
        }
    }
    // Stores through KSEG0 and KSEG1 reach the device at its physical address, as outside a pass.
    for (const u32 addr : {0xBF801810u, 0x9F8010A8u}) {
        g_forwarded.clear();
        EXPECT_EQ(render_pass_store_to(&ctx, addr, 0xE1000000u, 4), -1) << std::hex << addr;
        ASSERT_EQ(g_forwarded.size(), 1u) << std::hex << addr;
        // Masking the top three bits gives the physical address: 0xBF801810 becomes 0x1F801810.
        EXPECT_EQ(g_forwarded[0].addr, addr & 0x1FFFFFFFu);
    }
    g_forwarded.clear();
    EXPECT_EQ(render_pass_store_to(&ctx, 0x00200004u, 0xA1B2C3D4u, 4), -1) << "the 2 MiB mirror folds onto RAM";
    // 0x00200004 less 2 MiB is offset 4, and the word is stored little-endian: 0xD4 first, 0xA1
    // last.
    EXPECT_EQ(ram[4], 0xD4);
    EXPECT_EQ(ram[7], 0xA1);
    // KSEG0 address and mirror together: 0x80600010 is physical 0x00600010, which is three times 2
    // MiB plus 0x10.
    EXPECT_EQ(render_pass_store_to(&ctx, 0x80600010u, 0x55u, 1), -1);
    EXPECT_EQ(ram[0x10], 0x55);
    EXPECT_EQ(render_pass_store_to(&ctx, 0x1F8003FEu, 0xAABBCCDDu, 4), -1) << "stops at the scratchpad's end";
    // Only two of the four bytes fit below 0x400. The low ones are kept, 0xBB and 0xAA are
    // dropped, and the store still counts as accepted.
    EXPECT_EQ(spad[0x3FE], 0xDD);
    EXPECT_EQ(spad[0x3FF], 0xCC);
    const RenderPassStoreContext isolated{ram.data(), static_cast<u32>(ram.size()), spad.data(), 1024, 1, record_write};
    EXPECT_EQ(render_pass_store_to(&isolated, 0x00000020u, 0xFFu, 1), -1);
    EXPECT_EQ(ram[0x20], 0) << "an isolated-cache store is the cache's";
    // Covers every store since the last clear: RAM, scratchpad and isolated stores are accepted
    // without reaching the callback.
    EXPECT_TRUE(g_forwarded.empty());
}

TEST(RenderPassGuards, DeviceReadsOfUncheckpointedDevicesFault) {
    render_pass_reset_session();
    g_psx_render_pass_active = 1;
    // Captured and discarded, so that anything the refused reads print stays out of the test
    // output.
    testing::internal::CaptureStderr();
    const struct {
        u32 addr, width;
        int allowed;
    } reads[] = {{0x1F801800u, 1, 0}, {0x1F801814u, 4, 1}, {0x1F801104u, 4, 1}, {0x1F801044u, 2, 0},
                 {0x1F801824u, 4, 0}, {0x1F801DAEu, 2, 0}, {0x1F801070u, 4, 1}};
    for (const auto &r : reads) EXPECT_EQ(render_pass_mmio_read_allowed(r.addr, r.width), r.allowed) << std::hex << r.addr;
    testing::internal::GetCapturedStderr();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801800u, 1), 1) << "no pass: everything allowed";
    PSXRenderPassStats st;
    render_pass_get_stats(&st);
    // Four table entries are refused. The allowed read after the last of them, and the one made
    // with no pass active, neither add to the count nor replace the recorded address.
    EXPECT_EQ(st.device_reads, 4u);
    EXPECT_EQ(st.last_device_read, 0x1F801DAEu);
    EXPECT_EQ(st.last_device_read_width, 2u);
    EXPECT_STREQ(st.last_failure.reason, "device_read");
    render_pass_reset_session();
}

// A row-major 16-bit surface. Filling has no bounds check, so callers must pass a rectangle
// already clipped to 1024 x 512.
struct Image {
    std::vector<u16> px = std::vector<u16>(1024 * 512);
    void fill(s32 x, s32 y, s32 w, s32 h, u16 v) {
        for (s32 r = y; r < y + h; ++r)
            for (s32 c = x; c < x + w; ++c) px[static_cast<size_t>(r) * 1024 + c] = v;
    }
    u16 at(s32 x, s32 y) const { return px[static_cast<size_t>(y) * 1024 + x]; }
};

// The CPU side of a guarded VRAM write: policy, journal when asked, then the write.
int guarded_fill(RenderPassJournal &j, Image &img, s32 x, s32 y, s32 w, s32 h, u16 v) {
    // The pass rectangle covers 100 to 163 on both axes, and the 1 permits journaling. The
    // rectangle goes in by pointer because the policy may clip or widen it, and the later steps
    // must use the result.
    const int answer = render_pass_vram_policy(&j, 100, 100, 64, 64, 1024, 512, 1, &x, &y, &w, &h);
    if (answer == 2) return 2;
    // Must precede the fill, as it copies the pixels about to be lost. If it fails, nothing is
    // written.
    if (answer == 1 && render_pass_journal_add(&j, img.px.data(), 1024, x, y, w, h) < 0) return 2;
    // Clipping can leave an empty rectangle that is still answered with 0.
    if (w > 0 && h > 0) img.fill(x, y, w, h, v);
    return answer;
}

TEST(RenderPassGuards, VramJournalRollsBackOutsideThePassRectangle) {
    RenderPassJournal j{};
    Image img;
    img.fill(0, 0, 1024, 512, 0x1111);
    EXPECT_EQ(guarded_fill(j, img, 110, 110, 16, 16, 0x7FFF), 0) << "inside the pass rectangle: not journaled";
    EXPECT_EQ(j.count, 0);
    EXPECT_EQ(guarded_fill(j, img, 200, 100, 8, 8, 0x2222), 1);
    img.fill(200, 100, 8, 8, 0x2222);
    EXPECT_EQ(guarded_fill(j, img, 204, 104, 8, 8, 0x3333), 1) << "overlaps, not contained: a second entry";
    EXPECT_EQ(guarded_fill(j, img, 201, 101, 2, 2, 0x4444), 0) << "inside a journaled region";
    EXPECT_EQ(j.count, 2);
    // Pixel (205, 105) is in both entries: the second saved 0x2222, the first 0x1111. Applying the
    // first one last gives back the original.
    render_pass_journal_rollback(&j, img.px.data(), 1024);
    EXPECT_EQ(j.count, 0);
    EXPECT_EQ(img.at(205, 105), 0x1111) << "the oldest saved pixels win";
    EXPECT_EQ(img.at(210, 110), 0x1111);
    EXPECT_EQ(img.at(201, 101), 0x1111);
    EXPECT_EQ(img.at(110, 110), 0x7FFF) << "the pass's own rectangle keeps its drawing";

    s32 x = -16, y = 10, w = 32, h = 4;
    // Columns -16 to 15 are clipped to 0 to 15. Only the policy is called here, so the journal
    // stays empty.
    EXPECT_EQ(render_pass_vram_policy(&j, 100, 100, 64, 64, 1024, 512, 1, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 16);
    x = 2000, w = 8;
    EXPECT_EQ(render_pass_vram_policy(&j, 100, 100, 64, 64, 1024, 512, 1, &x, &y, &w, &h), 0) << "nothing left";
    x = 0, y = 0, w = 4, h = 4;
    EXPECT_EQ(render_pass_vram_policy(&j, 100, 100, 64, 64, 1024, 512, 0, &x, &y, &w, &h), 2) << "journal not allowed";

    // Strips 4 pixels wide, 8 apart and below the pass rectangle: none contains another, so each
    // takes its own entry, 0 to 62.
    for (int i = 0; i < 63; ++i) ASSERT_EQ(guarded_fill(j, img, 8 * i, 300, 4, 4, 0x5555), 1) << i;
    x = 900, y = 400, w = 4, h = 4;
    ASSERT_EQ(render_pass_vram_policy(&j, 100, 100, 64, 64, 1024, 512, 1, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512) << "the 64th region is the whole surface";
    // Index 63 is the last entry. It saves the surface as it is now, with the 0x5555 strips and
    // the pass's 0x7FFF already in it.
    ASSERT_EQ(render_pass_journal_add(&j, img.px.data(), 1024, x, y, w, h), 63);
    img.fill(0, 0, 1024, 512, 0x6666);
    EXPECT_EQ(guarded_fill(j, img, 500, 20, 30, 30, 0x7777), 0) << "covered from now on";
    render_pass_journal_rollback(&j, img.px.data(), 1024);
    // The full-surface entry alone would bring back 0x5555 here; the older strip entry then
    // restores 0x1111.
    EXPECT_EQ(img.at(0, 300), 0x1111);
    EXPECT_EQ(img.at(900, 400), 0x1111);
    EXPECT_EQ(img.at(110, 110), 0x7FFF);
    render_pass_journal_free(&j);
    // Rollback only empties the count for reuse; freeing also drops the saved pixels and clears
    // the pointer.
    EXPECT_EQ(j.entries[0].pixels, nullptr);
}

}  // namespace
