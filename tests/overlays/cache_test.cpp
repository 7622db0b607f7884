// The shard cache: file names, the scan into the index, the ABI preflight with its marker, the
// hash-mismatch warning, the inventory and the build folders an ended builder left.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "overlay_fixture.h"
#include "planted_files.h"
#include "overlays/overlays_test_seams.h"
#include "platform/owner_lock.h"

namespace overlay_test {
namespace {

namespace fs = std::filesystem;

TEST(CacheNames, FieldsOfEightDigitsJoinedByUnderscore) {
    const struct {
        const char *name;
        bool ok;
        u32 region, key;
    } cases[] = {
        {"80100000_0000abcd.so", true, 0x80100000u, 0xABCDu},
        {"00010000_DEADBEEF_01234567.so", true, 0x00010000u, 0xDEADBEEFu},
        {"8010000_0000abcd.so", false, 0, 0},
        {"80100000-0000abcd.so", false, 0, 0},
        {"80100000_0000abcd.dll", false, 0, 0},
        {"80100000_0000abcg.so", false, 0, 0},
        {"80100000_0000abcd-01234567.so", false, 0, 0},
    };
    for (const auto &c : cases) {
        u32 region = 0, key = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &key) == 1, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(region, c.region) << c.name;
            EXPECT_EQ(key, c.key) << c.name;
        }
    }
}

TEST_F(OverlayTest, ScanIndexesWellNamedShardsAndPrintsTheInventory) {
    const std::string man = manifest_text(fixture_functions());
    place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", man.c_str());
    place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000002_00000003.so", man.c_str());
    place(QM_SHARD_GOOD, tier_dir("gcc"), "0010000_00000004.so", man.c_str());
    place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000-00000005.so", man.c_str());
    write_file(tier_dir("gcc") / "00100000_00000001.resident", "quillmere bios resident shard v1\n");
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    testing::internal::CaptureStderr();
    init_loader();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(overlay_loader_cache_index_count(), 2);
    EXPECT_NE(err.find("overlay cache scan: 2 shared library file(s) indexed [arch=linux-x64]\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  [0] 00100000_00000001.so (region=0x00100000, functions=4, BIOS-resident)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  [1] 00100000_00000002_00000003.so (region=0x00100000, functions=4)\n"), std::string::npos) << err;
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 8);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "preloaded 1 exact-guarded BIOS resident shard(s), 4 candidates");
    EXPECT_TRUE(std::filesystem::exists(tier_dir("gcc") / ".abi_0002001f.ok"));
    EXPECT_EQ(overlay_loader_is_candidate(kSum), 1) << "manifest entries are marked in the entry bitmap";
    EXPECT_EQ(overlay_loader_is_candidate(kSum + 4), 0);
}

