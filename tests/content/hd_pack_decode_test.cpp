// The decode cache: pending then ready or failed, the cap on waiting keys, the byte budget
// with least-recently-used eviction, holders outliving the cache, shutdown with queued keys
// and a worker that cannot start. A gate in the worker's path holds decodes where a test
// needs them held; waits are bounded by generous deadlines, never timed.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "content/hash_pack/hd_texture_pack_internal.h"
#include "hd_pack_fixture.h"

namespace {

using namespace hdtest;

constexpr auto kDeadline = std::chrono::seconds(60);

// Holds the worker before each decode until a permit is given; records the keys it saw.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int permits = 0;
    std::vector<u64> seen;

    static Gate *current;
    static void hook(u64 key) {
        Gate &g = *current;
        std::unique_lock<std::mutex> lk(g.m);
        g.seen.push_back(key);
        g.cv.notify_all();
        g.cv.wait(lk, [&] { return g.permits > 0; });
        --g.permits;
    }
    void allow(int n) {
        std::lock_guard<std::mutex> g(m);
        permits += n;
        cv.notify_all();
    }
    // Waits until the worker has reached `n` keys.
    bool reached(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, kDeadline, [&] { return seen.size() >= n; });
    }
    size_t seen_count() {
        std::lock_guard<std::mutex> g(m);
        return seen.size();
    }
};
Gate *Gate::current = nullptr;

struct DecodeTest : ::testing::Test {
    qmtest::TempDir dir;
    PackPtr pack;
    Gate gate;

    void TearDown() override {
        gate.allow(1 << 20);
        pack.reset();  // joins the worker while the gate still exists
        hd_pack::decode_test_hooks().before_decode = nullptr;
        hd_pack::decode_test_hooks().fail_worker_start = false;
        Gate::current = nullptr;
    }
    void hold_decodes() {
        Gate::current = &gate;
        hd_pack::decode_test_hooks().before_decode = &Gate::hook;
    }
    void open() {
        pack = open_pack(dir.path());
        ASSERT_TRUE(pack);
    }
    fs::path file(u32 tex) const { return dir.path() / hex_name(tex, 0); }
    // Asks until the answer is no longer "pending".
    int settle(u32 tex) {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        for (;;) {
            const int rc = hd_texture_pack_request_decode(pack.get(), tex, 0);
            if (rc != 0 || std::chrono::steady_clock::now() > end) return rc;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    int acquire(u32 tex, HdTexturePixels &px) { return hd_texture_pack_acquire_decoded(pack.get(), tex, 0, &px); }
    bool has_item(u32 tex) {
        std::lock_guard<std::mutex> g(pack->decode.lock);
        return pack->decode.items.count(hd_pack::make_key(tex, 0)) != 0;
    }
};

u32 colour(int x, int y) { return 0x10203040u + static_cast<u32>(x) * 0x01000000u + static_cast<u32>(y) * 0x00010000u; }

TEST_F(DecodeTest, AKeyIsPendingUntilDecodedThenReadyOrFailed) {
    write_png(file(1), 3, 2, colour);
    write_text(file(2), "not a png at all");
    touch(file(3));
    touch(file(4));
    fs::resize_file(file(4), (64u << 20) + 1);  // sparse: above the file limit
    touch(file(5));                            // removed after creation
    touch(file(8));                            // a pipe after creation
    {                                          // a JPEG under a PNG name
        const std::vector<unsigned char> rgb(16 * 16 * 3, 0x80);
        ASSERT_NE(stbi_write_jpg(file(9).c_str(), 16, 16, 3, rgb.data(), 90), 0);
    }
    {  // a PNG header claiming 30000 x 30000 pixels: refused before any pixel memory
        std::string png = "\x89PNG\r\n\x1a\n";
        const unsigned char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 6, 0, 0, 0};
        png.append(reinterpret_cast<const char *>(ihdr), sizeof ihdr);
        const u32 crc = static_cast<u32>(crc32(0, ihdr + 4, 17));
        for (int i = 3; i >= 0; --i) png.push_back(static_cast<char>(crc >> (8 * i)));
        write_text(file(10), png);
    }
    touch(dir.path() / "6-0.png");
    touch(dir.path() / "00000006-0.png");
    open();
    fs::remove(file(5));
    fs::remove(file(8));
    ASSERT_EQ(mkfifo(file(8).c_str(), 0600), 0);
    hold_decodes();

    HdTexturePixels px;
    EXPECT_EQ(acquire(1, px), 0);  // never requested
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 0), 0);
    ASSERT_TRUE(gate.reached(1));
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 0), 0);  // still decoding
    EXPECT_EQ(acquire(1, px), 0);
    gate.allow(1 << 20);
    ASSERT_EQ(settle(1), 1);
    ASSERT_EQ(acquire(1, px), 1);
    ASSERT_NE(px.holder, nullptr);
    EXPECT_EQ(std::tie(px.width, px.height, px.stride), std::make_tuple(3u, 2u, 12u));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(px.pixels[y * 12 + x * 4 + k], static_cast<u8>(colour(x, y) >> (24 - 8 * k))) << x << "," << y;
    hd_texture_pixels_release(&px);
    EXPECT_EQ(px.pixels, nullptr);
    hd_texture_pixels_release(&px);  // twice is harmless
    hd_texture_pixels_release(nullptr);

    // Each file that cannot be used is named in one line with the reason; the pack goes on.
    testing::internal::CaptureStderr();
    for (u32 bad : {2u, 3u, 4u, 5u, 8u, 9u, 10u}) {
        EXPECT_EQ(settle(bad), -1) << bad;
        EXPECT_EQ(acquire(bad, px), -1) << bad;
        EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), bad, 0), -1) << bad;  // stays failed
    }
    const std::string refusals = testing::internal::GetCapturedStderr();
    const std::pair<u32, const char *> reasons[] = {{2u, "not a PNG file"},
                                                    {3u, "file size outside 1 byte to 64 MiB"},
                                                    {4u, "file size outside 1 byte to 64 MiB"},
                                                    {5u, "cannot be opened"},
                                                    {8u, "not a regular file"},
                                                    {9u, "not a PNG file"},
                                                    {10u, "texture image dimensions exceed 8192 pixels per side"}};
    for (const auto &[bad, why] : reasons)
        EXPECT_NE(refusals.find("quillmere: texture replacement " + file(bad).string() + " refused: " + why + "\n"),
                  std::string::npos)
            << refusals;
    EXPECT_EQ(settle(1), 1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 6, 0), -1);  // ambiguous
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 7, 0), -1);  // no entry
    EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 0), -1);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 0, nullptr), -1);
    px.width = 5;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 1, 0, &px), -1);
    EXPECT_EQ(px.width, 0u);
}

