// The pack's worker: decode requests within their limits, the LRU budget, and dump files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "alloc_failure.h"
#include "content/duck/duck_texture_pack_state.h"
#include "content/png_writer.h"
#include "fixtures/duck_pack_files.h"
#include "fixtures/image_files.h"
#include "fixtures/system_tools.h"
#include "platform/clock.h"
#include "platform/file_publish.h"
#include "support.h"

using namespace qmduck;
using duck_texture::Dump;
using duck_texture::Image;

namespace {

// Polls pred for up to 30 s; the tests never depend on how long the worker takes.
bool eventually(const std::function<bool()> &pred) {
    for (int i = 0; i < 30000; ++i) {
        if (pred()) return true;
        platform_sleep_ms(1);
    }
    return pred();
}

s32 decode_state(DuckTexturePack &pack, u64 key) {
    std::lock_guard<std::mutex> lock(pack.worker.mutex);
    const auto it = pack.worker.decodes.find(key);
    return it == pack.worker.decodes.end() ? -1 : it->second.state;
}

size_t decode_entries(DuckTexturePack &pack) {
    std::lock_guard<std::mutex> lock(pack.worker.mutex);
    return pack.worker.decodes.size();
}

int settle(DuckTexturePack &pack, u64 key) {
    int r = 0;
    eventually([&] { return (r = duck_texture_pack_request_decode(&pack, key)) != 0; });
    return r;
}

// Holds the worker just before it reads the file of `key` (through the worker's test seam),
// until release().
class Blocker {
public:
    explicit Blocker(u64 key) : key_(key) {
        duck_texture::g_worker_before_decode = &Blocker::hook;
        std::lock_guard<std::mutex> lock(mutex());
        blocked().insert(key);
    }
    ~Blocker() { release(); }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex());
            blocked().erase(key_);
        }
        wake().notify_all();
    }
    u64 key() const { return key_; }

private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable &wake() {
        static std::condition_variable c;
        return c;
    }
    static std::set<u64> &blocked() {
        static std::set<u64> keys;
        return keys;
    }
    static void hook(u64 key) {
        std::unique_lock<std::mutex> lock(mutex());
        wake().wait(lock, [key] { return blocked().count(key) == 0; });
    }
    u64 key_;
};

// A pack with n C16 replacement files (empty unless written later); entry i has hash i + 1.
Pack pack_with_files(const fs::path &root, int n, const std::string &config = "") {
    for (int i = 0; i < n; ++i) write_bytes(root / "replacements" / (name_of(c16_upload(u64(i) + 1)) + ".png"));
    if (!config.empty()) write_text(root / "config.yaml", config);
    return open_pack(root);
}

// Requests the blocker's key and waits until the worker is held on it.
void block_worker(DuckTexturePack &pack, const Blocker &blocker) {
    ASSERT_EQ(duck_texture_pack_request_decode(&pack, blocker.key()), 0);
    ASSERT_TRUE(eventually([&] { return decode_state(pack, blocker.key()) == duck_texture::kDecoding; }));
}

std::shared_ptr<Image> image_of(u32 w, u32 h, u32 seed) {
    auto image = std::make_shared<Image>();
    image->width = w;
    image->height = h;
    image->pixels = qmimage::pattern_rgba(w, h, seed);
    return image;
}

bool queue(DuckTexturePack &pack, const std::string &name, std::shared_ptr<Image> image, std::string *why = nullptr) {
    std::string text;
    const bool ok = duck_texture::worker_queue_dump(pack, Dump{pack.dumps_dir / (name + ".png"), std::move(image)}, text);
    if (why) *why = text;
    return ok;
}

void write_png(const fs::path &path, u32 w, u32 h, const std::vector<u8> &rgba) {
    fs::create_directories(path.parent_path());
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    EXPECT_EQ(png_write_channels(f, rgba.data(), w, h, 4), 1);
    std::fclose(f);
}

}  // namespace

