// Stereo pairs on a real context: which renderer states allow stereo passes and local views,
// publication of the staging pair (equal eyes only), the presentation mode, and the PNG dumps
// of published pairs with their capture records. Eye pictures are staged straight into the
// staging pair's targets, as a captured eye leaves them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "framegen/fg_state.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_stereo.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_api.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_surfaces.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"
#include "present/present_state.h"

namespace {

namespace fs = std::filesystem;

// An RGB picture: 3 bytes a pixel, rows top first.
struct Rgb {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    // Packs a pixel as 0xRRGGBB with red in the high byte. eye_rgb and hr_rect_is keep red in the
    // low byte, so values from the two sides must not be compared directly. The coordinates are
    // not range-checked.
    u32 at(int x, int y) const {
        const unsigned char *p = &px[(static_cast<size_t>(y) * w + x) * 3];
        return (u32{p[0]} << 16) | (u32{p[1]} << 8) | p[2];
    }
};

// A picture whose every pixel differs from its neighbours and from the other eye's (seed).
Rgb pattern(int w, int h, int seed) {
    Rgb r{w, h, std::vector<unsigned char>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = &r.px[(static_cast<size_t>(y) * w + x) * 3];
            // The casts wrap modulo 256. With seed 1, pixel (2, 1) is red 15, green 16, blue 51.
            p[0] = static_cast<unsigned char>(x * 7 + seed);
            p[1] = static_cast<unsigned char>(y * 13 + seed * 3);
            // Blue does not depend on the position: 51 for seed 1, 101 for seed 2. Swapped eyes
            // therefore differ at every pixel.
            p[2] = static_cast<unsigned char>(seed * 50 + 1);
        }
    return r;
}

// Reads an RGB PNG of stored or compressed deflate through zlib; empty on any fault.
Rgb read_png(const fs::path &path) {
    // A file that cannot be opened reads as an empty string and fails the length check below, so a
    // missing dump also gives an empty picture.
    std::ifstream f(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (s.size() < 8 || s.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return {};
    const auto be32 = [&](size_t at) {
        // Each byte goes through unsigned char first; where char is signed, a byte above 0x7F
        // would otherwise sign-extend and spoil the higher bytes.
        return (u32{static_cast<unsigned char>(s[at])} << 24) | (u32{static_cast<unsigned char>(s[at + 1])} << 16) |
               (u32{static_cast<unsigned char>(s[at + 2])} << 8) | u32{static_cast<unsigned char>(s[at + 3])};
    };
    Rgb out;
    std::string idat;
    // A chunk is a 4-byte length, a 4-byte type, n bytes of data and a 4-byte CRC, hence the 12
    // bytes around the data. IHDR at 8 holds 13 bytes, so the next chunk starts at 8 + 12 + 13 =
    // 33. The CRC is skipped here; pngcheck_passes covers it.
    for (size_t at = 8; at + 12 <= s.size();) {
        const u32 n = be32(at);
        const std::string type = s.substr(at + 4, 4);
        if (type == "IHDR") {
            out.w = static_cast<int>(be32(at + 8));
            out.h = static_cast<int>(be32(at + 12));
            // Bytes 8 and 9 of the IHDR data are bit depth and colour type. Anything but 8-bit
            // truecolour (type 2) would break the 3-bytes-a-pixel arithmetic below.
            if (s[at + 16] != 8 || s[at + 17] != 2) return {};
        } else if (type == "IDAT") {
            // PNG may split one zlib stream over several IDAT chunks, so the pieces are joined
            // before inflating.
            idat += s.substr(at + 8, n);
        }
        at += 12 + n;
    }
    // Each row starts with a filter byte: a picture 10 pixels wide has rows of 31 bytes.
    const size_t row = static_cast<size_t>(out.w) * 3 + 1;
    std::vector<unsigned char> raw(row * out.h);
    uLongf got = raw.size();
    // got goes in as the room available and comes back as the bytes produced. Too much data makes
    // uncompress fail, too little leaves got short, and both count as a fault.
    if (uncompress(raw.data(), &got, reinterpret_cast<const Bytef *>(idat.data()), idat.size()) != Z_OK ||
        got != raw.size())
        return {};
    for (int y = 0; y < out.h; ++y) {
        // Filter type 0 means the row is stored as it is. Other filters would have to be undone
        // first, so such a file is refused.
        if (raw[row * y] != 0) return {};
        out.px.insert(out.px.end(), raw.begin() + row * y + 1, raw.begin() + row * (y + 1));
    }
    return out;
}

// Runs the external pngcheck tool through the shell and takes exit status 0 as a pass. If the tool
// is not installed the shell reports a failure, so the answer is false.
bool pngcheck_passes(const fs::path &path) {
    const std::string cmd = "pngcheck -q '" + path.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Fixture for the stereo tests. It creates a scratch directory but no renderer: each test calls
// init itself, with the scale it needs. Tests that stage pictures by hand do so through stage,
// whose GL objects the fixture owns.
class Stereo : public gltest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip or fatal failure in the base SetUp does not end this function by itself.
        // Returning here leaves dir_ empty, which TearDown checks before it removes anything.
        if (IsSkipped() || HasFatalFailure()) return;
        // The process id keeps test processes running side by side apart. Tests of one process
        // share the path, so it is emptied before use.
        dir_ = fs::temp_directory_path() / ("qm_stereo_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The stereo state is reset while the objects its records may name still exist. Deleting
        // those needs a live context, so it comes before the base TearDown.
        gl_renderer_stereo_reset();
        for (GLuint t : textures_) glDeleteTextures(1, &t);
        for (GLuint f : framebuffers_) p_glDeleteFramebuffers(1, &f);
        textures_.clear();
        framebuffers_.clear();
        // Done here rather than in a test body, so that a test which stops at a failed assertion
        // does not pass the switch or the globals below on to the next one.
        platform_env_unset("PSX_RENDER_PASS_REFUSE");
        pass_gl_forget_env();
        s_hiw = false;
        glw::g_wide_w = 0;
        if (!dir_.empty()) fs::remove_all(dir_);
        GlTest::TearDown();
    }
    // Puts a picture into the staging pair's target of an eye and marks the eye staged.
    void stage(int eye, const Rgb &picture) {
        // The low bit of s_stereo_current picks the published record and the other one is for
        // staging. With current 0 this writes record 1; after a publication has flipped it to 1,
        // the same call writes record 0.
        StereoPair &p = s_stereo_pair[(s_stereo_current & 1) ^ 1];
        GLuint t = 0, f = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        // Rows are tightly packed RGB: 10 pixels take 30 bytes, not a multiple of 4. With the
        // default alignment of 4, GL would expect padding after each row, shear the picture and
        // read past its end.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // The top row of the picture becomes row 0 of the texture, without a flip. The dump tests
        // rely on this when they expect that row back as the first row of the PNG.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture.w, picture.h, 0, GL_RGB, GL_UNSIGNED_BYTE, picture.px.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        p_glGenFramebuffers(1, &f);
        p_glBindFramebuffer(GL_FRAMEBUFFER, f);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t, 0);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Staging overwrites the names in the record, so these lists are what TearDown deletes
        // from.
        textures_.push_back(t);
        framebuffers_.push_back(f);
        p.texture[eye] = t;
        p.framebuffer[eye] = f;
        p.width[eye] = picture.w;
        p.height[eye] = picture.h;
        // Bit 0 is eye 0 and bit 1 is eye 1; a complete pair has mask 3. The OR keeps the bit of
        // the other eye.
        p.staged |= 1u << eye;
    }
    void stage_pair(const Rgb &left, const Rgb &right) {
        gl_renderer_stereo_stage_reset();
        stage(0, left);
        stage(1, right);
    }
    fs::path file(u64 id, const char *eye) const {
        // Id 7 and eye "left" give p000007_left.png. This must match the names the renderer
        // writes, or the checks that a file does not exist would pass for nothing.
        char name[64];
        std::snprintf(name, sizeof name, "p%06llu_%s.png", static_cast<unsigned long long>(id), eye);
        return dir_ / name;
    }
    fs::path dir_;
    std::vector<GLuint> textures_, framebuffers_;
};

// Walks a table of renderer states and checks both answers for each. An answer of 0 means
// available, anything else is a refusal. No row allows stereo and local views together: stereo
// needs the plain state, local views need dual authority.
TEST_F(Stereo, AvailabilityFollowsTheRendererState) {
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 1);  // no context
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 1);
    ASSERT_EQ(init(1), 1);
    struct Case {
        const char *what;
        int dual, hiw, depth24, native, wide, refuse;
        int stereo, local;
    } const cases[] = {
        {"plain", 0, 0, 0, 0, 0, 0, 0, 2},
        {"dual authority", 1, 0, 0, 0, 0, 0, 2, 0},
        {"24-bit display", 1, 0, 1, 0, 0, 0, 1, 1},
        {"high-resolution window", 1, 1, 0, 0, 0, 0, 2, 2},
        {"HD native authority", 0, 0, 0, 1, 0, 0, 2, 2},
        {"native-wide surface", 1, 0, 0, 0, 1, 0, 2, 0},
        {"refused by switch", 1, 0, 0, 0, 0, 1, 2, 2},
    };
    // Every round sets all six inputs, so no row inherits a state from the one before it.
    for (const Case &c : cases) {
        s_cpu_auth_dual = c.dual;
        s_hiw = c.hiw != 0;
        display_depth = static_cast<u32>(c.depth24);
        s_hd_native_authority = c.native;
        glw::g_wide_w = c.wide ? 368 : 0;
        platform_env_set("PSX_RENDER_PASS_REFUSE", c.refuse ? "1" : "", 0);
        // Has to follow each change of the variable, so that an earlier reading of the switch does
        // not decide this row.
        pass_gl_forget_env();
        EXPECT_EQ(gl_renderer_stereo_unavailable(), c.stereo) << c.what;
        EXPECT_EQ(gl_renderer_local_view_unavailable(), c.local) << c.what;
    }
    // TearDown restores s_hiw, the wide width and the switch but not the other three globals,
    // which have to be put back here.
    s_cpu_auth_dual = 0;
    s_hiw = false;
    display_depth = 0;
    s_hd_native_authority = 0;
}

