// The present image ring, the GPU timeline, the frame latency ring and the guest cycle profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/time/device_service.h"
#include "diag/debug_server.h"
#include "diag/guest_cycle_profile.h"
#include "diag/present_image_ring.h"
#include "core/trace/frame_latency.h"
#include "core/trace/gpu_timeline.h"
#include "diag_doubles.h"
#include "support.h"

namespace {

TEST(PresentImageRing, ThumbWidth) {
    struct Case {
        s32 w, h;
        u32 want;
    };
    // The width is scaled to a height of 120 rows: 320 * 120 / 240 = 160. A result of 0 from a
    // positive size is raised to 1 (1 * 120 / 1000), and a large one is cut to 720 (100000 * 120 /
    // 10 = 1200000). A zero or negative side gives 0, meaning no thumbnail.
    for (const Case &c : {Case{320, 240, 160}, Case{1, 1000, 1}, Case{100000, 10, 720}, Case{0, 10, 0},
                          Case{10, 0, 0}, Case{-5, 10, 0}, Case{640, 480, 160}})
        EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// The ring's switch is read once per process: each case runs in a child.
TEST(PresentImageRing, EnvironmentSwitch) {
    // Packs both results into the exit code: the tens hold the frames stored after one push, the
    // units whether the ring accepts more. 11 is a stored frame in an open ring, 0 a ring that is
    // switched off.
    const auto push_one = [] {
        std::vector<u8> img(4 * 4 * 120, 0xFF);
        present_image_ring_push(7, img.data(), 4, 16, 0);
        u32 count = 0;
        present_image_ring_span(nullptr, nullptr, &count);
        return static_cast<int>(count * 10 + present_image_ring_accepting());
    };
    EXPECT_EQ(qmtest::run_in_child({{"PSX_PRESENT_IMAGE_RING", "0"}}, push_one).exit_code, 0);
    // An empty value does not count as "0": the ring stays on.
    EXPECT_EQ(qmtest::run_in_child({{"PSX_PRESENT_IMAGE_RING", ""}}, push_one).exit_code, 11);
}

TEST(PresentImageRing, WrapFreezeAndReadBack) {
    // The child can only report through its exit code, so each failed check returns its own number
    // and 0 means that all of them held.
    const qmtest::ChildResult status = qmtest::run_in_child({}, [] {
        // White, bottom-up, then an ARGB box-filtered frame.
        std::vector<u8> img(4 * 2 * 120, 0);
        // Sets three bytes of each 4-byte pixel and leaves the fourth at 0, so the white read back
        // below does not depend on that byte.
        for (size_t i = 0; i < img.size(); i += 4) img[i] = img[i + 1] = img[i + 2] = 0xFF;
        img[0] = 0;  // bottom-up: the first source row lands in the last thumbnail row
        present_image_ring_push(1, img.data(), 2, 8, 1);
        u8 *rgb = nullptr;
        u32 w = 0, h = 0;
        // The image is already 120 rows high, so it is kept at 2 x 120. A successful read hands
        // over a buffer that the caller must free.
        if (!present_image_ring_get_rgb(1, &rgb, &w, &h) || w != 2 || h != 120) return 1;
        // Low bits are lost in storage: 255 comes back as 248 where 5 bits are kept (red and blue)
        // and as 252 where 6 are (green).
        const bool white = rgb[0] == 248 && rgb[1] == 252 && rgb[2] == 248;
        const bool last_row = rgb[3 * (2 * 119)] == 0 && rgb[3 * (2 * 119) + 1] == 252;
        std::free(rgb);
        if (!white || !last_row) return 2;
        std::vector<u32> argb(4 * 240, 0xFF000000u);
        argb[0] = 0xFFFF0000u;  // one red pixel of a 2 x 2 box: (255 / 4) red
        // Here the pitch is 4, counted in pixels, where the byte image above passes 8 for a row of
        // two 4-byte pixels. 4 x 240 halves to 2 x 120, so each thumbnail pixel averages four
        // source pixels.
        present_image_ring_push_argb(2, argb.data(), 4, 240, 4);
        u32 frame = 0;
        // Looks the image up by sequence number, not by frame. Sequences start at 1, so the second
        // push is 2 and the frame number comes back separately.
        if (!present_image_ring_get_sequence_rgb(2, &rgb, &w, &h, &frame) || w != 2 || frame != 2) return 3;
        const u8 red = rgb[0];
        std::free(rgb);
        // 255 / 4 = 63, and dropping the low 3 bits leaves 56.
        if (red != ((63u >> 3) << 3)) return 4;
        // With the two pushes above this makes 601, one more than the ring holds, so just frame 1
        // falls out and 2 to 601 remain.
        for (u32 f = 3; f <= 601; ++f) present_image_ring_push(f, img.data(), 2, 8, 0);
        u32 lo = 0, hi = 0, count = 0;
        present_image_ring_span(&lo, &hi, &count);
        u32 slo = 0, shi = 0;
        present_image_ring_sequence_span(&slo, &shi);
        if (count != 600 || lo != 2 || hi != 601 || slo != 2 || shi != 601) return 5;
        if (present_image_ring_get_rgb(1, &rgb, nullptr, nullptr)) return 6;  // overwritten
        present_image_ring_set_frozen(1);
        if (present_image_ring_accepting()) return 7;
        present_image_ring_push(999, img.data(), 2, 8, 0);
        present_image_ring_set_frozen(0);
        present_image_ring_push(1000, img.data(), 2, 8, 0);
        present_image_ring_sequence_span(&slo, &shi);
        // A push refused while frozen uses up no sequence number: frame 1000 follows 601 directly
        // as 602, and frame 999 cannot be found.
        if (shi != 602 || present_image_ring_get_rgb(999, &rgb, nullptr, nullptr)) return 8;
        present_image_ring_push(1001, img.data(), 721, 8, 0);  // refused width
        present_image_ring_push(1001, nullptr, 2, 8, 0);
        present_image_ring_sequence_span(nullptr, &shi);
        return shi == 602 ? 0 : 9;
    });
    EXPECT_EQ(status.exit_code, 0) << status.output;
}

TEST(GpuTimeline, WindowAndFreeze) {
    // The timeline is shared by the whole test process, so the indexes below are relative to what
    // is already in it.
    const u64 base = gpu_timeline_total();
    s_frame_count = 42;
    for (u32 i = 0; i < 40000; ++i) gpu_timeline_note(9, i, i + 1);
    const u64 total = gpu_timeline_total();
    EXPECT_EQ(total, base + 40000);
    GpuTimelineEvent e{};
    e.a = 0x5A5A;
    // Valid indexes end at total - 1; total itself is the next event, not yet written.
    EXPECT_EQ(gpu_timeline_get(total, &e), 0);
    EXPECT_EQ(gpu_timeline_get(total - 32769, &e), 0);
    EXPECT_EQ(e.a, 0x5A5Au);  // untouched on failure
    // The ring keeps the last 32768 events. The oldest one left was noted with i = 40000 - 32768 =
    // 7232.
    ASSERT_EQ(gpu_timeline_get(total - 32768, &e), 1);
    EXPECT_EQ(e.a, 40000u - 32768u);
    EXPECT_EQ(e.frame, 42u);
    EXPECT_STREQ(gpu_timeline_kind_name(e.kind), "fill");
    gpu_timeline_set_frozen(1);
    gpu_timeline_note(1, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), total);
    gpu_timeline_set_frozen(0);
    gpu_timeline_note(1, 1, 0);
    // The note made while frozen took no index, so the first one after it lands at the old total.
    ASSERT_EQ(gpu_timeline_get(total, &e), 1);
    EXPECT_STREQ(gpu_timeline_kind_name(e.kind), "vblank");
    // 0 and 10 lie just outside the named kinds 1 to 9.
    EXPECT_STREQ(gpu_timeline_kind_name(0), "?");
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
    // Other tests in this process read the same frame counter.
    s_frame_count = 0;
}

// Frames stamped on the test clock (nanoseconds): input at t, swap begun at t + 10/20/30 us.
TEST(LatencyRing, SummaryAndDump) {
    const qmtest::ChildResult status = qmtest::run_in_child({}, [] {
        char buf[4096];
        latency_ring_summary_json(buf, sizeof buf, 0);
        if (!std::strstr(buf, "\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,"
                              "\"p95_us\":0.0,\"n\":0}"))
            return 1;
        const u64 input[] = {1000000, 2000000, 3000000};
        // Deliberately out of order: the percentiles below come out right only if the values are
        // sorted first.
        const u64 lat[] = {30000, 10000, 20000};
        for (int i = 0; i < 3; ++i) {
            g_test_clock_ns = input[i];
            latency_ring_frame_begin();
            g_test_clock_ns = input[i] + lat[i];
            latency_ring_mark(2);
            if (i != 1) latency_ring_mark(1);
            latency_ring_mark(7);  // ignored
        }
        latency_ring_set_backend("opengl-with-a-long-name");
        // The backend name is cut to 15 characters.
        latency_ring_summary_json(buf, sizeof buf, 0);
        const std::string s(buf);
        if (s.find("{\"backend\":\"opengl-with-a-l\",\"present_mode\":1,\"frames\":3,") != 0) return 2;
        if (s.find("\"input_to_swap\":{\"mean_us\":20.0,\"min_us\":10.0,\"max_us\":30.0,\"p50_us\":20.0,"
                   "\"p95_us\":30.0,\"n\":3}") == std::string::npos)
            return 3;
        if (s.find("\"frame_period\":{\"mean_us\":1000.0,") == std::string::npos) return 4;
        latency_ring_dump_json(buf, sizeof buf, 0);
        const std::string d(buf);
        // Times are in microseconds from the first frame's input, so frame 1 begins at 1000.0. A
        // mark that was not made is written as -1.0, as with the one skipped for frame 1.
        if (d.find("{\"f\":0,\"input\":0.0,\"paced\":30.0,\"swap_begin\":30.0,\"swap_end\":-1.0}") == std::string::npos)
            return 5;
        if (d.find("{\"f\":1,\"input\":1000.0,\"paced\":-1.0,") == std::string::npos) return 6;
        // A small buffer stops listing but stays closed.
        char small[150];
        latency_ring_dump_json(small, sizeof small, 0);
        return std::string(small).back() == ']' ? 0 : 7;
    });
    EXPECT_EQ(status.exit_code, 0) << status.output;
}

// The period is a 32-bit word: one past 32 bits is the longest period, never its low bits (0x800
// would sample 2^21 times as often, 0 not at all).
TEST(GuestCycleProfile, PeriodFromEnvironment) {
    const struct {
        const char *text;
        u32 period;
    } cases[] = {{"0x800", 2048}, {"0x100000800", 0xFFFFFFFFu}, {"0x100000000", 0xFFFFFFFFu}, {nullptr, 4096}};
    for (const auto &c : cases) {
        std::map<std::string, std::string> env;
        if (c.text) env["PSX_GCP_PERIOD"] = c.text;
        const u32 want = c.period;
        // Success is exit code 1 here, not 0, because the child returns the comparison itself.
        const auto install = [want] {
            return static_cast<int>(guest_cycle_profile_install() == want && psx_cycle_sample_period == want &&
                                    psx_cycle_sample_hook == gcp_record);
        };
        EXPECT_EQ(qmtest::run_in_child(env, install).exit_code, 1) << (c.text ? c.text : "(unset)");
    }
}

TEST(GuestCycleProfile, WrapAndCsv) {
    const qmtest::ChildResult status = qmtest::run_in_child({}, [] {
        const u64 base = guest_cycle_profile_total();  // samples an earlier run in this process left
        // 10000 samples go to each frame, 0 to 59. There are more of them than the ring's 524288
        // places, so earlier samples are all pushed out and the row counts below are exact
        // whatever base is.
        for (u64 i = 0; i < 600000; ++i) {
            s_frame_count = i / 10000;
            gcp_record(i * 4096, 1);
        }
        // 600000 - 524288 = 75712 samples have been overwritten.
        if (guest_cycle_profile_oldest() != base + 75712 || guest_cycle_profile_total() != base + 600000) return 1;
        GuestCycleSample s{};
        if (guest_cycle_profile_get(base + 75711, &s) || !guest_cycle_profile_get(base + 75712, &s) ||
            s.cycle != 75712ull * 4096)
            return 2;
        qmtest::TempDir dir;
        const std::string path = (dir.path() / "gcp.csv").string();
        // Starting at 1 shows that the call resets both totals even when no row matches.
        u64 rows = 1, weight = 1;
        // A range whose first frame is after its last is not an error: the file gets its header
        // and no rows.
        if (!guest_cycle_profile_write_csv(path.c_str(), 10, 5, &rows, &weight) || rows != 0 || weight != 0) return 3;
        std::ifstream in(path);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (all != "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n") return 4;
        if (!guest_cycle_profile_write_csv(path.c_str(), 0, 0xFFFFFFFFu, &rows, &weight) || rows != 524288) return 5;
        // Both ends of the frame range are included, so 59 to 59 is one whole frame.
        if (!guest_cycle_profile_write_csv(path.c_str(), 59, 59, &rows, &weight) || rows != 10000) return 6;
        // The directory "no" does not exist, so the file cannot be opened and the call must return
        // 0.
        return guest_cycle_profile_write_csv((dir.path() / "no" / "x.csv").string().c_str(), 0, 1, &rows, &weight) == 0
                   ? 0
                   : 7;
    });
    EXPECT_EQ(status.exit_code, 0) << status.output;
}

}  // namespace