TEST_F(DecodeTest, AtMost32KeysWait) {
    write_png(file(100), 1, 1, colour);
    for (u32 k = 0; k < 34; ++k)
        if (k != 100) fs::copy_file(file(100), file(k));
    open();
    hold_decodes();
    ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), 100, 0), 0);
    ASSERT_TRUE(gate.reached(1));  // the worker holds key 100; nothing waits
    for (u32 k = 0; k < 32; ++k) ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), k, 0), 0) << k;
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 32, 0), 0);
    EXPECT_FALSE(has_item(32));
    gate.allow(1);
    ASSERT_TRUE(gate.reached(2));  // the worker took key 0: 31 wait
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 32, 0), 0);
    EXPECT_TRUE(has_item(32));
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 33, 0), 0);
    EXPECT_FALSE(has_item(33));
    gate.allow(1 << 20);
    for (u32 k = 0; k <= 32; ++k) EXPECT_EQ(settle(k), 1) << k;
    EXPECT_EQ(settle(33), 1);
}

TEST_F(DecodeTest, BudgetZeroDropsImagesButNotTheirHolders) {
    write_png(file(1), 8, 8, colour);
    write_png(file(2), 8, 8, colour);
    open();
    ASSERT_EQ(settle(1), 1);
    HdTexturePixels px;
    ASSERT_EQ(acquire(1, px), 1);
    hd_texture_pack_set_decode_budget(pack.get(), 0);
    hd_texture_pack_set_decode_budget(nullptr, 0);
    EXPECT_EQ(pack->decode.cached_bytes, 0u);
    HdTexturePixels again;
    EXPECT_EQ(acquire(1, again), 0);  // the cache let it go
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 0), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 2, 0), -1);
    // The holder still owns readable pixels.
    for (int i = 0; i < 8 * 8; ++i) {
        EXPECT_EQ(px.pixels[i * 4], static_cast<u8>(colour(i % 8, i / 8) >> 24)) << i;
        EXPECT_EQ(px.pixels[i * 4 + 1], static_cast<u8>(colour(i % 8, i / 8) >> 16)) << i;
    }
    hd_texture_pixels_release(&px);
    hd_texture_pack_set_decode_budget(pack.get(), 1 << 20);
    EXPECT_EQ(settle(2), 1);
}