// Publication succeeds when both eyes are staged with equal width and height. Success flips
// s_stereo_current; a refusal leaves the published pair as it was.
TEST_F(Stereo, OnlyTwoStagedEyesOfOneSizeArePublished) {
    ASSERT_EQ(init(1), 1);
    // Indexed by eye, then by component, as the later check of eye_view[1][0] against 3 shows.
    const s32 views[2][3] = {{-3, 0, 0}, {3, 0, 0}};
    struct Case {
        const char *what;
        int lw, lh, rw, rh;
        // When false, the right eye is not staged and its size in the row goes unused.
        bool both;
    } const refused[] = {
        {"widths differ", 8, 4, 6, 4, true},
        {"heights differ", 8, 4, 8, 2, true},
        {"right eye missing", 8, 4, 8, 4, false},
    };
    for (const Case &c : refused) {
        gl_renderer_stereo_stage_reset();
        stage(0, pattern(c.lw, c.lh, 1));
        if (c.both) stage(1, pattern(c.rw, c.rh, 2));
        EXPECT_EQ(gl_renderer_stereo_publish(7, 100, views), 0) << c.what;
        EXPECT_EQ(s_stereo_valid, 0) << c.what;
        EXPECT_EQ(s_stereo_current, 0) << c.what;
    }

    // The first success takes current from 0 to 1, so the pair just staged in record 1 becomes the
    // published one.
    stage_pair(pattern(8, 4, 1), pattern(8, 4, 2));
    EXPECT_EQ(gl_renderer_stereo_publish(7, 100, views), 1);
    EXPECT_EQ(s_stereo_current, 1);
    PSXRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.pair_id, 7u);
    EXPECT_EQ(d.guest_cycle, 100u);
    EXPECT_EQ(d.width, 8);
    EXPECT_EQ(d.height, 4);
    // The diagnostics report the mask of the new staging record, not that of the pair just
    // published.
    EXPECT_EQ(d.staged_mask, 0u);
    EXPECT_EQ(s_stereo_pair[1].eye_view[1][0], 3);

    stage_pair(pattern(8, 4, 3), pattern(8, 4, 4));
    ASSERT_EQ(gl_renderer_stereo_publish(8, 200, views), 1);
    EXPECT_EQ(s_stereo_current, 0);

    // The records swapped: the staging record now holds pair 7's eyes, which are no new
    // attempt's eyes and are not published again.
    EXPECT_EQ(gl_renderer_stereo_publish(9, 300, views), 0);
    EXPECT_EQ(s_stereo_current, 0);
    // One fresh eye gives mask 1, although the record still holds the right eye of pair 7. An old
    // eye cannot complete a new pair, and pair 8 stays published.
    stage(0, pattern(8, 4, 5));
    EXPECT_EQ(gl_renderer_stereo_publish(9, 300, views), 0);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.staged_mask, 1u);
    EXPECT_EQ(d.pair_id, 8u);
}