TEST(DuckWorker, RequestsThatAreRefused) {
    qmtest::TempDir dir;
    write_bytes(dir.path() / "replacements" / "a" / (name_of(c16_upload(5)) + ".png"));
    write_bytes(dir.path() / "replacements" / "b" / (name_of(c16_upload(5)) + ".png"));
    Pack pack = pack_with_files(dir.path(), 2);  // 3 entries: hash 5 (ambiguous), 1, 2
    ASSERT_EQ(info(pack.get()).replacements, 3u);
    ASSERT_TRUE(pack->entries[0].ambiguous);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 0), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 4), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 1), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(nullptr, 2), -1);
    EXPECT_EQ(decode_entries(*pack), 0u);
    EXPECT_FALSE(pack->worker.thread.joinable());  // nothing started a thread

    DuckTexturePixels view;
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack.get(), 2, nullptr), -1);
    EXPECT_EQ(duck_texture_pack_acquire_decoded(nullptr, 2, &view), -1);
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack.get(), 2, &view), 0);
    EXPECT_EQ(view.pixels, nullptr);
    duck_texture_pixels_release(nullptr);

    // A decode budget of 0 from config.yaml refuses every new request.
    qmtest::TempDir dir2;
    Pack off = pack_with_files(dir2.path(), 1, "MaxReplacementCacheVRAMUsage: 0\n");
    EXPECT_EQ(duck_texture_pack_request_decode(off.get(), 1), -1);
}

TEST(DuckWorker, ARequestThatRunsOutOfMemoryLeavesNoEntryBehind) {
    // Each allocation of a request fails in turn, over enough keys that the request queue
    // grows its storage too. A failed request answers -1 and leaves nothing queued, so the key
    // is taken (and decoded) when asked again.
    qmtest::TempDir dir;
    const int keys = 80;
    Pack pack = pack_with_files(dir.path(), keys);
    int failures = 0;
    testing::internal::CaptureStderr();  // every empty file is refused with a line
    for (u64 key = 1; key <= keys; ++key) {
        SCOPED_TRACE(testing::Message() << "key " << key);
        int r = 0;
        qmtest::alloc_fail_in_turn(
            [&] { r = duck_texture_pack_request_decode(pack.get(), key); },
            [&](bool failed, bool threw) {
                ASSERT_FALSE(threw);
                if (!failed) {
                    ASSERT_EQ(r, 0);
                    return;
                }
                ++failures;
                ASSERT_EQ(r, -1);
                ASSERT_EQ(decode_state(*pack, key), -1);
            });
        if (HasFatalFailure()) break;
        ASSERT_EQ(settle(*pack, key), -1);  // decoded: an empty file fails
    }
    testing::internal::GetCapturedStderr();
    EXPECT_GT(failures, 2 * keys);
}

// Arms allocation failures on the worker's own thread through its test seam: the decode of
// key `arm` arms the failure of the worker's allocation after `fail_after` more; the decode of
// key `check` records whether that failure was still pending, and disarms. From the decode of
// key `gone` on, every allocation of the worker fails.
struct WorkerMemory {
    static inline std::atomic<u64> arm{0}, check{0}, gone{0};
    static inline std::atomic<long> fail_after{-1};
    static inline std::atomic<bool> spared{false};
    static void hook(u64 key) {
        if (key == gone.load()) qmtest::alloc_fail_all(true);
        if (key == arm.load()) qmtest::alloc_fail_after(fail_after.load());
        if (key == check.load()) {
            spared = qmtest::alloc_fail_pending();
            qmtest::alloc_fail_after(-1);
        }
    }
};

