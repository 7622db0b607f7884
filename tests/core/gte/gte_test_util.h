// Register names and a fixture that gives every GTE test a zeroed context and the GTE's
// process-wide settings at their defaults.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/gte/gte_api.h"
#include "core/gte/gte_fgsrc.h"
#include "core/gte/gte_precision.h"
#include "core/gte/gte_projection.h"
#include "diag/debug_server.h"
#include "doubles/gte_doubles.h"
#include "framegen/render_pass.h"

namespace gtetest {

// Data registers.
enum : u32 {
    // The enumerators are plain u32 indices, so SXY0 and the rest go straight into d() and rd().
    // The control names below count from 0 again and belong in c() and rc(); nothing in the types
    // stops a mix-up.
    VXY0 = 0, VZ0 = 1, VXY1 = 2, VZ1 = 3, VXY2 = 4, VZ2 = 5, RGBC = 6, OTZ = 7, IR0 = 8, IR1 = 9, IR2 = 10,
    IR3 = 11, SXY0 = 12, SXY1 = 13, SXY2 = 14, SXYP = 15, SZ0 = 16, SZ1 = 17, SZ2 = 18, SZ3 = 19, RGB0 = 20,
    RGB1 = 21, RGB2 = 22, RES1 = 23, MAC0 = 24, MAC1 = 25, MAC2 = 26, MAC3 = 27, IRGB = 28, ORGB = 29,
    LZCS = 30, LZCR = 31,
};
// Control registers.
enum : u32 {
    RT11RT12 = 0, RT13RT21 = 1, RT22RT23 = 2, RT31RT32 = 3, RT33 = 4, TRX = 5, TRY = 6, TRZ = 7,
    L11L12 = 8, L13L21 = 9, L22L23 = 10, L31L32 = 11, L33 = 12, RBK = 13, GBK = 14, BBK = 15,
    LR1LR2 = 16, LR3LG1 = 17, LG2LG3 = 18, LB1LB2 = 19, LB3 = 20, RFC = 21, GFC = 22, BFC = 23,
    OFX = 24, OFY = 25, H = 26, DQA = 27, DQB = 28, ZSF3 = 29, ZSF4 = 30, FLAG = 31,
};

// Command word bits.
enum : u32 { SF = 1u << 19, LM = 1u << 10 };
// The arguments are shifted in unmasked, so each must stay within 0 to 3 or it spills into the
// next field. mvmva(1, 2, 3) gives 0x36012; SF and LM are ORed in by the caller.
constexpr u32 mvmva(u32 mx, u32 v, u32 cv) { return 0x12u | (mx << 17) | (v << 15) | (cv << 13); }

// Two 16-bit halves as one register word.
constexpr u32 pair(s32 lo, s32 hi) { return (static_cast<u32>(lo) & 0xFFFFu) | (static_cast<u32>(hi) << 16); }

class GteTest : public ::testing::Test {
protected:
    // Zeroing cpu is not enough, because the settings below live outside the context and would
    // carry over from one test to the next.
    void SetUp() override {
        std::memset(&cpu, 0, sizeof cpu);
        gtedouble::reset();
        gte_replay_side_effects_end();
        gte_set_display_aspect(0, 0);
        gte_set_fov_scale(1, 1);
        gte_ws_set_suppress(0);
        gte_ws_set_far_threshold(900);
        gte_ws_set_dome_expand(0, 0, 0);
        gte_ws_configure_dome_sites(nullptr, 0);
        gte_dome_probe(0, 4000);
        const GteRenderPose pose{};
        gte_render_pose_set(&pose);
        gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
        gte_geometry_correction_set(0);
        gte_nclip_stats_reset();
        gte_nclip_exact_set_enabled(1);
        gte_fg_source_set(0);
        g_psx_projection_command = nullptr;
        s_frame_count = 0;
        // Repeated last so that nothing the setters above left in the doubles reaches the test.
        gtedouble::reset();
    }
    // SetUp is virtual, so a derived fixture's override also runs here.
    void TearDown() override { SetUp(); }

    void d(u32 n, u32 v) { gte_write_data(&cpu, n, v); }
    void c(u32 n, u32 v) { gte_write_ctrl(&cpu, n, v); }
    u32 rd(u32 n) { return gte_read_data(&cpu, n); }
    u32 rc(u32 n) { return gte_read_ctrl(&cpu, n); }
    void run(u32 command) { psx_hle_gte_execute(&cpu, command); }
    // 0x1000 is 1.0 with 12 fraction bits. RT11 and RT22 sit in the low halves of their words; the
    // translation registers are left as they are.
    void identity_rt() {
        c(RT11RT12, 0x1000);
        c(RT13RT21, 0);
        c(RT22RT23, 0x1000);
        c(RT31RT32, 0);
        c(RT33, 0x1000);
    }

    CPUState cpu;
};

}  // namespace gtetest