TEST_F(Stereo, PresentationModeAndReset) {
    ASSERT_EQ(init(1), 1);
    struct Case {
        int mode, answer, stored;
    } const cases[] = {{1, 1, 1}, {2, 0, 1}, {-1, 0, 1}, {0, 1, 0}, {1, 1, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(gl_renderer_stereo_set_presentation(c.mode), c.answer) << c.mode;
        EXPECT_EQ(s_stereo_mode, c.stored) << c.mode;
    }
    // From here on every piece of state the reset must clear is given a value: armed dumps, a
    // published pair with its capture record, one staged eye and a presentation count.
    ASSERT_EQ(gl_renderer_stereo_dump_arm(dir_.c_str(), 5), 5);
    stage_pair(pattern(4, 2, 1), pattern(4, 2, 2));
    ASSERT_EQ(gl_renderer_stereo_publish(1, 10, nullptr), 1);
    stage(0, pattern(4, 2, 3));
    // Set by hand, since this test presents no frame.
    s_stereo_presents = 4;
    gl_renderer_stereo_reset();
    PSXRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 0u);
    EXPECT_EQ(d.staged_mask, 0u);
    EXPECT_EQ(d.mode, 0u);
    EXPECT_EQ(d.presents, 0u);
    PSXStereoCaptureRecord r[2];
    EXPECT_EQ(gl_renderer_stereo_capture_records(r, 2), 0);
    // This pair would be dumped if the arming had survived, as only one of its five dumps was
    // used.
    stage_pair(pattern(4, 2, 1), pattern(4, 2, 2));
    ASSERT_EQ(gl_renderer_stereo_publish(2, 20, nullptr), 1);
    EXPECT_FALSE(fs::exists(file(2, "left")));  // dumps went off with the reset
}

