// Primitive tagging: the guard hash, tag freshness, probe-window eviction, guards against
// reused packets, what can never be tagged, the taggers' own limits and the role table.
#include <cmath>
#include <limits>

#include "core/bus/bus.h"
#include "gpu/gpu_snapshot.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_backdrop_sites.h"
#include "widescreen/ws_bdx.h"
#include "widescreen/ws_tags.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

// Writes GP0 packets into guest RAM, tags them by address, then makes a command current and asks
// whether its tag is found. A HUD tag counts when its key matches, it is less than three frames
// old and the command words still equal those seen when it was tagged. The lookup answers 1 for a
// hit, 0 for no entry, -1 for a stale one and -2 for changed words. Order matters: set the frame
// and write the packet before tagging, because the tag records both.
constexpr u32 kPacket = 0x80050000u;  // link word; the command words follow at +4

class WsTags : public WsTest {
protected:
    // Native-wide is the starting mode; tests that need projection configure it again.
    void SetUp() override {
        WsTest::SetUp();
        gpu_ws_configure(16, 9, 0, 0, 2);
    }
    // HUD tags are keyed by the physical address of the first command word, so kPacket gives
    // 0x00050004.
    static u32 hud_key(u32 at) { return (at + 4) & 0x1FFFFFFFu; }
};

// A textured 16 x 16 rectangle at (32, 16), four command words long.
const std::initializer_list<u32> kRect = {0x64808080u, 0x00100020u, 0x7F000000u, 0x00100010u};

TEST_F(WsTags, GuardHashOfNoWords) {
    // The null pointer must not be read when the count is zero.
    EXPECT_EQ(ws_tag_guard_hash(nullptr, 0), 0x44bd2bd473ccf799ull);
}

TEST_F(WsTags, SpriteTagIsFreshForThreeFrames) {
    gpu_ws_configure(16, 9, 0x80060000u, 0, 1);
    // The anchor is read from guest memory as a signed 16-bit value, so 0xFFF0 means -16.
    psx_host_write_word(0x80060000u, 0xFFF0u);  // anchor -16
    packet(kPacket, kRect);
    frame(100);
    // Register 4 is a0, the first argument, from which the hook takes the packet address.
    m.cpu.gpr[4] = kPacket;
    psx_ws_sprite_tag(&m.cpu);
    EXPECT_EQ(ws_last_tag_stamp, 100);
    executing(kPacket, kRect);
    // Stamped in frame 100, the tag holds at ages 0, 1 and 2 and is stale at 3.
    for (u64 f : {100, 101, 102, 103}) {
        frame(f);
        EXPECT_EQ(psx_ws_prim_is_tagged(), f < 103 ? 1 : 0) << "frame " << f;
    }
    // This table is indexed by the link word's address, the HUD table by the command's 4 bytes
    // later, so the same packet gets slot 0 here and home slot 1 there.
    const u32 slot = (hud_key(kPacket) - 4) >> 2 & 0xFFF;
    EXPECT_EQ(ws_tags[slot].anchor, -16);

    frame(200);
    gpu_ws_tag_hud_prim(kPacket, 5);
    EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, hud_key(kPacket), 4, 199, nullptr), -1)
        << "an entry stamped after the current frame is stale";
    s32 side = 0;
    EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, hud_key(kPacket), 4, 202, &side), 1);
    // Only the sign of the side is kept: 5 comes back as 1.
    EXPECT_EQ(side, 1);
    EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, hud_key(kPacket), 4, 203, nullptr), -1);
}

TEST_F(WsTags, NinthKeyEvictsTheFarthestStaleSlotElseHome) {
    // Nine packets 16 KiB apart share one home slot.
    const auto at = [](u32 i) { return kPacket + i * 0x4000u; };
    for (u32 i = 0; i < 9; ++i) packet(at(i), kRect);
    const u32 home = hud_key(at(0)) >> 2 & 0xFFF;
    for (int round = 0; round < 2; ++round) {
        ws_tags_reset();
        for (u32 i = 0; i < 8; ++i) {
            // Round 1: slots 2 and 5 are old; round 0: every slot is fresh.
            frame(round == 1 && (i == 2 || i == 5) ? 500 : 510);
            gpu_ws_tag_hud_prim(at(i), 1);
        }
        frame(510);
        // The eight slots of the probe window are full, so one entry has to go: the stale one
        // farthest from home, or the home slot itself when none is stale.
        gpu_ws_tag_hud_prim(at(8), 1);
        const u32 victim = round == 1 ? home + 5 : home;
        EXPECT_EQ(ws_hud_anchor_tags[victim].key, hud_key(at(8))) << "round " << round;
        if (round == 1) {
            EXPECT_EQ(ws_hud_anchor_tags[home + 2].key, hud_key(at(2))) << "the nearer stale slot stays";
        }
    }
}