TEST(DuckWorker, AWorkerThatRunsOutOfMemoryGoesOn) {
    // Each allocation of the worker's thread fails in turn while it writes a dump that fails
    // (its folder is a file) and then decodes a good file. Nothing leaves the thread (that
    // would end the program): the dump's failure is kept, as its own text or, when that could
    // not be had, the exception's; the decode is ready or failed. Keys 3n + 1 and 3n + 2 are
    // empty files that arm and check run n; key 3n + 3 is the good file. Last, with no memory
    // left at all, a good file is refused with the reason.
    qmtest::TempDir dir;
    const int runs = 60;
    Pack pack = pack_with_files(dir.path(), 3 * runs);
    const std::vector<u8> png = qmimage::png_file(4, 3, qmimage::pattern_rgba(4, 3, 1));
    for (int n = 0; n < runs; ++n) write_bytes(pack->entries[size_t(3 * n + 2)].path, png);
    write_text(dir.path() / "dumps", "a file where the folder should be");
    auto *const before = duck_texture::g_worker_before_decode.exchange(&WorkerMemory::hook);
    testing::internal::CaptureStderr();  // the empty files and failed decodes are named
    const std::string prefix = "cannot create texture dump directory: ";
    int failures = 0;
    bool whole = false;
    for (int n = 0; n < runs && !whole; ++n) {
        SCOPED_TRACE(n);
        {
            std::lock_guard<std::mutex> lock(pack->worker.mutex);
            std::string().swap(pack->worker.error);  // its storage too
        }
        WorkerMemory::arm = u64(3 * n + 1);
        WorkerMemory::check = u64(3 * n + 2);
        WorkerMemory::fail_after = n;
        ASSERT_EQ(settle(*pack, WorkerMemory::arm), -1);
        ASSERT_TRUE(queue(*pack, "x", image_of(2, 2, 0)));
        ASSERT_TRUE(duck_texture::worker_wait_idle(*pack));
        const int decoded = settle(*pack, u64(3 * n + 3));
        ASSERT_EQ(settle(*pack, WorkerMemory::check), -1);
        whole = WorkerMemory::spared;
        const std::string error = duck_texture::worker_error(pack->worker);
        if (whole) {
            EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
            EXPECT_EQ(decoded, 1);
            continue;
        }
        ++failures;
        EXPECT_TRUE(error.rfind(prefix, 0) == 0 || error == "std::bad_alloc") << error;
        EXPECT_TRUE(decoded == 1 || decoded == -1) << decoded;
    }
    const u64 last = u64(3 * runs);
    WorkerMemory::gone = last;  // the worker's memory stays gone until the pack ends
    EXPECT_EQ(settle(*pack, last), -1);
    const std::string refusals = testing::internal::GetCapturedStderr();
    duck_texture::g_worker_before_decode = before;
    EXPECT_TRUE(whole) << "more than " << runs << " allocations";
    EXPECT_GT(failures, 5);
    EXPECT_NE(refusals.find(pack->entries[last - 1].path + " refused: texture image allocation failed\n"), std::string::npos)
        << refusals;
}

TEST(DuckWorker, DecodesFilesAndFailsBadOnes) {
    qmtest::TempDir dir;
    Pack pack = pack_with_files(dir.path(), 5);
    const std::vector<u8> px = qmimage::pattern_rgba(24, 10, 9);
    write_bytes(pack->entries[0].path, qmimage::png_file(24, 10, px));
    // entry 2 stays empty (0 bytes); entry 3 holds text; entry 4 is 64 MiB + 1 byte (sparse).
    write_text(pack->entries[2].path, "not an image");
    fs::resize_file(pack->entries[3].path, 67108864 + 1);
    write_bytes(pack->entries[4].path, qmimage::png_file(24, 10, px));

    ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), 1), 0);
    EXPECT_EQ(settle(*pack, 1), 1);
    // Each file that cannot be used is named in one line with the reason.
    testing::internal::CaptureStderr();
    for (u64 key : {2, 3, 4}) {
        ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), key), 0);
        EXPECT_EQ(settle(*pack, key), -1) << key;
        DuckTexturePixels view;
        EXPECT_EQ(duck_texture_pack_acquire_decoded(pack.get(), key, &view), -1);
    }
    const std::string refusals = testing::internal::GetCapturedStderr();
    const std::pair<int, const char *> reasons[] = {{2, "file size outside 1 byte to 64 MiB"},
                                                    {3, "texture image must be PNG, JPEG, or WebP"},
                                                    {4, "file size outside 1 byte to 64 MiB"}};
    for (const auto &[entry, why] : reasons)
        EXPECT_NE(refusals.find("quillmere: texture replacement " + pack->entries[entry - 1].path +
                                " refused: " + why + "\n"),
                  std::string::npos)
            << refusals;
    DuckTexturePixels view;
    ASSERT_EQ(duck_texture_pack_acquire_decoded(pack.get(), 1, &view), 1);
    EXPECT_EQ(view.width, 24u);
    EXPECT_EQ(view.height, 10u);
    EXPECT_EQ(view.stride, 96u);
    EXPECT_EQ(std::vector<u8>(view.pixels, view.pixels + px.size()), px);
    duck_texture_pixels_release(&view);
    EXPECT_EQ(view.holder, nullptr);
    duck_texture_pixels_release(&view);
    DuckTexturePackInfo i = info(pack.get());
    EXPECT_EQ(i.decoded_images, 1u);
    EXPECT_EQ(i.decoded_bytes, px.size());

    // An image larger than the budget fails; a budget of 0 evicts what is ready, keeps failed
    // entries and refuses new keys.
    duck_texture_pack_set_decode_budget(pack.get(), px.size() - 1);
    EXPECT_EQ(info(pack.get()).decode_evictions, 1u);
    ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), 5), 0);
    EXPECT_EQ(settle(*pack, 5), -1);
    duck_texture_pack_set_decode_budget(pack.get(), px.size());
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 1), 0);
    EXPECT_EQ(settle(*pack, 1), 1);
    duck_texture_pack_set_decode_budget(pack.get(), 0);
    i = info(pack.get());
    EXPECT_EQ(i.decode_evictions, 2u);
    EXPECT_EQ(i.decoded_bytes, 0u);
    EXPECT_EQ(decode_state(*pack, 1), -1);
    EXPECT_EQ(decode_state(*pack, 2), duck_texture::kFailed);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 1), -1);
    duck_texture_pack_set_decode_budget(nullptr, 5);
}