TEST_F(Stereo, DumpedPairsHoldBothEyesAndSideBySide) {
    ASSERT_EQ(init(1), 1);
    const Rgb left = pattern(10, 6, 1), right = pattern(10, 6, 2);
    const s32 views[2][3] = {{-5, 1, 2}, {5, 1, 2}};
    // Two dumps are armed and three pairs published: the third publication must still succeed, but
    // write no files.
    ASSERT_EQ(gl_renderer_stereo_dump_arm(dir_.c_str(), 2), 2);
    for (u64 id = 1; id <= 3; ++id) {
        stage_pair(left, right);
        ASSERT_EQ(gl_renderer_stereo_publish(id, 1000 * id, views), 1) << id;
    }
    for (u64 id = 1; id <= 2; ++id)
        for (const char *eye : {"left", "right", "sbs"}) EXPECT_TRUE(pngcheck_passes(file(id, eye))) << id << eye;
    for (const char *eye : {"left", "right", "sbs"}) EXPECT_FALSE(fs::exists(file(3, eye))) << eye;

    // Compares all 180 bytes, and so the row order too. A file that could not be read gives an
    // empty vector and fails here.
    EXPECT_EQ(read_png(file(1, "left")).px, left.px);
    EXPECT_EQ(read_png(file(1, "right")).px, right.px);
    const Rgb sbs = read_png(file(1, "sbs"));
    // Two eyes of 10 pixels side by side make 20. The size is asserted because at() would index
    // outside a picture that came back empty.
    ASSERT_EQ(sbs.w, 20);
    ASSERT_EQ(sbs.h, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            ASSERT_EQ(sbs.at(x, y), left.at(x, y)) << x << "," << y;
            // The right eye starts at column 10, so its pixel (3, 2) is expected at (13, 2).
            ASSERT_EQ(sbs.at(10 + x, y), right.at(x, y)) << x << "," << y;
        }

    PSXStereoCaptureRecord r[4] = {};
    // The answer is the number of records written, not the room offered. They come oldest first,
    // so r[1] is pair 2 with guest cycle 2000.
    ASSERT_EQ(gl_renderer_stereo_capture_records(r, 4), 2);
    EXPECT_EQ(r[1].pair_id, 2u);
    EXPECT_EQ(r[1].guest_cycle, 2000u);
    EXPECT_EQ(r[1].width, 10u);
    EXPECT_EQ(r[1].height, 6u);
    EXPECT_EQ(r[1].view_offset[0][0], -5);
    EXPECT_EQ(r[1].view_offset[1][2], 2);
    // A smaller buffer limits the count, and a null one gives 0 whatever room is claimed.
    EXPECT_EQ(gl_renderer_stereo_capture_records(r, 1), 1);
    EXPECT_EQ(gl_renderer_stereo_capture_records(nullptr, 4), 0);
}