// A cache root past 511 bytes is read and written whole: its shards are indexed and its data
// shard folder is made there, and nothing at the root's first 511 bytes (another folder). A
// root so deep that its shard paths would pass the loader's 767 bytes is refused in words,
// and nothing is made under it.
TEST_F(OverlayTest, ALongCacheRootIsKeptWholeAndATooDeepOneRefused) {
    const std::string man = manifest_text(fixture_functions());
    const auto root_of = [&](size_t bytes) {
        fs::path r = root.path();
        while (r.string().size() + 101 < bytes) r /= std::string(100, 'r');
        return r / std::string(bytes - r.string().size() - 1, 's');
    };
    const auto tier_under = [&](const fs::path &r) {
        return fs::path(r.string() + tier_dir("gcc").string().substr(root.path().string().size()));
    };
    const fs::path whole = root_of(600);
    ASSERT_EQ(whole.string().size(), 600u);
    place(QM_SHARD_GOOD, tier_under(whole), "00100000_00000001.so", man.c_str());
    const fs::path cut = whole.string().substr(0, 511);
    overlay_loader_init(whole.c_str(), kGame, kConfigHash);
    EXPECT_EQ(overlay_loader_cache_usable(), 1);
    EXPECT_EQ(overlay_loader_cache_index_count(), 1);
    char root_out[1024] = {};
    overlay_loader_get_status(nullptr, nullptr, nullptr, root_out, sizeof root_out, nullptr, 0, nullptr, 0, nullptr,
                              nullptr, nullptr);
    EXPECT_EQ(std::string(root_out), whole.string());
    EXPECT_TRUE(fs::is_directory(whole / kGame / "datashards"));
    EXPECT_FALSE(fs::exists(cut)) << "nothing at the cut path";

    overlay_loader_reset_for_tests();
    const fs::path deep = root_of(700);
    testing::internal::CaptureStderr();
    overlay_loader_init(deep.c_str(), kGame, kConfigHash);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(overlay_loader_cache_usable(), 0);
    EXPECT_EQ(overlay_loader_cache_index_count(), 0);
    EXPECT_NE(err.find("quillmere: overlay shard cache " + deep.string() + " is too deep: paths of shards in it reach "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" bytes, over the limit of 767; no shard is built or loaded there"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(deep)) << "nothing is made under a refused root";
}

TEST_F(OverlayTest, PreflightDropsAStaleShardAndWritesNoMarker) {
    const std::string man = manifest_text(fixture_functions());
    place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", man.c_str());
    place(QM_SHARD_BADABI, tier_dir("gcc"), "00100000_00000002.so", man.c_str());
    init_loader();
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "abi preflight: rejected 1 stale DLL(s), kept 1 in " + tier_dir("gcc").string());
    EXPECT_EQ(overlay_loader_cache_index_count(), 1);
    EXPECT_FALSE(std::filesystem::exists(tier_dir("gcc") / ".abi_0002001f.ok"));
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 4);
    // The next scan sweeps the directory again.
    EXPECT_EQ(overlay_loader_rescan(), 1);
    EXPECT_EQ(overlay_loader_cache_index_count(), 1);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find("abi preflight: rejected 1 stale DLL(s)"), std::string::npos);
}

// A shard another user of the machine planted is neither mapped to ask its ABI nor taken for a
// stale one: the sweep counts it as refused, keeps it out of the index and writes no marker.
// Nor is one that cannot be read (here a FIFO under a shard's name): it is counted as such.
// Before, both were counted as stale DLLs.
TEST_F(OverlayTest, PreflightNamesAPlantedShardForWhatItIs) {
    const std::string man = manifest_text(fixture_functions());
    int n = 2;
    for (const qmtest::PlantedFile &p : qmtest::kPlantedFiles) {
        SCOPED_TRACE(p.what);
        overlay_loader_reset_for_tests();
        fs::remove_all(root.path() / kGame);
        place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", man.c_str());
        place(QM_SHARD_BADABI, tier_dir("gcc"), "00100000_00000002.so", man.c_str());
        // A name of its own each time: a refused shard is named once a run.
        const fs::path planted =
            place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_0000000" + std::to_string(++n) + ".so", man.c_str());
        p.plant(planted);
        testing::internal::CaptureStderr();
        init_loader();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("quillmere: overlay shard " + planted.string() + " refused: " + p.why), std::string::npos)
            << err;
        EXPECT_EQ(std::string(overlay_loader_last_msg()),
                  "abi preflight: refused 1 untrusted DLL(s), rejected 1 stale, kept 1 in " + tier_dir("gcc").string());
        EXPECT_EQ(overlay_loader_cache_index_count(), 1);
        EXPECT_FALSE(fs::exists(tier_dir("gcc") / ".abi_0002001f.ok"));
        EXPECT_TRUE(fs::exists(planted)) << "not the program's to remove";

        const fs::path unreadable = tier_dir("gcc") / "00100000_000000ff.so";
        ASSERT_EQ(::mkfifo(unreadable.c_str(), 0600), 0);
        EXPECT_EQ(overlay_loader_rescan(), 1);
        EXPECT_EQ(std::string(overlay_loader_last_msg()),
                  "abi preflight: refused 1 untrusted DLL(s), could not read 1 DLL(s), rejected 1 stale, kept 1 in " +
                      tier_dir("gcc").string());
        EXPECT_EQ(overlay_loader_cache_index_count(), 1);
        EXPECT_FALSE(fs::exists(tier_dir("gcc") / ".abi_0002001f.ok"));
    }
    // Alone with the player's shards: named for what it is too, and the folder swept again later.
    overlay_loader_reset_for_tests();
    fs::remove_all(root.path() / kGame);
    place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", man.c_str());
    ASSERT_EQ(::mkfifo((tier_dir("gcc") / "00100000_000000ff.so").c_str(), 0600), 0);
    init_loader();
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "abi preflight: could not read 1 DLL(s), rejected 0 stale, kept 1 in " + tier_dir("gcc").string());
    EXPECT_EQ(overlay_loader_cache_index_count(), 1);
    EXPECT_FALSE(fs::exists(tier_dir("gcc") / ".abi_0002001f.ok"));
}

