// Draw acquisition of the HD texture front: texel bounds under the texture window, images of
// both pack kinds, compositions of several parts (scale, size limit, eviction with leases,
// filtering), and dump observation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "content/gpu_hd_textures_internal.h"
#include "fixtures/duck_draws.h"
#include "hd_pack_fixture.h"

namespace {

namespace fs = std::filesystem;
using hd_front::g_front;

constexpr u32 kC16Page0 = 2u << 7;  // texture page 0, 15-bit texels

u32 rgba(u32 r, u32 g, u32 b, u32 a) { return r << 24 | g << 16 | b << 8 | a; }

// The RGBA a native 5-5-5 texel becomes in a composition.
std::vector<u8> native(u16 c) {
    const auto e = [](u32 v) { return static_cast<u8>((v * 255 + 15) / 31); };
    return {e(c & 31), e((c >> 5) & 31), e((c >> 10) & 31), static_cast<u8>(c == 0 ? 0 : (c & 0x8000) ? 128 : 255)};
}

std::vector<u8> pixel(const GpuHdTextureImage &im, int x, int y) {
    const u8 *p = im.pixels + size_t(y) * im.stride + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

struct Image {
    GpuHdTextureImage im{};
    Image() = default;
    Image(const Image &) = delete;
    ~Image() { gpu_hd_textures_release_image(&im); }
};

class HdDraw : public ::testing::Test {
protected:
    void SetUp() override {
        // Distinct opaque words, so that every upload hashes differently.
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<u16>(((i * 40503u + (i >> 16)) & 0x7FFF) | 1);
        gpu_hd_textures_set_vram(vram.data());
    }
    void TearDown() override {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_bind_vram(nullptr);
    }
    u16 at(u32 x, u32 y) const { return vram[size_t(y) * 1024 + x]; }
    // A replacement for the C16 upload at (x, y), w x h, as an iw x ih PNG.
    template <class Colour>
    void replacement(u32 x, u32 y, u16 w, u16 h, int iw, int ih, Colour colour) {
        const u64 hash = duck_texture_hash_rect(vram.data(), vram.size(), u16(x), u16(y), w, h);
        hdtest::write_png(root / "replacements" / (qmduck::name_of(qmduck::c16_upload(hash, w, h)) + ".png"), iw, ih,
                          colour);
    }
    void open(const std::string &yaml = "") {
        if (!yaml.empty()) qmduck::write_text(root / "config.yaml", yaml);
        char error[256];
        testing::internal::CaptureStdout();
        ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 1, 0, error, sizeof error), 1) << error;
        testing::internal::GetCapturedStdout();
    }
    // Acquires, waiting for the pack's worker to decode; 0 when no image comes.
    int acquire(u32 texpage, int u0, int v0, int u1, int v1, Image &out, u32 window = 0) {
        const int bounds[4] = {u0, v0, u1, v1};
        for (int tries = 0; tries < 4000; ++tries) {
            gpu_hd_textures_release_image(&out.im);
            if (gpu_hd_textures_acquire_draw(texpage, 0, 0, bounds, window, 0, &out.im)) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
    GpuHdTextureDiag diag() {
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        return d;
    }

    qmtest::TempDir dir;
    fs::path root = dir.path() / "pack";
    std::vector<u16> vram = std::vector<u16>(1024 * 512);
};

TEST_F(HdDraw, TexelBoundsUnderTheTextureWindow) {
    struct {
        int u0, v0, u1, v1;
        u32 window;
        int u_min, u_max, v_min, v_max;
    } const cases[] = {
        {10, 0, 20, 5, 1u | 1u << 10, 10, 28, 0, 5},        // mask x 1, offset x 1: u OR 8
        {10, 0, 20, 5, 0, 10, 20, 0, 5},                    // no window
        {0, 30, 255, 40, 2u << 5, 0, 255, 14, 40},          // mask y 2, offset 0: bit 4 of v cleared
    };
    for (const auto &c : cases) {
        const int bounds[4] = {c.u0, c.v0, c.u1, c.v1};
        HdTextureDrawQuery q;
        ASSERT_TRUE(hd_front::build_query(kC16Page0 | 0x13, 5, 6, bounds, c.window, q));
        EXPECT_EQ(q.u_min, c.u_min);
        EXPECT_EQ(q.u_max, c.u_max);
        EXPECT_EQ(q.v_min, c.v_min);
        EXPECT_EQ(q.v_max, c.v_max);
        EXPECT_EQ(q.page_x, 3 * 64);
        EXPECT_EQ(q.page_y, 256);
        EXPECT_EQ(q.depth, 2);
    }

    // Refused draws still count as queries.
    open();
    const int depth3[4] = {0, 0, 4, 4}, reversed[4] = {9, 0, 4, 4}, fine[4] = {0, 0, 4, 4};
    GpuHdTextureImage im;
    im.key = 77;
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(3u << 7, 0, 0, depth3, 0, 0, &im), 0);
    EXPECT_EQ(im.key, 0u);
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(kC16Page0, 0, 0, reversed, 0, 0, &im), 0);
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(kC16Page0, 0, 0, nullptr, 0, 0, &im), 0);
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(kC16Page0, 0, 0, fine, 0, 0, nullptr), 0);
    EXPECT_EQ(diag().draw_queries, 3u);
    EXPECT_EQ(diag().matched_draws, 0u);
}

