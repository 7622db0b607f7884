// GPU diagnostics: the transfer histories and the shaded-quad capture as the debug server
// reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/debug_hooks.h"
#include "gpu/gpu_diag.h"
#include "gpu_test_util.h"

namespace {

using namespace gputest;

class GpuDiag : public RecordingGpu {
protected:
    void SetUp() override {
        RecordingGpu::SetUp();
        // The histories live for the whole process; these tests start them afresh.
        a0_history_count = 0;
        a0_capture_slot = -1;
        c0_history_count_fwd = 0;
        c0_capture_slot_fwd = -1;
    }
};

TEST_F(GpuDiag, VramReadHistoryKeepsTheNewest256) {
    for (u32 k = 0; k < 300; ++k) {
        pixel(static_cast<int>(k), 7) = static_cast<u16>(k + 1);
        gp0({0xC0000000u, k | 7u << 16, 0x00010001u});
        gpu_read_gpuread();
    }
    EXPECT_EQ(gpu_get_c0_total(), 300u);
    EXPECT_EQ(gpu_get_c0_count(), 256u);
    struct Row {
        int i;
        u32 read;  // 0-based read the record belongs to
    };
    for (const Row r : {Row{0, 44}, Row{1, 45}, Row{255, 299}}) {
        SCOPED_TRACE(r.i);
        s32 x = -1, y = -1, w = -1, h = -1, fw0 = -1, fw1 = -1, reads = -1;
        ASSERT_EQ(gpu_get_c0_history(r.i, &x, &y, &w, &h, nullptr, nullptr, nullptr, &fw0, &fw1, &reads), 1);
        EXPECT_EQ(x, static_cast<s32>(r.read));
        EXPECT_EQ(y, 7);
        EXPECT_EQ(w, 1);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(fw0, static_cast<s32>(r.read + 1));  // a 1x1 read delivers the pixel alone
        EXPECT_EQ(reads, 1);
    }
    for (int i : {-1, 256}) {
        EXPECT_EQ(gpu_get_c0_history(i, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr),
                  0);
        EXPECT_EQ(gpu_get_c0_frame(i), 0);
    }

    // Before the ring wraps, record i is read i.
    c0_history_count_fwd = 0;
    gp0({0xC0000000u, 9, 0x00010002u});
    gpu_read_gpuread();
    s32 x = -1, w = -1;
    EXPECT_EQ(gpu_get_c0_count(), 1u);
    ASSERT_EQ(gpu_get_c0_history(0, &x, nullptr, &w, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(w, 2);
}

TEST_F(GpuDiag, UploadHistoryStopsAt128) {
    for (u32 k = 0; k < 129; ++k) gp0({0xA0000000u, k, 0x00010001u, 0xAB000000u | k});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    s32 x = -1, w = -1, fw0 = -1, words = -1;
    ASSERT_EQ(gpu_get_a0_history(127, &x, nullptr, &w, nullptr, &fw0, nullptr, &words), 1);
    EXPECT_EQ(x, 127);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(fw0, static_cast<s32>(0xAB00007Fu));
    EXPECT_EQ(words, 1);
    EXPECT_EQ(gpu_get_a0_history(128, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gpu_get_a0_extra(128, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gpu_get_a0_src(-1, nullptr, nullptr, nullptr, nullptr), 0);
    u32 stk[10] = {1};
    EXPECT_EQ(gpu_get_a0_extra(0, nullptr, nullptr, nullptr, nullptr, stk), 1);
    EXPECT_EQ(stk[0], 0u);  // no CPU context: nothing read from the guest stack
}

// The ten stack words are read while they lie inside guest RAM; from the first past its end
// they stay 0, never the mirror of RAM's start that a wider window would fold them onto.
TEST_F(GpuDiag, UploadStackWordsStopAtTheEndOfGuestRam) {
    ASSERT_EQ(g_psx_ram_size, PSX_RAM_2MB);
    u8 *ram = memory_get_ram_ptr();
    const u32 words[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    std::memcpy(ram + PSX_RAM_2MB - 8, words, 8);  // the last two words of RAM
    std::memcpy(ram, words + 2, 8);                  // what their mirror would show next
    CPUState cpu{};
    cpu.gpr[29] = 0x80000000u + PSX_RAM_2MB - 8;
    CPUState *const saved = debug_cpu_ptr;
    debug_cpu_ptr = &cpu;
    gp0({0xA0000000u, 0, 0x00010001u, 0});
    debug_cpu_ptr = saved;
    u32 stk[10];
    std::memset(stk, 0xEE, sizeof stk);
    ASSERT_EQ(gpu_get_a0_extra(0, nullptr, nullptr, nullptr, nullptr, stk), 1);
    EXPECT_EQ(stk[0], words[0]);
    EXPECT_EQ(stk[1], words[1]);
    for (int k = 2; k < 10; ++k) EXPECT_EQ(stk[k], 0u) << k;
}

TEST_F(GpuDiag, ShadedQuadCaptureHolds32) {
    gp0({0xE3000000u, 0xE4000000u | (1023 | 511 << 10), 0xE5000000u | 2u});  // whole VRAM, offset x 2
    gpu_arm_shaded_quad_capture();
    const auto quad = [](int k) {
        gp0({0x38000000u | static_cast<u32>(k), vertex(k, 0), 0x10u, vertex(k + 4, 0), 0x20u, vertex(k, 4), 0x30u,
             vertex(k + 4, 4)});
    };
    for (int k = 0; k < 40; ++k) quad(k);
    const GpuShadedQuadRecord *recs = nullptr;
    ASSERT_EQ(gpu_get_shaded_quad_capture(&recs), 32u);
    ASSERT_NE(recs, nullptr);
    EXPECT_EQ(recs[0].x[1], 6);
    EXPECT_EQ(recs[31].x[0], 33);
    EXPECT_EQ(recs[31].c[0] & 0xFFFFFFu, 31u);
    // Taking the capture disarmed it; arming again empties it.
    quad(50);
    EXPECT_EQ(gpu_get_shaded_quad_capture(nullptr), 32u);
    gpu_arm_shaded_quad_capture();
    quad(60);
    EXPECT_EQ(gpu_get_shaded_quad_capture(&recs), 1u);
    EXPECT_EQ(recs[0].x[0], 62);
}

}  // namespace