// A shard's manifest steers which guest functions are dispatched into it, and its ".resident"
// marker has it loaded at start: one another user could have put there or changed is named in
// one line a run and read as missing, so the player's shard beside it is not preloaded (a planted
// marker), or left to the interpreter (a planted manifest). Given back, they are read again.
// Before, both were read whatever their owner and mode.
TEST_F(OverlayTest, APlantedManifestOrResidentMarkerIsIgnoredInOneLine) {
    const std::string man = manifest_text(fixture_functions());
    const auto dlls = [] {
        s32 n = -1;
        overlay_loader_get_counters(&n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr);
        return n;
    };
    int n = 0;
    for (const qmtest::PlantedFile &p : qmtest::kPlantedFiles) {
        SCOPED_TRACE(p.what);
        // A name of its own each time: a refused file is named once a run.
        const std::string stem = "00100000_0000000" + std::to_string(++n);
        const fs::path ranges = tier_dir("gcc") / (stem + ".ranges"), marker = tier_dir("gcc") / (stem + ".resident");
        const struct {
            fs::path planted;
            std::string line;
            int lazy;  // manifest entries of the shard read
        } files[] = {
            {marker, "quillmere: overlay shard BIOS-resident marker " + marker.string() + " ignored: " + p.why +
                         "; its shard is not loaded at start\n",
             4},
            {ranges, "quillmere: overlay shard manifest " + ranges.string() + " ignored: " + p.why +
                         "; its shard's code runs interpreted\n",
             0},
        };
        for (const auto &f : files) {
            SCOPED_TRACE(f.planted.filename().string());
            overlay_loader_reset_for_tests();
            fs::remove_all(root.path() / kGame);
            place(QM_SHARD_GOOD, tier_dir("gcc"), stem + ".so", man.c_str());
            write_file(marker, "quillmere bios resident shard v1\n");
            ASSERT_EQ(::chmod(marker.c_str(), 0600), 0);
            ASSERT_EQ(::chmod(ranges.c_str(), 0600), 0);
            p.plant(f.planted);
            testing::internal::CaptureStderr();
            init_loader();
            EXPECT_EQ(overlay_loader_rescan(), 1);
            const std::string err = testing::internal::GetCapturedStderr();
            const size_t at = err.find(f.line);
            EXPECT_NE(at, std::string::npos) << err;
            EXPECT_EQ(err.find(f.line, at + 1), std::string::npos) << "one line: " << err;
            EXPECT_EQ(overlay_loader_cache_index_count(), 1) << "the shard itself is the player's";
            EXPECT_EQ(overlay_loader_lazy_manifest_count(), f.lazy);
            EXPECT_EQ(overlay_loader_is_candidate(kSum), f.lazy > 0 ? 1 : 0);
            EXPECT_EQ(dlls(), 0) << "not preloaded";

            qmtest::give_back_planted(f.planted, 0600);
            overlay_loader_reset_for_tests();
            init_loader();
            EXPECT_EQ(overlay_loader_lazy_manifest_count(), 4);
            EXPECT_EQ(dlls(), 1) << "preloaded";
        }
    }
}

