// Emberwatch's overlays: Cross reads the other stage overlay from the disc into the same RAM
// address, replacing the code there, and each overlay draws its own marker.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus/bus.h"
#include "title_layout.h"
#include "title_machine.h"

namespace {

using namespace title_test;

constexpr unsigned long kPress = kBootFrames + 70, kRelease = kPress + 10, kFrames = kPress + 60;

// Fixed-size state: the hook runs inside the machine's run.
u8 s_before[EW_OVERLAY_MAX], s_after[EW_OVERLAY_MAX];
u32 s_marker_before = 0, s_marker_after = 0;

void on_frame(unsigned long frame) {
    const u8 *overlay = memory_get_ram_ptr() + (EW_OVERLAY_ADDR & 0x1FFFFFu);
    if (frame == kPress) {
        std::memcpy(s_before, overlay, sizeof s_before);
        s_marker_before = pixel(EW_MARKER_X + 7, EW_MARKER_Y + 7);
        press(EW_PAD_CROSS);
    }
    if (frame == kRelease) press(0);
    if (frame == kFrames) {
        std::memcpy(s_after, overlay, sizeof s_after);
        s_marker_after = pixel(EW_MARKER_X + 7, EW_MARKER_Y + 7);
    }
}

bool holds(const u8 *ram, const std::vector<u8> &file) {
    return !file.empty() && file.size() <= EW_OVERLAY_MAX && std::memcmp(ram, file.data(), file.size()) == 0;
}

TEST(TitleOverlays, SwitchingReplacesTheCodeAtTheOverlayAddressAndTheMarker) {
    const std::vector<u8> stage1 = read_file(QM_TITLE_STAGE1), stage2 = read_file(QM_TITLE_STAGE2);
    ASSERT_EQ(stage1.size(), stage2.size()) << "both overlays fill the same address";
    ASSERT_NE(stage1, stage2);
    CPUState cpu;
    RunOptions o;
    o.frames = kFrames;
    o.on_frame = on_frame;
    ASSERT_TRUE(run(cpu, o));
    EXPECT_TRUE(holds(s_before, stage1)) << "stage 1 at the overlay address before the switch";
    EXPECT_TRUE(holds(s_after, stage2)) << "stage 2 there after it";
    EXPECT_EQ(s_marker_before, rgb_of(EW_COLOUR_STAGE1));
    EXPECT_EQ(s_marker_after, rgb_of(EW_COLOUR_STAGE2));
    EXPECT_GT(g_watch.interp_overlay, 0u) << "the overlays ran interpreted";
}

}  // namespace