TEST(DuckWorker, APipeInAReplacementsPlaceIsRefusedWithoutWaiting) {
    // The file became a named pipe after the pack was made: the worker refuses it at once (a
    // pipe would hold it until a writer came). Should it wait anyway, a writer releases it.
    qmtest::TempDir dir;
    Pack pack = pack_with_files(dir.path(), 1);
    const std::string path = pack->entries[0].path;
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), 1), 0);
    int r = 0;
    for (int i = 0; i < 5000 && r == 0; ++i) {
        r = duck_texture_pack_request_decode(pack.get(), 1);
        if (r == 0) platform_sleep_ms(1);
    }
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    settle(*pack, 1);
    const std::string refusals = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    EXPECT_NE(refusals.find("quillmere: texture replacement " + path + " refused: not a regular file\n"),
              std::string::npos)
        << refusals;
}

TEST(DuckWorker, WaitingRequestsAndBusyEntriesAreBounded) {
    qmtest::TempDir dir;
    Pack pack = pack_with_files(dir.path(), 520);
    Blocker blocker(1);
    block_worker(*pack, blocker);
    // 32 keys wait behind the blocked one; the 33rd is not accepted and leaves no entry.
    for (u64 key = 2; key <= 33; ++key) ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), key), 0);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 34), 0);
    EXPECT_EQ(decode_state(*pack, 34), -1);
    EXPECT_EQ(decode_entries(*pack), 33u);
    blocker.release();
    // Once the worker took some, the same request is queued (the empty files then fail).
    ASSERT_TRUE(eventually([&] {
        duck_texture_pack_request_decode(pack.get(), 34);
        return decode_state(*pack, 34) != -1;
    }));
    EXPECT_EQ(settle(*pack, 34), -1);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        return pack->worker.requests.empty() && pack->worker.decodes.size() == 34;
    }));

    // 512 entries all waiting or decoding: a new key is not accepted. Once one has failed,
    // the least recently used finished entry makes room.
    {
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        pack->worker.decodes.clear();
        for (u64 key = 1; key <= 512; ++key) pack->worker.decodes[key].state = duck_texture::kDecoding;
    }
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 513), 0);
    EXPECT_EQ(decode_state(*pack, 513), -1);
    {
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        pack->worker.decodes[7].state = duck_texture::kFailed;
        pack->worker.decodes[7].last_use = 5;
        pack->worker.decodes[9].state = duck_texture::kFailed;
        pack->worker.decodes[9].last_use = 3;
    }
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 513), 0);
    EXPECT_EQ(decode_state(*pack, 9), -1);
    EXPECT_EQ(decode_state(*pack, 7), duck_texture::kFailed);
    EXPECT_NE(decode_state(*pack, 513), -1);
    {
        // Let the worker go: leave nothing it could wait on.
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        pack->worker.decodes.clear();
    }
}

TEST(DuckWorker, LeastRecentlyUsedImageMakesRoom) {
    qmtest::TempDir dir;
    Pack pack = pack_with_files(dir.path(), 2);
    // Two pictures of 40 MiB each in the default 64 MiB budget.
    const u32 w = 4096, h = 2560;
    std::vector<u8> first(size_t{w} * h * 4), second(first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<u8>(i * 7);
        second[i] = static_cast<u8>(i * 3 + 1);
    }
    write_png(pack->entries[0].path, w, h, first);
    write_png(pack->entries[1].path, w, h, second);
    ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), 1), 0);
    ASSERT_EQ(settle(*pack, 1), 1);
    DuckTexturePixels view;
    ASSERT_EQ(duck_texture_pack_acquire_decoded(pack.get(), 1, &view), 1);
    ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), 2), 0);
    ASSERT_EQ(settle(*pack, 2), 1);
    const DuckTexturePackInfo i = info(pack.get());
    EXPECT_EQ(i.decode_evictions, 1u);
    EXPECT_EQ(i.decoded_bytes, second.size());
    EXPECT_EQ(decode_state(*pack, 1), -1);
    // The evicted picture stays readable through the view until it is released.
    EXPECT_EQ(std::memcmp(view.pixels, first.data(), first.size()), 0);
    duck_texture_pixels_release(&view);
}