TEST_F(OverlayTest, ShardsOnlyUnderAnotherCodegenTagAreReported) {
    const std::filesystem::path other = root.path() / kGame / "gcc" / "linux-x64" / "cg17_0bea7895_gc00c0ffee_f2";
    place(QM_SHARD_GOOD, other, "00100000_00000001.so", manifest_text(fixture_functions()).c_str());
    init_loader();
    EXPECT_EQ(overlay_loader_cache_index_count(), 0);
    const std::string msg = overlay_loader_last_msg();
    EXPECT_EQ(msg.rfind("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/cg22_0bea7895_gc00c0ffee_f2 but shards "
                        "exist under gcc/cg17_0bea7895_gc00c0ffee_f2. The autocompile is writing to a DIFFERENT",
                        0),
              0u)
        << msg;
    EXPECT_EQ(msg.size(), 255u) << "the message is cut to the buffer";
}

TEST_F(OverlayTest, ManifestSegmentMustMatchItsDirectory) {
    // A KSEG0 manifest in the KUSEG directory is left to the interpreter.
    place(QM_SHARD_GOOD, tier_dir("gcc", "seg-kuseg"), "00100000_00000001.so", manifest_text(fixture_functions()).c_str());
    init_loader();
    EXPECT_EQ(overlay_loader_cache_index_count(), 1);
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0);
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "manifest " + (tier_dir("gcc", "seg-kuseg") / "00100000_00000001.ranges").string() +
                  " names segment 0x80000000, its directory 0x00000000 -- left to the interpreter");
}

// Memory running out at each allocation of a rescan in turn (the listings, the manifests, the
// load of a BIOS-resident shard) is one more problem that leaves regions to the interpreter:
// nothing is thrown, the rescan answers, the lazy tables agree with the index, and the resident
// shard is loaded whole (its candidates run) or not at all (its library is not kept mapped).
TEST_F(OverlayTest, ARescanOutOfMemoryLeavesRegionsToTheInterpreterWithNothingHalfMade) {
    namespace fs = std::filesystem;
    load_guest_code();
    const std::string man = manifest_text(fixture_functions());
    std::string resident;
    u32 key = 0;
    // A loader started on an empty cache, then two shards put in it, the gcc one BIOS-resident; each round
    // names its files anew, so that no library of an earlier round answers for them.
    const auto fresh = [&] {
        fs::remove_all(root.path() / kGame);
        overlay_loader_reset_for_tests();
        init_loader();
        char name[32];
        std::snprintf(name, sizeof name, "00100000_%08X", ++key);
        resident = place(QM_SHARD_GOOD, tier_dir("gcc"), std::string(name) + ".so", man.c_str());
        write_file(tier_dir("gcc") / (std::string(name) + ".resident"), "quillmere bios resident shard v1\n");
        place(QM_SHARD_TCC, tier_dir("tcc"), std::string(name) + ".so", man.c_str());
    };
    fresh();
    int answer = -1;
    qmtest::alloc_fail_in_turn([&] { answer = overlay_loader_rescan(); }, [&](bool failed, bool threw) {
        EXPECT_FALSE(threw);
        EXPECT_EQ(answer, 1);
        const int indexed = overlay_loader_cache_index_count();
        std::vector<int> lazy_of(static_cast<size_t>(indexed), 0);
        for (int li = 0; li < overlay_loader_lazy_manifest_count(); ++li) {
            const OverlayLazyEntry *l = overlay_loader_lazy_entry(li);
            ASSERT_TRUE(l && l->cache_index >= 0 && l->cache_index < indexed) << li;
            ++lazy_of[static_cast<size_t>(l->cache_index)];
        }
        for (int ci = 0; ci < indexed; ++ci) EXPECT_EQ(overlay_loader_cache_entry(ci)->lazy_registered, lazy_of[ci]) << ci;
        const s32 candidates = overlay_loader_candidate_count();
        void *mapped = dlopen(resident.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (mapped) dlclose(mapped);
        if (candidates == 0) {
            EXPECT_EQ(mapped, nullptr) << "a library the load gave up stays mapped";
        } else {
            EXPECT_EQ(candidates, 4);
            cpu.gpr[4] = 2;
            cpu.gpr[5] = 3;
            cpu.gpr[31] = 0x80000100u;
            EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
            EXPECT_EQ(cpu.gpr[2], 5u);
        }
        if (!failed) {
            EXPECT_EQ(indexed, 2);
            EXPECT_EQ(overlay_loader_lazy_manifest_count(), 8);
            EXPECT_EQ(candidates, 4);
        }
        fresh();
    });
}

}  // namespace
}  // namespace overlay_test

