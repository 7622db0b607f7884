// Presents served from render-pass generations on an EGL pbuffer: generation slots filled
// directly with solid-colour images, presented at positions in their span through the
// blending present; expiry, late presents, the pass diagnostics and the armed PNG dumps of a
// promoted generation.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/time/cycles.h"
#include "core/time/scheduled_events.h"
#include "framegen/pass_diag.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/pass_gen_present.h"
#include "framegen/passes/pass_plan.h"
#include "gl/context/gl_api.h"
#include "platform/process.h"
#include "present/interp.h"
#include "present/interp_state.h"
#include "present/presentation.h"
#include "present_fixture.h"
#include "support.h"

namespace {

using presenttest::capture_stdout;
using presenttest::fill_vram;

// Plain ints, so the channels can go straight into EXPECT_NEAR.
struct Rgb {
    int r, g, b;
};

class GenPresent : public presenttest::PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        // A skip in the base SetUp does not stop this one, so it has to return by itself before
        // using GL.
        if (IsSkipped()) return;
        ASSERT_TRUE(start(64, 48));
    }
    void TearDown() override {
        capture_stdout([] {
            gl_renderer_set_interpolation_source(0);
            gl_renderer_set_interpolation(0, 144, 0, 60, 0);
        });
        // The textures have to go before the base TearDown, while GL is still up. Zeroing each
        // name makes the next fill_slot create a new texture instead of binding a deleted one.
        for (auto &slot : s_pgen_tex)
            for (u32 &t : slot)
                if (t) {
                    glDeleteTextures(1, &t);
                    t = 0;
                }
        // The slots, the current index and the dump state are globals that outlive the fixture;
        // left as they are, they would reach the next test.
        for (PassGeneration &g : s_pgen) g = PassGeneration{};
        s_pgen_cur = -1;
        gl_renderer_pass_dump_arm(nullptr, 0);
        PresentTest::TearDown();
    }
    void configure(int mode, int flip_source) {
        capture_stdout([&] {
            gl_renderer_set_interpolation(1, 144, 0, 60, mode);
            gl_renderer_set_interpolation_source(flip_source);
        });
    }
    void present_frame(u16 colour) {
        fill_vram(0, 0, 320, 240, colour);
        // Each frame starts from a fresh schedule, so the timing of an earlier present has no
        // influence.
        frame_interpolation_schedule_reset(&s_interp_schedule);
        capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    }
    // Slot holding one solid-colour image per alpha, sized like the blending capture.
    PassGeneration &fill_slot(int slot, const std::vector<Rgb> &colours, const std::vector<u32> &alphas) {
        PassGeneration &g = s_pgen[slot];
        g = PassGeneration{};
        // Supplies only the pixel count. The size is that of the current blending capture, so a
        // frame must have been presented before a slot is filled.
        const std::vector<u32> texels_size(static_cast<size_t>(s_interp_w) * s_interp_h);
        for (size_t i = 0; i < colours.size(); ++i) {
            const Rgb &c = colours[i];
            // Red is in the low byte, because GL_RGBA with unsigned bytes reads R first on a
            // little-endian machine. k_red becomes 0xFF0000F0.
            const std::vector<u32> texels(texels_size.size(),
                                          0xFF000000u | static_cast<u32>(c.b) << 16 | static_cast<u32>(c.g) << 8 |
                                              static_cast<u32>(c.r));
            if (!s_pgen_tex[slot][i]) glGenTextures(1, &s_pgen_tex[slot][i]);
            glBindTexture(GL_TEXTURE_2D, s_pgen_tex[slot][i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s_interp_w, s_interp_h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         texels.data());
            g.alpha[i] = alphas[i];
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        g.valid = 1;
        g.count = static_cast<u32>(colours.size());
        // Size and source path have to equal those of the current capture, or the generation is
        // not shown.
        g.pix_w = s_interp_w;
        g.pix_h = s_interp_h;
        g.source_path = s_interp_source_path;
        g.period = 1;
        g.cycle = psx_cycle_count;
        return g;
    }
    // A promoted generation in slot 0 spanning 1,000,000 ticks from 5,000,000.
    PassGeneration &promoted(const std::vector<Rgb> &colours, const std::vector<u32> &alphas) {
        // Puts the images on the time line: promote_time is position 0 and duration is the length
        // of one span. s_pgen_cur has to name the slot for the present to find it.
        PassGeneration &g = fill_slot(0, colours, alphas);
        g.promoted = 1;
        g.promote_time = 5e6;
        g.duration = 1e6;
        s_pgen_cur = 0;
        return g;
    }
    // Turns a position in the span into ticks: 0.125 gives 5,125,000.
    static u64 at(double position) { return static_cast<u64>(5e6 + position * 1e6); }
    Rgb centre() const {
        // Here red is in bits 16 to 23, the reverse of the order used for the uploaded texels.
        const u32 p = pixel(width_ / 2, height_ / 2);
        return Rgb{static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
    }
};

const Rgb k_red{240, 0, 0}, k_green{0, 240, 0}, k_blue{0, 0, 240}, k_grey{120, 120, 120};

TEST_F(GenPresent, PresentsShowTheBlendOfThePairAroundTheirPosition) {
    configure(0, 0);
    present_frame(0x001F);
    ASSERT_GT(s_interp_w, 0);
    // Alphas count in 65536ths of the span, so the four images sit at 0, 0.25, 0.5 and 0.75.
    PassGeneration &g = promoted({k_red, k_green, k_blue, k_grey}, {0, 16384, 32768, 49152});
    // The counters run on across presents, so the checks below use differences from this reading.
    PSXRenderPassGlDiag before{};
    gl_renderer_pass_diag(&before);
    // 0.125 is halfway between red and green, hence 120, 120, 0. 0.3125 is a quarter of the way
    // from green at 0.25 to blue at 0.5, hence 180 green and 60 blue. At 0.25 one image fits
    // exactly and nothing is blended. From the last image on grey is held; 1.0 is still on time
    // and 1.02 counts as late.
    struct Case {
        double position;
        Rgb want;
        bool blended, late;
    } const cases[] = {
        {0.125, {120, 120, 0}, true, false}, {0.375, {0, 120, 120}, true, false},
        {0.625, {60, 60, 180}, true, false}, {0.3125, {0, 180, 60}, true, false},
        {0.25, k_green, false, false},
        {1.0, k_grey, false, false},         {1.02, k_grey, false, true},
    };
    u64 blends = 0, late = 0;
    for (const Case &c : cases) {
        int shown = 0;
        capture_stdout([&] { shown = pass_gen_present(at(c.position)); });
        EXPECT_EQ(shown, 1) << c.position;
        const Rgb got = centre();
        EXPECT_NEAR(got.r, c.want.r, 1) << c.position;
        EXPECT_NEAR(got.g, c.want.g, 1) << c.position;
        EXPECT_NEAR(got.b, c.want.b, 1) << c.position;
        blends += c.blended;
        late += c.late;
    }
    PSXRenderPassGlDiag after{};
    gl_renderer_pass_diag(&after);
    EXPECT_EQ(after.pass_presents - before.pass_presents, std::size(cases));
    EXPECT_EQ(after.blended_presents - before.blended_presents, blends);
    EXPECT_EQ(after.late_presents - before.late_presents, late);
    // Not a difference: this is the number of images in the generation being shown.
    EXPECT_EQ(after.frame_images, 4u);
    // Presenting late does not use the generation up; it stays available until it expires.
    EXPECT_EQ(g.valid, 1u);
}

TEST_F(GenPresent, AGenerationExpiresBeyondFourSpansAndOthersAreNotServed) {
    configure(0, 0);
    present_frame(0x001F);
    PassGeneration &g = promoted({k_red, k_blue}, {0, 32768});
    PSXRenderPassGlDiag before{}, after{};
    gl_renderer_pass_diag(&before);
    int shown = 0;
    // Exactly four spans is still served, with the last image, but counts as late.
    capture_stdout([&] { shown = pass_gen_present(at(4.0)); });
    EXPECT_EQ(shown, 1);
    // Beyond four spans nothing is shown and the call itself clears valid.
    EXPECT_EQ(pass_gen_present(at(4.5)), 0);
    EXPECT_EQ(g.valid, 0u);
    EXPECT_EQ(pass_gen_present(at(0.5)), 0);  // gone
    gl_renderer_pass_diag(&after);
    // Just one, although two calls were turned away: the second found the generation already
    // invalid.
    EXPECT_EQ(after.expired - before.expired, 1u);
    EXPECT_EQ(after.pass_presents - before.pass_presents, 1u);
    EXPECT_EQ(after.late_presents - before.late_presents, 1u);
    EXPECT_EQ(after.frame_images, 0u);

    // Generations that cannot be shown now are left alone.
    struct Case {
        const char *name;
        void (*spoil)(PassGeneration &);
    } const cases[] = {
        {"not promoted", [](PassGeneration &x) { x.promoted = 0; }},
        {"no duration", [](PassGeneration &x) { x.duration = 0; }},
        {"other capture size", [](PassGeneration &x) { x.pix_w += 2; }},
        {"other source path", [](PassGeneration &x) { x.source_path = 1 - x.source_path; }},
        {"no images", [](PassGeneration &x) { x.count = 0; }},
    };
    for (const Case &c : cases) {
        // Filled afresh each round, so a case carries only its own change and not those before it.
        PassGeneration &h = promoted({k_red, k_blue}, {0, 32768});
        c.spoil(h);
        // Position 9 is well past the expiry limit. That valid stays 1 shows these conditions are
        // tested before the age, so an unsuitable generation does not expire here.
        EXPECT_EQ(pass_gen_present(at(9.0)), 0) << c.name;
        EXPECT_EQ(h.valid, 1u) << c.name;
    }
    gl_renderer_pass_diag(&after);
    EXPECT_EQ(after.expired - before.expired, 1u);
}

TEST_F(GenPresent, PresentsDueWhilePassesRunAreServedFromTheGeneration) {
    configure(0, 0);
    present_frame(0x001F);
    // A schedule of one present every ten seconds whose slot five seconds ago is due now (the
    // next one is five seconds away, however slow the machine).
    const double now = static_cast<double>(gl_renderer_perf_ticks());
    s_interp_schedule = FrameInterpolationSchedule{};
    s_interp_schedule.period = 1e10;
    // Starting 25 seconds back with a ten second period, the slots lie at 25, 15 and 5 seconds ago
    // and then 5 seconds ahead. The one 5 seconds ago is the latest slot due.
    s_interp_schedule.next = now - 2.5e10;
    s_interp_schedule.interval_start = now - 1e10;
    s_interp_schedule.interval_end = s_interp_schedule.phase_end = now + 1e10;
    const double slot = now - 0.5e10;
    // Nothing promoted: nothing served and the slot stays due.
    EXPECT_EQ(pass_gen_serve_presents(), 0u);
    // Even with nothing to serve, next has moved from 25 to 5 seconds ago: the two older slots are
    // dropped and the latest due one waits for a generation.
    EXPECT_EQ(s_interp_schedule.next, slot);
    PassGeneration &g = promoted({k_red, k_blue}, {0, 32768});
    g.promote_time = slot - 0.125e10;  // the slot lies at an eighth of the span
    g.duration = 1e10;
    const u64 early = s_pgen_early;
    u32 served = 0;
    capture_stdout([&] { served = pass_gen_serve_presents(); });
    // One present and not three, since missed slots are not made up for.
    EXPECT_EQ(served, 1u);
    EXPECT_EQ(s_pgen_early, early + 1);
    // One period further is five seconds in the future, where serving stops.
    EXPECT_EQ(s_interp_schedule.next, slot + 1e10);
    const Rgb got = centre();
    // The slot is at 0.125 and the images at 0 and 0.5, so the blend is a quarter of the way from
    // red to blue: 240 * 0.75 = 180 and 240 * 0.25 = 60.
    EXPECT_NEAR(got.r, 180, 1);
    EXPECT_NEAR(got.g, 0, 1);
    EXPECT_NEAR(got.b, 60, 1);
}

// The RGB pixels of a PNG of 8-bit RGB written with no filter (as the dumps are).
std::vector<u8> png_rgb(const std::filesystem::path &file, u32 *width, u32 *height) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // PNG stores its numbers with the high byte first.
    const auto be32 = [&](size_t at) {
        return static_cast<u32>(bytes[at]) << 24 | static_cast<u32>(bytes[at + 1]) << 16 |
               static_cast<u32>(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    std::vector<u8> idat;
    *width = *height = 0;
    // The chunks start after the 8 byte signature. Each has a length, a type, its data and a
    // checksum, so the step is the data length plus 12.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const u32 length = be32(at);
        const std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
        if (type == "IHDR") {
            *width = be32(at + 8);
            *height = be32(at + 12);
        }
        // The image data may be split over several IDAT chunks that form one zlib stream, so they
        // are joined before unpacking.
        if (type == "IDAT") idat.insert(idat.end(), bytes.begin() + at + 8, bytes.begin() + at + 8 + length);
        at += 12 + length;
    }
    // Each row is one filter byte followed by three bytes per pixel. The filter bytes stay in the
    // result, and callers have to step over them.
    std::vector<u8> raw(static_cast<size_t>(*height) * (1 + *width * 3));
    uLongf size = raw.size();
    // Missing dimensions or data that do not unpack give an empty vector, which the caller checks
    // before it indexes.
    if (raw.empty() || uncompress(raw.data(), &size, idat.data(), idat.size()) != Z_OK) return {};
    return raw;
}

TEST_F(GenPresent, ArmedDumpsWriteTheImagesOfEachPromotedGeneration) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "pass_gen_dump";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string too_long(400, 'd');
    struct Arm {
        const char *dir;
        int count, want;
    } const arms[] = {{nullptr, 1, 0}, {"", 1, 0}, {dir.c_str(), 0, 0}, {dir.c_str(), -3, 0}, {too_long.c_str(), 1, 0}};
    for (const Arm &a : arms) {
        // Arms with valid arguments first, so a count of 0 after the refused call proves that the
        // refusal also cancels what was armed before.
        gl_renderer_pass_dump_arm(dir.c_str(), 5);
        EXPECT_EQ(gl_renderer_pass_dump_arm(a.dir, a.count), a.want) << (a.dir ? a.dir : "(null)") << " " << a.count;
        EXPECT_EQ(s_pdump_left, 0);
    }
    ASSERT_EQ(gl_renderer_pass_dump_arm(dir.c_str(), 1), 1);

    // A global that other tests share, so the old value is put back after the last present.
    const u32 vblank = g_psx_vblank_cycles;
    g_psx_vblank_cycles = 564480;
    configure(2, 1);
    present_frame(0x001F);
    // Filled after the first present, which sets the capture size, and left unpromoted so that the
    // next guest frame promotes it.
    PassGeneration &g = fill_slot(0, {k_red, k_green, k_blue}, {0, 20000, 40000});
    g.order = 12;
    s_pdump_gen = 0;  // the files carry the dump number
    const u64 promotions = s_pgen_promotions;
    present_frame(0x7C00);  // a new guest frame at the same origin: the generation is promoted
    EXPECT_EQ(s_pgen_promotions, promotions + 1);
    // The dump was armed for one generation and this promotion used it up.
    EXPECT_EQ(s_pdump_left, 0);
    g_psx_vblank_cycles = vblank;

    const bool pngcheck = !platform_find_program("pngcheck").empty();
    const struct {
        // A name holds the dump number, the index of the image and its alpha in five digits.
        const char *name;
        Rgb colour;
    } files[] = {{"g000_00_a00000.png", k_red}, {"g000_01_a20000.png", k_green}, {"g000_02_a40000.png", k_blue}};
    for (const auto &f : files) {
        const std::filesystem::path file = dir / f.name;
        ASSERT_TRUE(std::filesystem::exists(file)) << f.name;
        u32 w = 0, h = 0;
        const std::vector<u8> raw = png_rgb(file, &w, &h);
        EXPECT_EQ(w, static_cast<u32>(s_interp_w)) << f.name;
        EXPECT_EQ(h, static_cast<u32>(s_interp_h)) << f.name;
        ASSERT_FALSE(raw.empty()) << f.name;
        // Skips h / 2 full rows, the filter byte of the middle row and w / 2 pixels. For a 4 by 2
        // image that is 13 + 1 + 6 = 20.
        const size_t mid = (h / 2) * (1 + w * 3) + 1 + (w / 2) * 3;
        EXPECT_EQ(raw[mid], f.colour.r) << f.name;
        EXPECT_EQ(raw[mid + 1], f.colour.g) << f.name;
        EXPECT_EQ(raw[mid + 2], f.colour.b) << f.name;
        if (pngcheck) {
            std::string out;
            EXPECT_TRUE(qmtest::run_program({"pngcheck", file.string()}, &out)) << out;
        }
    }
    // Three images must give exactly three files, with nothing left behind by the refused calls.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3);
    std::filesystem::remove_all(dir);
    // Comes last so that without the tool the other checks have already run and the directory is
    // gone.
    QM_REQUIRE_TOOL(pngcheck, "pngcheck");
}

}  // namespace