// A pair published while memory runs short is published all the same; only its dump (files,
// capture record, count) is skipped, and the next pair is dumped.
TEST_F(Stereo, APairPublishedOutOfMemoryIsPublishedWithoutItsDump) {
    ASSERT_EQ(init(1), 1);
    ASSERT_EQ(gl_renderer_stereo_dump_arm(dir_.c_str(), 2), 2);
    const Rgb left = pattern(4, 2, 1), right = pattern(4, 2, 2);
    stage_pair(left, right);
    ASSERT_EQ(gl_renderer_stereo_publish(1, 10, nullptr), 1);  // its read-back rows stay for the next
    stage_pair(left, right);
    // Neither answer of the publish call is -1, so a call that threw cannot be mistaken for a
    // refusal.
    int published = -1;
    bool threw = false;
    {
        // Allocations fail only inside this block. Staging is done before it and the assertions
        // come after it because both need memory; inside, the outcome is just noted in two plain
        // variables.
        qmtest::AllocFailAfter armed(-1);
        qmtest::alloc_fail_all(true);
        try {
            published = gl_renderer_stereo_publish(2, 20, nullptr);
        } catch (const std::bad_alloc &) {
            threw = true;
        }
    }
    EXPECT_FALSE(threw);
    EXPECT_EQ(published, 1);
    PSXRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.pair_id, 2u);
    for (const char *eye : {"left", "right", "sbs"}) EXPECT_FALSE(fs::exists(file(2, eye))) << eye;
    stage_pair(left, right);
    ASSERT_EQ(gl_renderer_stereo_publish(3, 30, nullptr), 1);
    EXPECT_TRUE(fs::exists(file(3, "sbs")));
    PSXStereoCaptureRecord r[4] = {};
    // The skipped dump did not use up one of the two armed: pair 3 takes the second place, right
    // after pair 1.
    ASSERT_EQ(gl_renderer_stereo_capture_records(r, 4), 2);
    EXPECT_EQ(r[1].pair_id, 3u);
}

TEST_F(Stereo, DumpsAndCaptureRecordsStopAtAHundred) {
    ASSERT_EQ(init(1), 1);
    // The answer is the number of dumps granted, so a request for 150 is cut to 100.
    ASSERT_EQ(gl_renderer_stereo_dump_arm(dir_.c_str(), 150), 100);
    for (u64 id = 1; id <= 101; ++id) {
        stage_pair(pattern(2, 1, 1), pattern(2, 1, 2));
        ASSERT_EQ(gl_renderer_stereo_publish(id, id, nullptr), 1) << id;
    }
    // The buffer has room for 150 records, so an answer of 100 comes from the renderer's limit and
    // not from the buffer.
    std::vector<PSXStereoCaptureRecord> r(150);
    EXPECT_EQ(gl_renderer_stereo_capture_records(r.data(), 150), 100);
    EXPECT_EQ(r[99].pair_id, 100u);
    EXPECT_TRUE(fs::exists(file(100, "sbs")));
    EXPECT_FALSE(fs::exists(file(101, "left")));
    // 100 pairs with three files each. The exact count also shows that nothing else is left in the
    // directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 300);
}

TEST_F(Stereo, DumpArmingRefusesUnusableArguments) {
    ASSERT_EQ(init(1), 1);
    const std::string too_long(400, 'd');
    struct Case {
        const char *dir;
        int count;
    } const cases[] = {{nullptr, 3}, {"", 3}, {"x", 0}, {"x", -2}, {too_long.c_str(), 3}};
    for (const Case &c : cases) {
        // Each round first arms dumps validly. The refused call must then do more than answer 0:
        // it must also switch off the earlier arming.
        ASSERT_EQ(gl_renderer_stereo_dump_arm(dir_.c_str(), 3), 3);
        EXPECT_EQ(gl_renderer_stereo_dump_arm(c.dir, c.count), 0) << c.count;
        stage_pair(pattern(2, 2, 1), pattern(2, 2, 2));
        ASSERT_EQ(gl_renderer_stereo_publish(9, 9, nullptr), 1);
    }
    // Had one refused call left the earlier arming in place, the pair published after it would
    // have put files here.
    EXPECT_TRUE(fs::is_empty(dir_));
}