TEST_F(HdDraw, SingleImagesOfBothPackKinds) {
    // Hash-named: the upload's CRC names the image; the image spans the whole upload.
    const fs::path hashed = dir.path() / "h-texture-replacements";
    gpu_hd_textures_set_vram(vram.data());
    const u32 crc = [&] {
        std::vector<u16> words;
        for (u32 y = 0; y < 2; ++y)
            for (u32 x = 64; x < 72; ++x) words.push_back(at(x, y));
        return hd_texture_crc32_words_le(words.data(), words.size());
    }();
    hdtest::write_png(hashed / hdtest::hex_name(crc, 0), 16, 4, [](int x, int) { return rgba(x * 10, 1, 2, 255); });
    char error[256];
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_configure(hashed.c_str(), 1, 0, error, sizeof error), 1) << error;
    testing::internal::GetCapturedStdout();
    gpu_hd_textures_track_upload(64, 0, 8, 2);
    Image a;
    ASSERT_EQ(acquire(kC16Page0 | 1, 2, 1, 5, 1, a), 1);
    EXPECT_EQ(a.im.kind, 1);
    EXPECT_EQ(a.im.key, u64{crc} << 32);
    EXPECT_EQ(a.im.width, 16);
    EXPECT_EQ(a.im.generation, g_front.generation);
    EXPECT_EQ((std::vector<int>{a.im.sub_x, a.im.sub_y, a.im.sub_w, a.im.sub_h}), (std::vector<int>{0, 0, 8, 2}));
    EXPECT_EQ(pixel(a.im, 3, 0), (std::vector<u8>{30, 1, 2, 255}));
    EXPECT_GE(diag().ready_draws, 1u);

    // The other layout: one part covering the draw answers its own image.
    replacement(128, 0, 16, 16, 32, 32, [](int, int y) { return rgba(0, y, 200, 255); });
    open();
    gpu_hd_textures_track_upload(128, 0, 16, 16);
    Image b;
    ASSERT_EQ(acquire(kC16Page0 | 2, 1, 1, 15, 15, b), 1);
    EXPECT_EQ(b.im.kind, 2);
    EXPECT_EQ((std::vector<int>{b.im.sub_x, b.im.sub_y, b.im.sub_w, b.im.sub_h}), (std::vector<int>{0, 0, 16, 16}));
    EXPECT_EQ(b.im.width, 32);
    EXPECT_EQ(pixel(b.im, 0, 7), (std::vector<u8>{0, 7, 200, 255}));
    // Switched off, nothing is answered, but the query counts (in the new session).
    const int bounds[4] = {1, 1, 15, 15};
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 0, 0, error, sizeof error), 1);
    testing::internal::GetCapturedStdout();
    Image c;
    EXPECT_EQ(gpu_hd_textures_acquire_draw(kC16Page0 | 2, 0, 0, bounds, 0, 0, &c.im), 0);
    EXPECT_EQ(diag().draw_queries, 1u);
}