namespace overlay_test {
namespace {

// Build folders left in the cache as the loader opens it. The builder owns ".build-<tag>" through
// a lock on ".build-<tag>.lock": a lock nobody holds marks an ended builder's leftovers, a held
// one a live builder's folder; a folder without a lock file (an older builder's) goes once
// nothing changed in it for ten minutes.
TEST_F(OverlayTest, OpeningTheCacheRemovesOnlyBuildFoldersNoLiveBuilderOwns) {
    namespace fs = std::filesystem;
    const fs::path dir = tier_dir("gcc"), seg = tier_dir("gcc", "seg-kuseg");
    fs::create_directories(seg);
    const auto folder = [](const fs::path &p, bool with_lock) {
        fs::create_directories(p);
        write_file(p / "00100000_00000001.c", "int x;\n");
        if (with_lock) write_file(p.string() + ".lock", "12345\n");
    };
    const auto age = [](const fs::path &p, int seconds) {
        fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(seconds));
    };
    folder(dir / ".build-ended", true);              // its builder was killed: lock free
    folder(seg / ".build-ended", true);              // the same in a segment folder
    folder(dir / ".build-live", true);               // a builder still working: lock held
    write_file(dir / ".build-gone.lock", "1\n");     // a lock file whose folder is gone
    folder(dir / ".build-old", false);               // an older builder's, untouched for 11 minutes
    age(dir / ".build-old", 11 * 60);
    folder(dir / ".build-young", false);             // an older builder's, touched a minute ago
    age(dir / ".build-young", 60);
    write_file(dir / ".build-notes", "a file, not a folder\n");
    const int held = platform_owner_lock_try((dir / ".build-live.lock").c_str());
    ASSERT_GE(held, 0);

    init_loader();
    platform_owner_lock_release(held);

    std::vector<std::string> left;
    for (const fs::path &d : {dir, seg})
        for (const auto &e : fs::directory_iterator(d))
            if (e.path().filename().string().rfind(".build-", 0) == 0) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".build-live", ".build-live.lock", ".build-notes", ".build-young"}));
    EXPECT_TRUE(fs::exists(dir / ".build-live" / "00100000_00000001.c")) << "a live builder's folder is untouched";
    // With its owner gone, the next opening takes it too.
    init_loader();
    EXPECT_FALSE(fs::exists(dir / ".build-live"));
    EXPECT_FALSE(fs::exists(dir / ".build-live.lock"));
}

// Every allocation of a sweep fails in turn. A removal that runs out of memory is one that
// failed (the sweep tries again), never the end of the process, which the standard library's
// tree removal ends when an entry's path cannot be allocated; memory failing elsewhere may throw
// std::bad_alloc to the caller, but the sweep keeps no lock it took.
TEST_F(OverlayTest, ASweepOutOfMemoryEndsNothingAndKeepsNoLock) {
    namespace fs = std::filesystem;
    init_loader();
    const fs::path folder = tier_dir("gcc") / ".build-ended", lock = folder.string() + ".lock";
    const auto make = [&] {
        fs::create_directories(folder / "sub");
        write_file(folder / "sub" / "00100000_00000001.c", "int x;\n");
        write_file(lock, "12345\n");
    };
    make();
    qmtest::alloc_fail_in_turn([] { overlay_cache_sweep_build_folders(); }, [&](bool failed, bool) {
        if (fs::exists(lock)) {
            const int fd = platform_owner_lock_try(lock.c_str());
            EXPECT_GE(fd, 0) << "the sweep kept the lock";
            if (fd >= 0) platform_owner_lock_release(fd);
        }
        if (!failed) {
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_FALSE(fs::exists(lock));
            return;
        }
        fs::remove_all(folder);
        fs::remove(lock);
        make();
    });
}

}  // namespace
}  // namespace overlay_test