// ---- eyes and local views through the pass begin and end ------------------------------------------

// Fills a rectangle (1x pixels) of the hi-res surface with one colour, as a draw would.
void paint_hr(int x, int y, int w, int h, float r, float g, float b) {
    // Callers give 1x pixels and the surface is s times larger. At scale 2 the rectangle (40, 20,
    // 8, 8) becomes (80, 40, 16, 16).
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // glClear obeys the scissor box. Without it the whole surface would take the colour.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x * s, y * s, w * s, h * s);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Fills a rectangle of the raw surface and of the CPU VRAM image with one word each.
void paint_vram(int x, int y, int w, int h, u16 raw, u16 cpu) {
    const std::vector<u16> words(static_cast<size_t>(w) * h, raw);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    // Rows are 2-byte words without padding, so an alignment of 2 fits any width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, words.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The CPU image is 1024 words wide whatever the scale. It takes a different word from the raw
    // surface, so the two cannot be confused.
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) s_vram[yy * 1024 + xx] = cpu;
}

// A full copy of the three surfaces a pass may touch. Tests take one before and one after and
// compare them whole, so a stray write outside the rectangle shows as well.
struct Surfaces {
    std::vector<u32> hr;
    std::vector<u16> raw, cpu;
    static Surfaces read() {
        return {gltest::read_hr_colour(), gltest::read_raw_texture(), std::vector<u16>(s_vram, s_vram + 1024 * 512)};
    }
};

// A distinct picture in every surface around the rectangles the tests draw in. Whatever the
// renderer still has queued (the CPU image's first upload) goes out first.
void paint_background() {
    // An upload still queued could land later and overwrite the pictures painted below.
    pass_flush_pending(GL_SITE_PASS_BEGIN);
    paint_hr(0, 0, 160, 96, 0.0f, 0.0f, 1.0f);
    // This patch lies inside the rectangles the capture tests draw in. With it the background
    // there is not one flat colour, so putting back plain blue or shifted pixels is noticed.
    paint_hr(40, 20, 8, 8, 1.0f, 1.0f, 0.0f);
    paint_vram(0, 0, 160, 96, 0x0BEE, 0x7C1F);
}

// The colour (RGB, red in the low byte) of an eye target of a pair record.
std::vector<u32> eye_rgb(const StereoPair &p, int eye) {
    std::vector<u32> out(static_cast<size_t>(p.width[eye]) * p.height[eye]);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, p.framebuffer[eye]);
    gl_read_pixels_finished(0, 0, p.width[eye], p.height[eye], GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Drops alpha, so the tests compare colour alone: 0x0000FF is red and 0x00FF00 is green.
    for (u32 &v : out) v &= 0xFFFFFFu;
    return out;
}

// Whether every hi-res pixel of a 1x rectangle has the colour (RGB, red in the low byte).
bool hr_rect_is(const std::vector<u32> &hr, int x, int y, int w, int h, u32 rgb) {
    const int s = s_hr_scale;
    // Walks the rectangle in hi-res pixels, with rows 1024 * s long. At scale 2 the rectangle (32,
    // 16, 32, 16) covers columns 64 to 127 and rows 32 to 63.
    for (int yy = y * s; yy < (y + h) * s; ++yy)
        for (int xx = x * s; xx < (x + w) * s; ++xx)
            if ((hr[static_cast<size_t>(yy) * 1024 * s + xx] & 0xFFFFFFu) != rgb) return false;
    return true;
}