TEST_F(HdDraw, CompositionsPaintPartsOverTheNativeTexture) {
    replacement(0, 0, 16, 16, 32, 32, [](int, int) { return rgba(250, 0, 0, 255); });
    replacement(32, 0, 16, 16, 64, 64, [](int, int) { return rgba(0, 0, 250, 255); });
    replacement(100, 0, 1, 1, 41, 41, [](int, int) { return rgba(0, 250, 0, 255); });
    open();
    gpu_hd_textures_track_upload(0, 0, 16, 16);
    gpu_hd_textures_track_upload(32, 0, 16, 16);
    gpu_hd_textures_track_upload(100, 0, 1, 1);
    // Every part decoded first (a composition takes the parts that are ready), each by a draw
    // it covers alone.
    for (int u : {32, 100}) {
        Image single;
        ASSERT_EQ(acquire(kC16Page0, u, 0, u, 0, single), 1);
        EXPECT_EQ(single.im.kind, 2);
    }

    // One part that leaves column 16 uncovered: 2x, the native texel beside the part.
    Image one;
    ASSERT_EQ(acquire(kC16Page0, 0, 0, 16, 15, one), 1);
    EXPECT_EQ(one.im.kind, 4);
    EXPECT_NE(one.im.key >> 63, 0u);
    EXPECT_EQ(one.im.width, 34);
    EXPECT_EQ(one.im.height, 32);
    EXPECT_EQ((std::vector<int>{one.im.sub_x, one.im.sub_y, one.im.sub_w, one.im.sub_h}),
              (std::vector<int>{0, 0, 17, 16}));
    EXPECT_EQ(pixel(one.im, 0, 0), (std::vector<u8>{250, 0, 0, 255}));
    EXPECT_EQ(pixel(one.im, 31, 31), (std::vector<u8>{250, 0, 0, 255}));
    EXPECT_EQ(pixel(one.im, 33, 17), native(at(16, 8)));

    // Parts at 2x and 4x: the composition is 4x, native texels between them.
    Image two;
    ASSERT_EQ(acquire(kC16Page0, 0, 0, 47, 15, two), 1);
    EXPECT_EQ(two.im.width, 192);
    EXPECT_EQ(two.im.height, 64);
    EXPECT_EQ(pixel(two.im, 63, 63), (std::vector<u8>{250, 0, 0, 255}));
    EXPECT_EQ(pixel(two.im, 64, 0), native(at(16, 0)));
    EXPECT_EQ(pixel(two.im, 127, 63), native(at(31, 15)));
    EXPECT_EQ(pixel(two.im, 128, 0), (std::vector<u8>{0, 0, 250, 255}));
    EXPECT_EQ(pixel(two.im, 191, 63), (std::vector<u8>{0, 0, 250, 255}));

    // 200 x 200 texels at 41x would be 8200 pixels wide: no image, nothing built.
    const int bounds[4] = {56, 0, 255, 199};
    Image big;
    EXPECT_EQ(gpu_hd_textures_acquire_draw(kC16Page0, 0, 0, bounds, 0, 0, &big.im), 0);
    const GpuHdTextureDiag d = diag();
    EXPECT_EQ(d.composition_builds, 2u);
    EXPECT_EQ(d.composition_pixels, 34u * 32 + 192 * 64);
}