TEST_F(WsTags, ChangedCommandWordIsAGuardMismatch) {
    frame(300);
    packet(kPacket, kRect);
    gpu_ws_tag_hud_prim(kPacket, -3);
    // One bit of the colour differs, which is enough: the guard covers the whole command, not just
    // its position.
    executing(kPacket, {0x64808081u, 0x00100020u, 0x7F000000u, 0x00100010u});
    EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, hud_key(kPacket), 4, 300, nullptr), -2);

    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_tag_screen_prim(kPacket, 0);
    executing(kPacket, kRect);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "a screen tag matches its own words in projection mode";
    executing(kPacket, {0x64808080u, 0x00100021u, 0x7F000000u, 0x00100010u});
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

TEST_F(WsTags, UntaggablePackets) {
    // Twelve words hold the longest fixed-length polygon, a shaded textured quad.
    u32 words[12], count = 0;
    // A polyline runs until its end marker, so its opcode does not give a length to guard.
    packet(kPacket, {0x48FFFFFFu, 0, 0, 0x55555555u});  // polyline
    EXPECT_EQ(ws_hud_command_words(kPacket + 4, words, &count), 0);
    packet(kPacket, {0x1F000000u, 0, 0});  // below 0x20000000
    EXPECT_EQ(ws_hud_command_words(kPacket + 4, words, &count), 0);
    packet(kPacket, {0xE1000000u, 0, 0});  // negative as a signed word
    EXPECT_EQ(ws_hud_command_words(kPacket + 4, words, &count), 0);
    // Two words are left before the end of RAM and the rectangle needs four.
    const u32 top = 0x80000000u + g_psx_ram_size - 8;  // a 4-word rectangle running past RAM
    psx_host_write_word(top, 0x64808080u);
    EXPECT_EQ(ws_hud_command_words(top, words, &count), 0);
    EXPECT_EQ(ws_hud_command_words(kPacket + 6, words, &count), 0) << "unaligned";
    packet(kPacket, kRect);
    ASSERT_EQ(ws_hud_command_words(kPacket + 4, words, &count), 1);
    EXPECT_EQ(count, 4u);

    const u64 rejected = ws_hud_tag_stats.tag_rejected;
    packet(kPacket, {0x48FFFFFFu, 0, 0, 0x55555555u});
    gpu_ws_tag_hud_prim(kPacket, 1);
    // At 4:3 there is nothing to widen, so even a good packet is refused. The valid rectangle is
    // written first so that the polyline cannot be the reason.
    gpu_ws_configure(4, 3, 0, 0, 2);
    packet(kPacket, kRect);
    gpu_ws_tag_hud_prim(kPacket, 1);
    EXPECT_EQ(ws_hud_tag_stats.tag_rejected, rejected + 2) << "a polyline, and 4:3 native-wide";
}

TEST_F(WsTags, RadialScalesAndRepeatWidths) {
    frame(400);
    packet(kPacket, {0x28000000u, 0, 0x00000010u, 0x00100000u, 0x00100010u});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Scale {
        float s;
        bool ok;
    };
    // The accepted range is 1 to 64 with both ends included. NaN is listed because it compares
    // false with everything, so a test for "too small or too large" alone would let it in.
    for (const Scale &c : {Scale{nan, false}, Scale{0.5f, false}, Scale{65.0f, false}, Scale{1.0f, true}, Scale{64.0f, true}}) {
        ws_tags_reset();
        gpu_ws_tag_radial_screen_mask_quad(kPacket, c.s);
        const WsRadialMaskTag &e = ws_radial_screen_mask_tags[hud_key(kPacket) >> 2 & 0xFF];
        EXPECT_EQ(e.used, c.ok ? 1 : 0) << c.s;
        if (c.ok) {
            EXPECT_EQ(e.scale, c.s);
        }
    }
    struct Repeat {
        u32 size;  // word 3
        bool ok;
    };
    // Word 3 is height over width. Refused are width 0, width 257, height 0 and height 512; 256 x
    // 16 is accepted.
    for (const Repeat &c : {Repeat{0x00100000u, false}, Repeat{0x00100101u, false}, Repeat{0x00000010u, false},
                            Repeat{0x02000010u, false}, Repeat{0x00100100u, true}}) {
        ws_tags_reset();
        packet(kPacket, {0x64808080u, 0x00100020u, 0x7F000000u, c.size});
        gpu_ws_tag_repeat_rect(kPacket, 64);
        EXPECT_EQ(ws_repeat_rect_tags[hud_key(kPacket) >> 2 & 0xFF].used, c.ok ? 1 : 0) << std::hex << c.size;
    }
    ws_tags_reset();
    // The low byte of word 2 is U. Starting at 1, a width of 256 ends at 257, one past the limit.
    packet(kPacket, {0x64808080u, 0x00100020u, 0x7F000001u, 0x00100100u});
    gpu_ws_tag_repeat_rect(kPacket, 64);
    EXPECT_EQ(ws_repeat_rect_tags[hud_key(kPacket) >> 2 & 0xFF].used, 0) << "U + width 257";
}