TEST_F(Stereo, ANewContextStartsWithoutEyeTargets) {
    ASSERT_EQ(init(1), 1);
    gl_renderer_stereo_stage_reset();
    for (int eye = 0; eye < 2; ++eye) {
        // Goes through the real begin and end instead of stage, so the renderer makes the eye
        // targets itself.
        ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 16, 8, 0), 1);
        ASSERT_EQ(gl_renderer_stereo_end(eye, 1), 1);
    }
    ASSERT_EQ(gl_renderer_stereo_publish(1, 1, nullptr), 1);
    gl_renderer_shutdown();
    // The names died with the context: a new context must make its own targets, not draw into
    // or show whatever the new context gives those names.
    for (const StereoPair &p : s_stereo_pair)
        for (int eye = 0; eye < 2; ++eye) {
            EXPECT_EQ(p.texture[eye], 0u);
            EXPECT_EQ(p.framebuffer[eye], 0u);
            EXPECT_EQ(p.width[eye], 0);
        }
    EXPECT_EQ(s_stereo_valid, 0);
    ASSERT_EQ(init(1), 1);
    gl_renderer_stereo_stage_reset();
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 16, 8, 0), 1);
        ASSERT_EQ(gl_renderer_stereo_end(eye, 1), 1);
    }
    ASSERT_EQ(gl_renderer_stereo_publish(2, 2, nullptr), 1);
    // A nonzero name after the records were cleared shows that the targets were made anew in the
    // second context.
    EXPECT_NE(s_stereo_pair[s_stereo_current & 1].framebuffer[0], 0u);
}

class StereoEyes : public Stereo, public ::testing::WithParamInterface<int> {};

TEST_P(StereoEyes, EachEyeIsCapturedAndTheSurfacesPutBack) {
    ASSERT_EQ(init(GetParam()), 1);
    const int s = s_hr_scale;
    paint_background();
    const Surfaces before = Surfaces::read();
    gl_renderer_stereo_stage_reset();
    const float colours[2][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(gl_renderer_stereo_begin(36, 16, 24, 12, 0), 1) << eye;
        // Stands in for the drawing of an eye. The end has to keep the hi-res colour in the eye's
        // target and put all three surfaces back, so the second eye starts from the same
        // background as the first.
        paint_hr(36, 16, 24, 12, colours[eye][0], colours[eye][1], colours[eye][2]);
        paint_vram(36, 16, 24, 12, 0x1234, 0x4321);
        ASSERT_EQ(gl_renderer_stereo_end(eye, 1), 1) << eye;
        const Surfaces after = Surfaces::read();
        EXPECT_TRUE(after.hr == before.hr) << eye;
        EXPECT_TRUE(after.raw == before.raw) << eye;
        EXPECT_TRUE(after.cpu == before.cpu) << eye;
    }
    const StereoPair &staged = s_stereo_pair[(s_stereo_current & 1) ^ 1];
    EXPECT_EQ(staged.staged, 3u);
    const std::vector<u32> left = eye_rgb(staged, 0), right = eye_rgb(staged, 1);
    // The rectangle is given in 1x pixels but the target is in hi-res pixels: 24 x 12 at scale 2
    // gives 48 x 24, or 1152 pixels.
    EXPECT_EQ(left, std::vector<u32>(static_cast<size_t>(24 * s) * 12 * s, 0x0000FFu));
    EXPECT_EQ(right, std::vector<u32>(static_cast<size_t>(24 * s) * 12 * s, 0x00FF00u));

    ASSERT_EQ(gl_renderer_stereo_publish(3, 77, nullptr), 1);
    // Publishing flipped s_stereo_current, so this is the same record that staged refers to.
    const StereoPair &shown = s_stereo_pair[s_stereo_current & 1];
    EXPECT_EQ(shown.rect_x, 36);
    EXPECT_EQ(shown.rect_y, 16);
    EXPECT_EQ(shown.rect_w, 24);
    EXPECT_EQ(shown.rect_h, 12);
    EXPECT_EQ(shown.width[0], 24 * s);
    EXPECT_EQ(shown.height[1], 12 * s);
}

// At scale 1 a forgotten scale factor would go unnoticed; scale 2 brings it out.
INSTANTIATE_TEST_SUITE_P(Scales, StereoEyes, ::testing::Values(1, 2));