TEST_F(HdDraw, LeastRecentlyUsedCompositionGoesFirstButLeasedPixelsStay) {
    replacement(0, 0, 16, 16, 32, 32, [](int x, int y) { return rgba(x * 4, y * 4, 9, 255); });
    open();
    gpu_hd_textures_track_upload(0, 0, 16, 16);
    Image first;
    ASSERT_EQ(acquire(kC16Page0, 0, 0, 16, 15, first), 1);
    const std::vector<u8> kept(first.im.pixels, first.im.pixels + size_t(first.im.stride) * first.im.height);
    const u64 first_key = first.im.key;

    // 256 more distinct compositions; the first is the least recently used.
    for (int i = 0; i < 256; ++i) {
        Image other;
        ASSERT_EQ(acquire(kC16Page0, 0, 0, 17 + i % 200, 15 - i / 200, other), 1) << i;
    }
    hd_front::Session &s = *g_front.session;
    EXPECT_EQ(s.compositions.size(), 256u);
    for (const auto &c : s.compositions) EXPECT_NE(c->key, first_key);
    // The lease keeps the evicted pixels readable until it is released.
    EXPECT_EQ(std::vector<u8>(first.im.pixels, first.im.pixels + kept.size()), kept);
    gpu_hd_textures_release_image(&first.im);
    EXPECT_EQ(first.im.pixels, nullptr);
    gpu_hd_textures_release_image(nullptr);

    // Found again while listed; built again once evicted.
    const u64 builds = diag().composition_builds, hits = diag().composition_hits;
    Image again;
    ASSERT_EQ(acquire(kC16Page0, 0, 0, 17 + 255 % 200, 15 - 255 / 200, again), 1);
    EXPECT_EQ(diag().composition_hits, hits + 1);
    ASSERT_EQ(acquire(kC16Page0, 0, 0, 16, 15, again), 1);
    EXPECT_EQ(diag().composition_builds, builds + 1);
    EXPECT_NE(again.im.key, first_key);
    EXPECT_EQ(std::vector<u8>(again.im.pixels, again.im.pixels + kept.size()), kept);
}

TEST_F(HdDraw, LinearFilterNeverBleedsClearTexelsIntoOpaqueOnes) {
    // The 2x part is clear red on its left half and opaque green on its right; the 3x part
    // beside it sets the composition to 3x, so the 2x part is sampled between its texels.
    replacement(0, 0, 16, 16, 32, 32, [](int x, int) { return x < 16 ? rgba(255, 0, 0, 0) : rgba(0, 255, 0, 255); });
    replacement(16, 0, 16, 16, 48, 48, [](int, int) { return rgba(0, 0, 255, 255); });
    open("ReplacementScaleLinearFilter: true\n");
    gpu_hd_textures_track_upload(0, 0, 16, 16);
    gpu_hd_textures_track_upload(16, 0, 16, 16);
    for (int u : {0, 16}) {  // both parts decoded first
        Image single;
        ASSERT_EQ(acquire(kC16Page0, u, 0, u + 15, 15, single), 1);
    }
    Image im;
    ASSERT_EQ(acquire(kC16Page0, 0, 0, 31, 15, im), 1);
    ASSERT_EQ(im.im.width, 96);
    int clear = 0, green = 0;
    for (int y = 0; y < im.im.height; ++y)
        for (int x = 0; x < 48; ++x) {
            const auto p = pixel(im.im, x, y);
            if (p[3] == 0) {
                EXPECT_EQ(p, (std::vector<u8>{0, 0, 0, 0}));
                ++clear;
                continue;
            }
            EXPECT_EQ(p, (std::vector<u8>{0, 255, 0, 255})) << x << "," << y;
            ++green;
        }
    EXPECT_EQ(clear, 24 * 48);
    EXPECT_EQ(green, 24 * 48);
}

TEST_F(HdDraw, ObservedDrawsAreDumped) {
    qmduck::write_text(root / "config.yaml", "DumpC16Textures: true\n");
    char error[256];
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 0, 1, error, sizeof error), 1) << error;
    testing::internal::GetCapturedStdout();
    gpu_hd_textures_track_upload(0, 0, 64, 64);
    const int bounds[4] = {0, 0, 63, 63};
    gpu_hd_textures_suppress_dumps(1);
    gpu_hd_textures_observe_draw(kC16Page0, 0, 0, bounds, 0, 0);
    gpu_hd_textures_suppress_dumps(0);
    gpu_hd_textures_observe_draw(kC16Page0, 0, 0, bounds, 0, 0);
    gpu_hd_textures_set_dump_enabled(0);  // flushes
    EXPECT_EQ(diag().draw_queries, 2u);
    EXPECT_EQ(diag().dumped_textures, 1u);
    EXPECT_EQ(qmduck::files_containing(root / "dumps", ".png").size(), 1u);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
}

}  // namespace