TEST_F(DecodeTest, TheWholeBudgetFitsOneImageAndNoMore) {
    write_png(file(1), 4, 4, colour);
    write_black_png(file(2), 4096, 4096);
    write_black_png(file(3), 4097, 4096);
    open();
    ASSERT_EQ(settle(1), 1);
    ASSERT_EQ(settle(2), 1);
    HdTexturePixels px;
    EXPECT_EQ(acquire(1, px), 0);  // evicted to make room
    ASSERT_EQ(acquire(2, px), 1);
    EXPECT_EQ(std::tie(px.width, px.height), std::make_tuple(4096u, 4096u));
    EXPECT_EQ(px.pixels[size_t{4096} * 4096 * 4 - 2], 0x00);
    EXPECT_EQ(px.pixels[size_t{4096} * 4096 * 4 - 1], 0xFF);
    hd_texture_pixels_release(&px);
    EXPECT_EQ(pack->decode.cached_bytes, 64u << 20);
    EXPECT_EQ(settle(3), -1);
    EXPECT_EQ(settle(2), 1);  // a failed decode evicts nothing
}

TEST_F(DecodeTest, TheLeastRecentlyUsedImageIsEvictedFirst) {
    // The 40/20/10 MiB case in a 64 MiB budget, scaled down 1024 times.
    write_black_png(file(0xA), 80, 128);  // 40 KiB
    write_black_png(file(0xB), 40, 128);  // 20 KiB
    write_black_png(file(0xC), 20, 128);  // 10 KiB
    for (bool touch_a_again : {false, true}) {
        SCOPED_TRACE(touch_a_again ? "A used after B" : "A used before B");
        open();
        hd_texture_pack_set_decode_budget(pack.get(), 64 << 10);
        ASSERT_EQ(settle(0xA), 1);
        ASSERT_EQ(settle(0xB), 1);
        if (touch_a_again) {
            HdTexturePixels px;
            ASSERT_EQ(acquire(0xA, px), 1);
            hd_texture_pixels_release(&px);
        }
        ASSERT_EQ(settle(0xC), 1);
        HdTexturePixels a, b;
        EXPECT_EQ(acquire(0xA, a), touch_a_again ? 1 : 0);
        EXPECT_EQ(acquire(0xB, b), touch_a_again ? 0 : 1);
        EXPECT_EQ(pack->decode.cached_bytes, touch_a_again ? 50u << 10 : 30u << 10);
        hd_texture_pixels_release(&a);
        hd_texture_pixels_release(&b);
    }
}

TEST_F(DecodeTest, DestroyingWaitsForTheRunningDecodeAndDropsTheQueue) {
    for (u32 k = 1; k <= 4; ++k) write_png(file(k), 2, 2, colour);
    open();
    hold_decodes();
    for (u32 k = 1; k <= 4; ++k) ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), k, 0), 0);
    ASSERT_TRUE(gate.reached(1));
    std::atomic<bool> destroyed{false};
    hd_pack::DecodeCache *const cache = &pack->decode;
    std::thread destroyer([&] {
        pack.reset();
        destroyed = true;
    });
    // The held decode is released only once the destroyer has asked the worker to stop, so a
    // slow start of the destroyer thread cannot let the worker take the next key first.
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    bool stopping = false;
    while (!stopping && std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> g(cache->lock);
            stopping = cache->stop;
        }
        if (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(stopping) << "the destroyer never asked the worker to stop";
    // The destroyer cannot finish while the decode in progress is held.
    EXPECT_FALSE(destroyed.load());
    gate.allow(1 << 20);
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(gate.seen_count(), 1u);  // the three queued keys were dropped undecoded
}

TEST_F(DecodeTest, AWorkerThatCannotStartFailsItsKeysAndALaterKeyRetries) {
    for (u32 k = 1; k <= 3; ++k) write_png(file(k), 2, 2, colour);
    open();
    hd_pack::decode_test_hooks().fail_worker_start = true;
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 0), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 0), -1);
    HdTexturePixels px;
    EXPECT_EQ(acquire(1, px), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 2, 0), -1);
    hd_pack::decode_test_hooks().fail_worker_start = false;
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 3, 0), 0);
    EXPECT_EQ(settle(3), 1);
    EXPECT_EQ(settle(1), -1);  // a failed key stays failed
}

}  // namespace