TEST_F(Stereo, EyeEndsThatStoreNothing) {
    ASSERT_EQ(init(1), 1);
    paint_background();
    const Surfaces before = Surfaces::read();
    EXPECT_EQ(gl_renderer_stereo_end(0, 1), 0);  // no pass open
    gl_renderer_stereo_stage_reset();
    struct Case {
        const char *what;
        // The end answers 0 when asked to commit an eye other than 0 or 1. Without a commit the
        // eye number does not matter and the answer is 1.
        int eye, commit, answer;
    } const cases[] = {{"not committed", 0, 0, 1}, {"no such eye", 2, 1, 0}, {"no such eye, not committed", -1, 0, 1}};
    for (const Case &c : cases) {
        ASSERT_EQ(gl_renderer_stereo_begin(36, 16, 24, 12, 0), 1) << c.what;
        paint_hr(36, 16, 24, 12, 1.0f, 0.0f, 0.0f);
        paint_vram(36, 16, 24, 12, 0x1234, 0x4321);
        EXPECT_EQ(gl_renderer_stereo_end(c.eye, c.commit), c.answer) << c.what;
        // Even the failing end must close the pass and put the surfaces back; otherwise the begin
        // of the next row would find a pass open.
        EXPECT_EQ(s_pass_active & 1, 0) << c.what;
        const Surfaces after = Surfaces::read();
        EXPECT_TRUE(after.hr == before.hr && after.raw == before.raw && after.cpu == before.cpu) << c.what;
        EXPECT_EQ(s_stereo_pair[(s_stereo_current & 1) ^ 1].staged, 0u) << c.what;
    }

    // Eyes drawn over rectangles of different widths make no pair.
    const int widths[2] = {24, 16};
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(gl_renderer_stereo_begin(36, 16, static_cast<u16>(widths[eye]), 12, 0), 1);
        ASSERT_EQ(gl_renderer_stereo_end(eye, 1), 1);
    }
    // Both ends succeed, since each eye is fine alone. The sizes are first compared at
    // publication, which refuses the pair.
    EXPECT_EQ(s_stereo_pair[(s_stereo_current & 1) ^ 1].staged, 3u);
    EXPECT_EQ(gl_renderer_stereo_publish(4, 1, nullptr), 0);
    EXPECT_EQ(s_stereo_valid, 0);
}

TEST_F(Stereo, ALocalViewKeepsItsColourOnlyWhenCommitted) {
    s_cpu_auth_dual = 1;  // local views belong to netplay sessions, drawn with CPU authority
    ASSERT_EQ(init(2), 1);
    ASSERT_EQ(gl_renderer_local_view_unavailable(), 0);
    paint_background();
    const Surfaces before = Surfaces::read();
    EXPECT_EQ(gl_renderer_local_view_end(1), 0);  // none open
    for (const int commit : {1, 0}) {
        // The counter runs on across views, so it is compared with its value before this one.
        const u64 commits = s_local_commits;
        // Cleared so that the bits found afterwards come from this view alone.
        std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), 0ull);
        ASSERT_EQ(gl_renderer_local_view_begin(32, 16, 32, 16), 1) << commit;
        paint_hr(32, 16, 32, 16, 1.0f, 0.0f, 0.0f);
        paint_vram(32, 16, 32, 16, 0x1234, 0x4321);
        EXPECT_EQ(gl_renderer_local_view_end(commit), 1) << commit;
        // A second end finds no open view and answers 0, which shows that the first one closed it.
        EXPECT_EQ(gl_renderer_local_view_end(commit), 0) << commit;
        const Surfaces after = Surfaces::read();
        // The raw surface and the CPU image are put back even on a commit; the hi-res colour is
        // all that a committed view leaves behind.
        EXPECT_TRUE(after.raw == before.raw) << commit;
        EXPECT_TRUE(after.cpu == before.cpu) << commit;
        if (commit) {
            EXPECT_TRUE(hr_rect_is(after.hr, 32, 16, 32, 16, 0x0000FFu));
            // Copies the old pixels over the view's rectangle in the new picture. If the result
            // equals the old picture, nothing outside the rectangle changed.
            std::vector<u32> outside = after.hr;
            const int s = s_hr_scale;
            for (int y = 16 * s; y < 32 * s; ++y)
                for (int x = 32 * s; x < 64 * s; ++x)
                    outside[static_cast<size_t>(y) * 1024 * s + x] = before.hr[static_cast<size_t>(y) * 1024 * s + x];
            EXPECT_TRUE(outside == before.hr);
            // The index is the tile row, 16 / 16 = 1, and the bits are tile columns: x from 32 to
            // 63 covers columns 2 and 3, hence 0b1100.
            EXPECT_EQ(s_present_dirty[1], 0b1100ull);  // the two 16 x 16 tiles it covers
            EXPECT_EQ(s_local_commits, commits + 1);
        } else {
            EXPECT_TRUE(after.hr == before.hr);
            EXPECT_EQ(s_local_commits, commits);
        }
        // Put the original colour back for the next round.
        paint_background();
    }
    s_cpu_auth_dual = 0;
}

}  // namespace
