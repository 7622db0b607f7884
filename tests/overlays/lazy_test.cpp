// Lazy shard loading by region and the publication of freshly built shards: which of several
// matching files loads, the region base, and the refusals of the publication root test.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "platform/clock.h"
#include "overlay_fixture.h"
#include "overlays/overlay_loader_state.h"

namespace overlay_test {
namespace {

namespace fs = std::filesystem;

// The text after the arrow is left out, so callers compare only this prefix. The arrow itself ends
// the path, so a longer path with the same beginning does not match.
std::string loaded_msg(const std::string &path) { return "loaded " + path + " -> "; }
// rfind with position 0 is a starts-with test. Only the loader's latest message is looked at, so
// call this before anything else makes the loader write another one.
bool loaded(const std::string &path) { return std::string(overlay_loader_last_msg()).rfind(loaded_msg(path), 0) == 0; }

// Each call reads the clock anew, so two calls with the same offset still give slightly different
// times. A test that needs equal times copies one file's time to the other.
void set_time(const std::string &p, int seconds_from_now) {
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(seconds_from_now));
}

// Both files sit in the gcc directory, so the tier cannot decide. In round one a is newer but has
// the lesser path and wins, which shows that time is compared before path. In round two the times
// are equal and the greater path, b, wins.
TEST_F(OverlayTest, LaterFileTimeThenGreaterPathWinsAtEqualTier) {
    load_guest_code();
    const std::string man = manifest_text(fixture_functions());
    for (bool equal_times : {false, true}) {
        const std::string a = place(QM_SHARD_GOOD, tier_dir("gcc"), equal_times ? "00100000_00000011.so" : "00100000_00000001.so", man.c_str());
        const std::string b = place(QM_SHARD_TCC, tier_dir("gcc"), equal_times ? "00100000_00000012.so" : "00100000_00000002.so", man.c_str());
        set_time(a, equal_times ? 100 : 200);
        set_time(b, 100);
        // Copies b's exact time, since the two set_time calls above do not give identical values
        // and the path would never be compared.
        if (equal_times) fs::last_write_time(a, fs::last_write_time(b));
        init_loader();
        ASSERT_EQ(try_load_region(0x80000000u, kSum & 0x1FFFFFFFu), 1);
        EXPECT_TRUE(loaded(equal_times ? b : a)) << overlay_loader_last_msg();
        // Without this the first round's files would still be in the directory and compete in the
        // second round.
        if (!equal_times) {
            fs::remove(a);
            fs::remove(b);
        }
    }
}

TEST_F(OverlayTest, AWholeBundleMatchBeatsANewerExactMatch) {
    load_guest_code();
    std::vector<ManFn> partly = fixture_functions();
    // Flipping one bit of the CRC is enough: the last function no longer matches RAM while the
    // other three still do.
    partly.back().crc ^= 1u;  // one function does not match RAM
    const std::string whole = place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", manifest_text(fixture_functions()).c_str());
    const std::string newer = place(QM_SHARD_TCC, tier_dir("gcc"), "00100000_00000002.so", manifest_text(partly).c_str());
    // Gives the partly matching file the advantage in time, and it has the greater path as well.
    // If the whole-bundle match were not ranked first, this file would win.
    set_time(newer, 500);
    init_loader();
    ASSERT_EQ(try_load_region(0x80000000u, kSum & 0x1FFFFFFFu), 1);
    EXPECT_TRUE(loaded(whole)) << overlay_loader_last_msg();
}

// A cached file counts only when every function of it is indexed and matches the code now in
// RAM, under its own region and name key. The CRC computed last is the loader's last CRC.
TEST_F(OverlayTest, ACachedCrcNeedsEveryFunctionOfTheFileToMatchRam) {
    load_guest_code();
    std::vector<ManFn> partly = fixture_functions();
    partly.back().crc ^= 1u;
    const ManFn store = fixture_functions()[1];
    place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", manifest_text(fixture_functions()).c_str());
    place(QM_SHARD_TCC, tier_dir("gcc"), "00100000_00000002.so", manifest_text(partly).c_str());
    // This file lists a single function, so whichever CRC is computed last for it must be that
    // function's. It sits in the tcc directory, which shows that the query is not limited to one
    // tier.
    place(QM_SHARD_GOOD, tier_dir("tcc"), "00100000_00000003.so", manifest_text({store}).c_str());
    init_loader();
    struct Case {
        u32 region, key;
        int want;
    };
    // Region and key are the two halves of the file name: 00100000_00000002.so is region 0x100000,
    // key 2. The key 3 case must stay last, because the check after the loop expects the last CRC
    // computed to be that of its only function.
    const Case cases[] = {
        {0x100000u, 1, 1},
        {0x100000u, 2, 0},  // one function differs from RAM
        {0x101000u, 1, 0},  // another region
        {0x100000u, 4, 0},  // no such file
        {0x100000u, 3, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(overlay_loader_has_cached_crc(c.region, c.key), c.want) << c.key;
    u32 last_crc = 0;
    int active = 0;
    overlay_loader_get_status(&active, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &last_crc, nullptr);
    EXPECT_EQ(last_crc, store.crc);
    // Inverting the first word of the sum function changes its CRC. Key 1 was accepted a moment
    // ago, so the 0 below shows that the answer follows RAM as it is now and is not remembered.
    psx_host_write_word(kSum, ~psx_read_word(kSum));
    EXPECT_EQ(overlay_loader_has_cached_crc(0x100000u, 1), 0) << "the code in RAM changed";
}

// The newest examined region is the last one in the loader's list, so call this right after the
// load attempt in question. 0xFFFFFFFF means that nothing was examined; it is not page-aligned, so
// it cannot be mistaken for a base.
u32 examined_base() {
    u32 checked[256] = {};
    int n = 0, active = 0;
    overlay_loader_get_status(&active, nullptr, &n, nullptr, 0, nullptr, 0, checked, 256, nullptr, nullptr, nullptr);
    return n > 0 ? checked[n - 1] : 0xFFFFFFFFu;
}

TEST_F(OverlayTest, RegionBaseIsTheRunOfDirtyPagesDownToTheFloor) {
    load_guest_code();
    // Both files get a manifest that matches only in part, so neither gains from a whole-bundle
    // match and the region base alone has to decide.
    std::vector<ManFn> fns = fixture_functions();
    fns.back().crc ^= 1u;  // no whole-bundle match
    const std::string man = manifest_text(fns);
    const std::string at_page = place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", man.c_str());
    const std::string at_run = place(QM_SHARD_TCC, tier_dir("gcc"), "000FD000_00000001.so", man.c_str());
    // Makes the file named for the code's own page the newer one, so it would win if it were
    // allowed to compete.
    set_time(at_page, 500);
    // Marks 0xFD000 up to 0x100000, the three pages directly below the guest code. From 0x100000
    // the walk goes down through 0xFF000 and 0xFE000 to 0xFD000 and stops there, because 0xFC000
    // is not dirty.
    dirty_ram_mark_executable_range(0xFD000u, 0x3000u);
    init_loader();
    ASSERT_EQ(try_load_region(0x80000000u, kSum & 0x1FFFFFFFu), 1);
    EXPECT_EQ(examined_base(), 0xFD000u);
    EXPECT_TRUE(loaded(at_run)) << "only the file named for the region base competes";

    // 0x90000 + 0x70000 = 0x100000, so the dirty run now joins the code page without a gap from
    // much further down, and only the floor can end the walk.
    dirty_ram_mark_executable_range(0x90000u, 0x70000u);
    overlay_loader_clear_lazy_miss();
    // The result is not checked: this call is made only so that a base is worked out and recorded
    // again.
    try_load_region(0x80000000u, 0x100010u);
    EXPECT_EQ(examined_base(), g_overlay_region_floor) << "never below the floor page";
}

// Image warm: a small shard of the early region (0x10000, at most 8 functions) has its library
// image read ahead by the warm thread, unless PSX_OVERLAY_IMAGE_WARM starts with "0" or "n".
TEST_F(OverlayTest, SmallEarlyShardsAreWarmedByTheBackgroundThread) {
    // Only the file name puts this shard in the early region; its functions are still those at
    // 0x80100000. With four of them it stays under the limit of eight.
    const std::string early =
        place(QM_SHARD_GOOD, tier_dir("gcc"), "00010000_00000001.so", manifest_text(fixture_functions()).c_str());
    setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
    init_loader();  // the start's own warm waits five seconds: here it is off
    EXPECT_EQ(overlay_image_warm_loaded(), 0u);
    setenv("PSX_OVERLAY_IMAGE_WARM", "no", 1);
    // Passing the current time makes the warm due at once, without the five-second wait of the
    // loader's own start.
    overlay_image_warm_start(platform_mono_ms());
    overlay_image_warm_stop();
    EXPECT_EQ(overlay_image_warm_loaded(), 0u);
    unsetenv("PSX_OVERLAY_IMAGE_WARM");
    overlay_image_warm_start(platform_mono_ms());
    // The thread works on its own time, so the test polls for up to 500 * 10 ms = 5 seconds and
    // leaves early once the image is counted. Stopping the thread first could end it before it had
    // done anything.
    for (int i = 0; i < 500 && overlay_image_warm_loaded() == 0; ++i) platform_sleep_ms(10);
    overlay_image_warm_stop();
    EXPECT_EQ(overlay_image_warm_loaded(), 1u);
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process.
    // That handle is a reference of its own, so it has to be closed again.
    void *h = dlopen(early.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr) << "the warm image stays loaded until the shard's real load";
    if (h) dlclose(h);
}

// The first load that finds the candidate table full drops every warm image (no warmed shard
// could register any more), and no image is warmed again for the run.
TEST_F(OverlayTest, AFullCandidateTableReleasesTheWarmImages) {
    const std::string early =
        place(QM_SHARD_GOOD, tier_dir("gcc"), "00010000_00000001.so", manifest_text(fixture_functions()).c_str());
    std::vector<ManFn> twenty;
    // One function every 8 bytes, from 0x80110000 to 0x80110098, matching the twenty exports of
    // this shard.
    for (u32 i = 0; i < 20; ++i) twenty.push_back({0x80110000u + 8 * i, {{0x80110000u + 8 * i, 8}}, 0});
    const std::string late = place(QM_SHARD_TWENTY, tier_dir("gcc"), "00110000_00000001.so", manifest_text(twenty).c_str());
    // Warming is off only while the loader starts, so the single warm in this test is the explicit
    // one below, and its count can be exact.
    setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
    init_loader();
    unsetenv("PSX_OVERLAY_IMAGE_WARM");
    overlay_image_warm_start(platform_mono_ms());
    for (int i = 0; i < 500 && overlay_image_warm_loaded() == 0; ++i) platform_sleep_ms(10);
    overlay_image_warm_stop();
    ASSERT_EQ(overlay_image_warm_loaded(), 1u);

    // The filler is a valid one-range function registered over and over. The table accepts repeats
    // and each takes a slot, so no shard file is needed to fill it.
    const OverlayManifestFunction filler = {kSum, words_crc(sum_words()), 1, {kSum}, {8}, 1};
    while (overlay_loader_candidate_count() < static_cast<s32>(OVERLAY_CAND_CAP))
        ASSERT_EQ(cand_register(kSum & 0x1FFFFFFFu, nullptr, &filler, 0, 0), 1);
    EXPECT_EQ(load_one_dll(late.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + late, 0),
              0u)
        << overlay_loader_last_msg();
    void *h = dlopen(early.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(h, nullptr) << "the warm image was released";
    if (h) dlclose(h);
    overlay_image_warm_start(platform_mono_ms());
    overlay_image_warm_stop();
    // The count is a running total of images warmed, so it stays at 1 after the release; a second
    // warm would have made it 2.
    EXPECT_EQ(overlay_image_warm_loaded(), 1u) << "nothing is warmed again";
}

// A shard refused for want of candidate slots lets go of warm images: while the table still has
// room, its own; the first time the table is full, every entry's (none can register any more).
TEST_F(OverlayTest, ACandidateShortfallLetsGoOfWarmImages) {
    load_guest_code();
    const std::string man = manifest_text(fixture_functions());
    std::vector<std::string> shards;
    for (const char *name : {"00010000_00000001.so", "00010000_00000002.so", "00010000_00000003.so"})
        shards.push_back(place(QM_SHARD_GOOD, tier_dir("gcc"), name, man.c_str()));
    setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
    init_loader();
    unsetenv("PSX_OVERLAY_IMAGE_WARM");
    const u64 before = overlay_image_warm_loaded();
    overlay_image_warm_start(platform_mono_ms());
    for (int i = 0; i < 500 && overlay_image_warm_loaded() < before + 3; ++i) platform_sleep_ms(10);
    overlay_image_warm_stop();
    ASSERT_EQ(overlay_image_warm_loaded(), before + 3);
    // The order of the cache index need not be the order in which the files were placed, so each
    // shard is found by its path. The warm table uses the same index, and a shard left at -1 must
    // stop the test before it is used as a subscript.
    s32 ci[3] = {-1, -1, -1};
    for (int k = 0; k < 3; ++k)
        for (s32 i = 0; i < ovl::s_cache_idx_count; ++i)
            if (shards[k] == ovl::s_cache_idx[i].path) ci[k] = i;
    for (s32 i : ci) ASSERT_GE(i, 0);
    // In the checks below, state 2 is an image that is held and state 0 one that has been let go.
    const auto warm = [&](int k) { return ovl::s_image_warm[ci[k]].state.load(); };
    // The probe closes its own handle at once; otherwise it would itself keep the image loaded and
    // spoil the later checks.
    const auto image_loaded = [&](int k) {
        void *h = dlopen(shards[k].c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    };
    const OverlayManifestFunction filler = {kSum, words_crc(sum_words()), 1, {kSum}, {8}, 1};
    const auto fill_to = [&](u32 n) {
        while (static_cast<u32>(ovl::s_cand_n) < n) ASSERT_EQ(cand_register(kSum & 0x1FFFFFFFu, nullptr, &filler, 0, 0), 1);
    };
    fill_to(OVERLAY_CAND_CAP - 2);  // two slots for four functions
    // Two free slots cannot take four functions, so the shard is refused with 0. A smaller shard
    // could still fit, so only this shard's own image goes and the other two stay at state 2.
    EXPECT_EQ(load_one_dll(shards[0].c_str(), nullptr), 0);
    EXPECT_EQ(warm(0), 0);
    EXPECT_FALSE(image_loaded(0));
    EXPECT_EQ(warm(1), 2);
    EXPECT_EQ(warm(2), 2);
    EXPECT_TRUE(image_loaded(2));
    fill_to(OVERLAY_CAND_CAP);
    // Only the second shard is loaded here, yet the third loses its image too, because a full
    // table leaves no slot for it either.
    EXPECT_EQ(load_one_dll(shards[1].c_str(), nullptr), 0);
    for (int k = 1; k < 3; ++k) {
        EXPECT_EQ(warm(k), 0) << k;
        EXPECT_FALSE(image_loaded(k)) << k;
    }
}

TEST_F(OverlayTest, PublicationAcceptsOnlyShardNamesInsideTheCanonicalRoot) {
    const fs::path cache = root.path() / "cache";
    const std::string man = manifest_text(fixture_functions());
    const fs::path dir = cache / "g";
    const std::string good = place(QM_SHARD_GOOD, dir, "00100000_00000001.so", man.c_str());
    // This directory differs from the root only in letter case, and the next one, cache2, starts
    // with the root's name. A comparison that ignored case, or one that did not require a
    // separator after the root, would accept them.
    const std::string sibling = place(QM_SHARD_GOOD, root.path() / "Cache" / "g", "00100000_00000001.so", man.c_str());
    const std::string prefix = place(QM_SHARD_GOOD, root.path() / "cache2", "00100000_00000001.so", man.c_str());
    const std::string badname = place(QM_SHARD_GOOD, dir, "shard.so", man.c_str());
    const fs::path link = dir / "00100000_00000003.so";
    // The link has a valid shard name and lies inside the root, but its target is in cache2. It is
    // refused only if the path is resolved before it is compared with the root.
    fs::create_symlink(prefix, link);
    overlay_loader_init(cache.c_str(), kGame, kConfigHash);
    char canon[1024];
    EXPECT_EQ(published_path_valid(good.c_str(), canon), 1);
    EXPECT_EQ(std::string(canon), fs::canonical(good).string());
    for (const std::string &p : {sibling, prefix, badname, link.string(), std::string("/etc/00100000_00000001.so")})
        EXPECT_EQ(published_path_valid(p.c_str(), nullptr), 0) << p;
    EXPECT_EQ(overlay_loader_prepare_published(link.c_str()), nullptr);
}

// Publication has two steps: prepare loads the image and returns a record, and commit registers
// its functions. The freeze is set between them, so commit has to undo the work of prepare.
TEST_F(OverlayTest, PublishingWhileLoadsAreFrozenRegistersNothingAndUnloads) {
    load_guest_code();
    init_loader();
    const std::string good = place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", manifest_text(fixture_functions()).c_str());
    OverlayPublished *rec = overlay_loader_prepare_published(good.c_str());
    ASSERT_NE(rec, nullptr);
    void *probe = dlopen(good.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(probe, nullptr) << "prepared: the image is loaded";
    // If this handle stayed open, the module would remain loaded after the refused commit and the
    // check for unloading below would fail.
    if (probe) dlclose(probe);  // the probe's own reference
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loader_commit_published(rec), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_EQ(dlopen(good.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module was unloaded";

    overlay_loader_set_load_freeze(0);
    // The refused commit leaves nothing behind that blocks the file: a new record for the same
    // path commits all four functions.
    rec = overlay_loader_prepare_published(good.c_str());
    EXPECT_EQ(overlay_loader_commit_published(rec), 4);
    EXPECT_EQ(overlay_loader_registered_count(), 4);
}

}  // namespace
}  // namespace overlay_test
