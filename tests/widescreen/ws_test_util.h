// The widescreen tests' machine: booted headless so guest reads work, a 320 x 240 15-bit
// display, split-screen ages old, widescreen back at its start-up state and host frame 5000.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>

#include "core/bus/bus.h"
#include "util/debug_rings.h"

#include "diag/debug_server.h"
#include "gpu/gpu.h"
#include "guest_harness/guest_harness.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_gte.h"
#include "widescreen/ws_sites.h"
#include "widescreen/ws_tags.h"

namespace ws_test {

class WsTest : public ::testing::Test {
protected:
    guest_harness::Machine m;
    void SetUp() override {
        m.boot();
        display(320);
        display_depth = 0;
        display_disabled = 0;
        split_recent_left_age = split_recent_right_age = 255;
        s_frame_count = 5000;
        gpu_ws_reset_config();
    }
    void TearDown() override {
        gpu_ws_reset_config();
        // The native-wide options the launcher sets once per run: the configuration reset leaves
        // them, so they go back to their start-up values here.
        gpu_ws_set_nw_phase_backdrop(0);
        gpu_ws_set_nw_textured_edges(0, 0);
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_nw_hud_tag_rects(0);
        gpu_ws_set_nw_left_hud_packet_range(0, 0);
        gpu_ws_set_nw_backdrop(0);
        gpu_ws_set_nw_flat_backdrop(0);
        g_ws_interp_hooks_active = 0;
        psx_debug_rings_enable(0);
    }
    // The display width through the resolution field (256, 320, 512 or 640).
    static void display(int width) {
        h_display_x1 = h_display_x2 = 0;
        hres2 = 0;
        hres1 = width == 256 ? 0 : width == 320 ? 1 : width == 512 ? 2 : 3;
    }
    static void frame(u64 f) { s_frame_count = f; }
    // Writes a link word and the command words of a packet.
    static void packet(u32 at, std::initializer_list<u32> words) {
        psx_host_write_word(at, 0x00FFFFFFu);
        u32 a = at + 4;
        for (u32 w : words) {
            psx_host_write_word(a, w);
            a += 4;
        }
    }
    // Makes the GPU look as if it executes the packet at `at`.
    static void executing(u32 at, std::initializer_list<u32> words) {
        gp0_cmd_source_addr = at + 4;
        gp0_words_needed = static_cast<s32>(words.size());
        u32 i = 0;
        for (u32 w : words) gp0_cmd_buf[i++] = w;
    }
    // 16:9 projection as start-up's refresh sets it, counted as gameplay.
    static void projection_16_9() {
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
    }
};

}  // namespace ws_test
