// Aspect-cone culling: the tight cone, the guard band with its queue guard, hysteresis, the
// clear on going back to 4:3, and thresholds that leave nothing inside.
#include <cstring>

#include "core/bus/bus.h"
#include "widescreen/ws_aspect_cone.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

constexpr u32 kSite = 0x80015000u;
constexpr u32 kForward = 0x80030000u;   // camera forward (0, 4096, 0)
constexpr u32 kQueue = 0x80030010u;     // 16-bit count of queue 0
constexpr u32 kObject = 0x80031000u;    // objects of type 3 (byte at +8)
constexpr u32 kTypeOffset = 8;
constexpr u32 kSlti = 0x28820000u | 724u;  // slti v0, a0, 724

// 16:9 projection with 20 guard pixels: m = 73, the tight cone uses 53. With the forward
// vector along y and a cosine of 724/1024 (about 45 degrees), an object at distance y = 1000
// is inside the tight cone up to |x| = 1331, in the guard band up to 1456 and inside the
// hysteresis cone (20 more pixels) up to 1581.
class WsCone : public WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        projection_16_9();
        gpu_ws_set_cull_guard_pixels(20);
        ASSERT_EQ(psx_ws_x_margin(), 73);
        psx_host_write_half(kForward, 0);
        psx_host_write_half(kForward + 2, 4096);
        psx_host_write_half(kForward + 4, 0);
        psx_host_write_half(kQueue, 0);
        for (u32 i = 0; i < 8; ++i) psx_host_write_byte(kObject + i * 0x20 + kTypeOffset, 3);
        configure(724, 1);
    }
    void configure(s32 cosine, s32 guard) {
        const u32 addrs[] = {kSite}, words[] = {kSlti};
        const s32 cos[] = {cosine}, obj[] = {16}, xr[] = {4}, yr[] = {5}, zr[] = {6}, qg[] = {guard};
        const u32 counts[] = {kQueue, 0, 0}, caps[] = {32, 0, 0}, masks[] = {1u << 3, 0, 0};
        gpu_ws_set_aspect_cone(addrs, words, cos, obj, xr, yr, zr, qg, 1, kForward, kTypeOffset, 20, 4, counts, caps,
                               masks);
    }
    static u32 object(u32 i) { return kObject + i * 0x20; }
    static int cone(u32 key, s32 x, int vanilla = 1) { return psx_ws_aspect_cone_result(kSite, vanilla, key, x, 1000, 0); }
};

TEST_F(WsCone, QueueReserveGuardsTheGuardBand) {
    psx_host_write_half(kQueue, 28);
    EXPECT_EQ(cone(object(0), 1400), 1) << "count 28 reaches capacity 32 less reserve 4";
    EXPECT_EQ(cone(object(1), 1200), 0) << "the tight cone keeps even with the queue full";
    psx_host_write_half(kQueue, 27);
    EXPECT_EQ(cone(object(2), 1400), 0);
    EXPECT_EQ(cone(0, 1400), 1) << "a key of 0 is rejected by the queue guard";
    EXPECT_EQ(cone(object(3), 1700), 1) << "outside every cone";
    EXPECT_EQ(cone(object(4), 1700, 0), 0) << "the game's own keep stands";
    EXPECT_EQ(ws_aspect_cone_queue_reject, 2u);
    EXPECT_EQ(ws_aspect_cone_queue_highwater[0], 28u);
    WsAspectConeSiteDebug d{};
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, &d), 1);
    EXPECT_EQ(d.addr, (kSite & 0x1FFFFFFFu) | 0x80000000u);
    EXPECT_EQ(d.counters[0], 6u);
}

TEST_F(WsCone, HysteresisKeepsWhatWasKept) {
    configure(724, 0);
    EXPECT_EQ(cone(object(0), 1400), 0) << "guard band, queue guard off";
    EXPECT_EQ(cone(object(0), 1500), 0) << "only inside the hysteresis cone, kept last time";
    EXPECT_EQ(cone(object(1), 1500), 1) << "the same place, not kept before";
    EXPECT_EQ(cone(object(1), 1500), 1);
    EXPECT_EQ(ws_aspect_cone_hysteresis_keep, 1u);
}

TEST_F(WsCone, GoingTo43ClearsTheTableOnce) {
    configure(724, 0);
    EXPECT_EQ(cone(object(0), 1400), 0);
    gpu_ws_configure(4, 3, 0, 0, 1);
    EXPECT_EQ(cone(object(0), 1500), 1) << "4:3: the vanilla result";
    EXPECT_EQ(ws_aspect_cone_wide_latched, 0);
    const WsAspectConeEntry empty[WS_ASPECT_CONE_SLOTS] = {};
    EXPECT_EQ(std::memcmp(ws_aspect_cone_state, empty, sizeof empty), 0);
    EXPECT_EQ(ws_aspect_cone_43_identity, 1u);
    projection_16_9();
    EXPECT_EQ(cone(object(0), 1500), 1) << "the kept flag went with the table";
}

TEST_F(WsCone, ThresholdsOutsideTheRangeKeepVanillaRejects) {
    for (s32 cosine : {0, 1024}) {
        configure(cosine, 0);
        EXPECT_EQ(cone(object(0), 0), 1) << cosine;
        EXPECT_EQ(cone(object(0), 0, 0), 0) << cosine;
    }
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 0, 4096, 724, 0), 0) << "forward too short in x and y";
}

TEST_F(WsCone, InterpreterFormReadsItsRegisters) {
    configure(724, 0);
    m.cpu.gpr[16] = object(5);
    m.cpu.gpr[4] = 1400;
    m.cpu.gpr[5] = 1000;
    m.cpu.gpr[6] = 0;
    u32 out = 9;
    EXPECT_EQ(psx_ws_aspect_cone_site(&m.cpu, kSite, kSlti, 1, &out), 1);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(psx_ws_aspect_cone_site(&m.cpu, kSite, kSlti + 1, 1, &out), 0) << "another instruction word";
    EXPECT_EQ(psx_ws_aspect_cone_site(&m.cpu, kSite + 4, kSlti, 1, &out), 0);
}

TEST_F(WsCone, NinthCollidingObjectReplacesTheLeastRecent) {
    configure(724, 0);
    // Keys whose hashes fall on one home slot: (key >> 2) * 433 equal modulo 512.
    const u32 base = 0x80040000u;
    for (u32 i = 0; i < 9; ++i) {
        frame(9000 + i);
        cone(base + i * 2048, 1400);
    }
    int oldest_present = 0, newest_present = 0;
    for (const WsAspectConeEntry &e : ws_aspect_cone_state) {
        oldest_present |= e.key == base;
        newest_present |= e.key == base + 8 * 2048;
    }
    EXPECT_EQ(oldest_present, 0);
    EXPECT_EQ(newest_present, 1);
}

}  // namespace
}  // namespace ws_test