TEST(DuckWorker, DumpFilesAreCompleteAndNeverReplaced) {
    QM_REQUIRE_TOOL(qmtools::pngcheck_available(), "pngcheck");
    QM_REQUIRE_TOOL(qmtools::python_xxhash_available(), "the system python3");
    qmtest::TempDir dir;
    Pack pack = pack_with_files(dir.path(), 2);
    // A file already at the target stays as it is.
    write_text(pack->dumps_dir / "taken.png", "keep me");
    ASSERT_TRUE(queue(*pack, "taken", image_of(4, 4, 1)));
    // 40 x 600 RGBA rows make 96,600 bytes of row data.
    const auto big = image_of(40, 600, 2);
    const auto small = image_of(3, 2, 3);
    ASSERT_TRUE(queue(*pack, "big", big));
    ASSERT_TRUE(queue(*pack, "small", small));
    ASSERT_TRUE(duck_texture::worker_wait_idle(*pack));
    EXPECT_EQ(message(pack.get()), "");
    const auto bytes = read_bytes(pack->dumps_dir / "taken.png");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
    EXPECT_TRUE(files_containing(pack->dumps_dir, ".partial-").empty());
    for (const auto &[name, image] : {std::pair{"big", big}, std::pair{"small", small}}) {
        SCOPED_TRACE(name);
        const fs::path png = pack->dumps_dir / (std::string(name) + ".png");
        std::string out;
        EXPECT_TRUE(qmtest::run_program({"pngcheck", png.string()}, &out)) << out;
        write_bytes(dir.path() / "expected.rgba", image->pixels);
        EXPECT_TRUE(qmtest::run_program({"/usr/bin/python3", std::string(QM_CONTENT_TEST_DIR) + "/png_rows_check.py",
                                       png.string(), (dir.path() / "expected.rgba").string(),
                                       std::to_string(image->width), std::to_string(image->height)},
                                      &out))
            << out;
    }
}

TEST(DuckWorker, DumpsGoBeforeDecodes) {
    qmtest::TempDir dir;
    Pack pack = pack_with_files(dir.path(), 3);
    Blocker first(1), second(2);
    block_worker(*pack, first);
    ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), 2), 0);
    ASSERT_TRUE(queue(*pack, "d", image_of(2, 2, 0)));
    first.release();
    // Served first, the dump is written while the second key still holds the worker's next
    // step; served the other way round, it would never appear.
    EXPECT_TRUE(eventually([&] { return fs::exists(pack->dumps_dir / "d.png"); }));
    second.release();
    EXPECT_EQ(settle(*pack, 2), -1);
}

TEST(DuckWorker, DestroyWritesEveryQueuedDump) {
    qmtest::TempDir dir;
    Pack pack = pack_with_files(dir.path(), 3);
    const fs::path dumps = pack->dumps_dir;
    Blocker blocker(1);
    block_worker(*pack, blocker);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue(*pack, "dump" + std::to_string(i), image_of(5, 5, u32(i))));
    ASSERT_EQ(duck_texture_pack_request_decode(pack.get(), 2), 0);
    std::thread destroyer([&] { pack.reset(); });
    blocker.release();
    destroyer.join();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(fs::exists(dumps / ("dump" + std::to_string(i) + ".png"))) << i;
    EXPECT_TRUE(files_containing(dumps, ".partial-").empty());
}

TEST(DuckWorker, DumpFolderThatCannotBeCreated) {
    qmtest::TempDir dir;
    Pack pack = pack_with_files(dir.path(), 1);
    write_text(dir.path() / "dumps", "a file where the folder should be");
    ASSERT_TRUE(queue(*pack, "x", image_of(2, 2, 0)));
    ASSERT_TRUE(duck_texture::worker_wait_idle(*pack));
    const std::string error = duck_texture::worker_error(pack->worker);
    const std::string prefix = "cannot create texture dump directory: ";
    ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_TRUE(error == prefix + platform_error_text(EEXIST) || error == prefix + platform_error_text(ENOTDIR)) << error;
    EXPECT_EQ(message(pack.get()), error);
    // Later hand-overs report it instead of queueing.
    std::string why;
    EXPECT_FALSE(queue(*pack, "y", image_of(2, 2, 0), &why));
    EXPECT_EQ(why, error);
}