TEST_F(WsTags, HudAndWorldRolesOfOnePacket) {
    packet(kPacket, kRect);
    executing(kPacket, kRect);
    frame(600);
    gpu_ws_tag_hud_primitive(kPacket, -9);
    gpu_ws_tag_world_primitive(kPacket, 1);
    // A reference into the table, so the checks below see later changes of the entry.
    const WsPrimitiveRole &r = ws_primitive_roles[(kPacket & 0x1FFFFFFFu) >> 2 & 0xFFF];
    EXPECT_EQ(r.side, -1);
    EXPECT_EQ(r.world, 1);
    EXPECT_EQ(ws_tagged_world_primitive(), 1);
    frame(601);
    // In frame 600 both roles stood side by side, because they were given in the same frame.
    gpu_ws_tag_world_primitive(kPacket, 1);
    EXPECT_EQ(r.side, 0) << "a world tag in a later frame clears the side";
    // Three frames after the last world tag, so the role has expired.
    frame(604);
    EXPECT_EQ(ws_tagged_world_primitive(), 0);
}

TEST_F(WsTags, BackdropPhaseAndBackgroundTags) {
    frame(700);
    packet(kPacket, {0x20808080u, 0, 0x00000010u, 0x00100000u});
    gpu_ws_tag_background_prim(kPacket);
    ASSERT_EQ(ws_background_tags_used, 1);
    executing(kPacket, {0x20808080u, 0, 0x00000010u, 0x00100000u});
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    EXPECT_EQ(ws_background_tag_stats.hit, 1u);
    gpu_reset_state(0);
    EXPECT_EQ(ws_background_tags_used, 0) << "the GPU reset clears the used flags";

    gpu_ws_set_nw_phase_backdrop(1);
    executing(kPacket, kRect);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "before the frame's first shaded polygon";
    // 0x30 is a shaded triangle; it ends the backdrop phase for the rest of the frame.
    ws_bg_phase_note(0x30);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    frame(701);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a new frame starts a new phase";
    // Two more backdrop primitives of frame 701; frame 702's first judgement publishes the
    // source range of 701 (physical), frame 704's the zeros of a frame that judged none.
    executing(kPacket + 0x200, kRect);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    executing(kPacket - 0x100, kRect);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    frame(702);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    // Frame 701 judged commands at 0x50004, 0x50204 and 0x4FF04, so the range runs from 0x4FF04 to
    // 0x50204.
    EXPECT_EQ(g_bdg_src_lo, (kPacket - 0x100 + 4) & 0x1FFFFFFFu);
    EXPECT_EQ(g_bdg_src_hi, (kPacket + 0x200 + 4) & 0x1FFFFFFFu);
    frame(704);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    EXPECT_EQ(g_bdg_src_lo, 0u);
    EXPECT_EQ(g_bdg_src_hi, 0u);
}

TEST_F(WsTags, RenderPassCheckpointRestoresTagsAndStamps) {
    frame(800);
    packet(kPacket, kRect);
    packet(kPacket + 0x100, kRect);
    gpu_ws_tag_hud_prim(kPacket, 1);
    // Differs from the current frame, so the restored stamp can be told from one written during
    // the pass.
    ws_last_tag_stamp = 790;
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    // From here to the restore the test changes state of several kinds, and each must return to
    // its value at the save.
    gpu_ws_tag_hud_prim(kPacket + 0x100, 1);
    gpu_ws_tag_background_prim(kPacket);
    ws_last_tag_stamp = 800;
    ws_bdx.evaluations = 9;
    ws_shared_ui_copy = 1;  // a pass cut off between the two draws of a shared UI command
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(ws_shared_ui_copy, -1);
    EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, hud_key(kPacket + 0x100), 4, 800, nullptr), 0)
        << "the tag written inside the pass is gone";
    executing(kPacket, kRect);
    // The tag made before the save must survive, so restoring is more than clearing the tables.
    EXPECT_EQ(ws_hud_anchor_lookup_result(ws_hud_anchor_tags, hud_key(kPacket), 4, 800, nullptr), 1);
    EXPECT_EQ(ws_background_tags_used, 0);
    EXPECT_EQ(ws_last_tag_stamp, 790);
    EXPECT_EQ(ws_bdx.evaluations, 0u);
}

}  // namespace
}  // namespace ws_test
