// A damaged shard library in the cache (cut short by a disk error or a partial copy, a byte
// changed by a sync tool): it is never mapped, on any path that would map it (the first scan's
// ABI sweep, a lazy load, a published shard), but removed with one line, so that the builder
// makes it again; a whole one with the same manifest loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "headless_tool.h"
#include "module_record.h"
#include "overlay_fixture.h"
#include "overlays/overlays_test_seams.h"

namespace overlay_test {
namespace {

namespace fs = std::filesystem;

struct Damage {
    const char *what;
    bool recorded;       // the manifest records the library (else: a cache from before records)
    const char *record;  // a record line of its own in place of the right one (null: the right one)
    void (*harm)(std::vector<unsigned char> &library);
    bool manifest = true;  // false: no manifest beside it (only the first scan's sweep maps such a library)
};

void cut(std::vector<unsigned char> &b) { b.resize(b.size() / 2); }
void flip(std::vector<unsigned char> &b) { b[b.size() / 2] ^= 0x5A; }
void none(std::vector<unsigned char> &) {}

const Damage kDamage[] = {
    {"cut short, recorded", true, nullptr, cut},
    {"one byte changed, recorded", true, nullptr, flip},
    {"cut short, from before records", false, nullptr, cut},
    {"whole, with a record that does not read", true, "# quillmere module bytes=12 sha256=zz\n", none},
    {"whole, with two records", true, "# quillmere module bytes=1 sha256=00\n# quillmere module bytes=2 sha256=00\n", none},
    {"cut short, no manifest", false, nullptr, cut, false},
};

class DamagedShard : public OverlayTest {
public:
    // The fixture shard in the gcc tier under name, harmed as d says, with its manifest.
    std::string place_damaged(const Damage &d, const std::string &name) {
        const std::vector<unsigned char> whole = qmtest::read_bytes(QM_SHARD_GOOD);
        std::string man = manifest_text(fixture_functions());
        if (d.recorded) man += d.record ? d.record : qmtest::module_record_line(whole);
        std::vector<unsigned char> lib = whole;
        d.harm(lib);
        const std::string path = place(QM_SHARD_GOOD, tier_dir("gcc"), name, d.manifest ? man.c_str() : nullptr);
        qmtest::write_file(path, lib);
        return path;
    }
    // The folder's ABI sweep is done, as after an earlier start: the next scan maps nothing.
    void mark_swept() {
        fs::create_directories(tier_dir("gcc"));
        write_file(tier_dir("gcc") / ".abi_0002001f.ok", "");
    }
    // The next case's cache: empty, and a loader that has seen none.
    void next_case() {
        fs::remove_all(root.path() / kGame);
        overlay_loader_reset_for_tests();
    }
};

size_t lines_naming(const std::string &text, const std::string &path) {
    size_t n = 0, at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text.substr(at, end - at).find(path) != std::string::npos) ++n;
    return n;
}

TEST_F(DamagedShard, ALazyLoadRemovesItWithOneLineAndRegistersNothing) {
    load_guest_code();
    for (const Damage &d : kDamage) {
        if (!d.manifest) continue;  // without one it is no candidate for a lazy load
        SCOPED_TRACE(d.what);
        mark_swept();
        const std::string path = place_damaged(d, "00100000_00000001.so");
        init_loader();
        ASSERT_EQ(overlay_loader_cache_index_count(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(try_load_region(0x80000000u, kSum & 0x1FFFFFFFu), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fs::exists(path)) << "the damaged library is removed, so that the builder makes it again";
        EXPECT_TRUE(fs::exists(path.substr(0, path.size() - 3) + ".ranges"));
        EXPECT_EQ(lines_naming(err, path), 1u) << err;
        EXPECT_NE(err.find("removed"), std::string::npos) << err;
        EXPECT_EQ(overlay_loader_registered_count(), 0);
        // A second call finds nothing to load and says nothing more.
        testing::internal::CaptureStderr();
        EXPECT_EQ(try_load_region(0x80000000u, kSum & 0x1FFFFFFFu), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        next_case();
    }
}

TEST_F(DamagedShard, TheFirstScanRemovesItAndStillMarksTheFolderSwept) {
    for (const Damage &d : kDamage) {
        SCOPED_TRACE(d.what);
        const std::string bad = place_damaged(d, "00100000_00000001.so");
        const std::string good = place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000002.so",
                                       (manifest_text(fixture_functions()) + qmtest::module_record_line(qmtest::read_bytes(QM_SHARD_GOOD))).c_str());
        testing::internal::CaptureStderr();
        init_loader();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fs::exists(bad));
        EXPECT_EQ(lines_naming(err, bad), 1u) << err;
        EXPECT_EQ(overlay_loader_cache_index_count(), 1) << "only the whole shard is indexed";
        EXPECT_TRUE(fs::exists(tier_dir("gcc") / ".abi_0002001f.ok")) << "a damaged shard is no stale one";
        EXPECT_TRUE(fs::exists(good));
        next_case();
    }
}

// The swept folder's marker is made in the folder itself: a link left at its name that names
// nothing is not followed to make a file elsewhere.
TEST_F(DamagedShard, TheSweepMarkerIsNeverMadeThroughALink) {
    place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000002.so",
          (manifest_text(fixture_functions()) + qmtest::module_record_line(qmtest::read_bytes(QM_SHARD_GOOD))).c_str());
    const fs::path elsewhere = root.path() / "made-through-the-link";
    fs::create_symlink(elsewhere, tier_dir("gcc") / ".abi_0002001f.ok");
    init_loader();
    EXPECT_EQ(overlay_loader_cache_index_count(), 1);
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(DamagedShard, APublishedDamagedShardIsNotMapped) {
    for (const Damage &d : kDamage) {
        SCOPED_TRACE(d.what);
        init_loader();
        const std::string path = place_damaged(d, "00100000_00000001.so");
        EXPECT_EQ(overlay_loader_prepare_published(path.c_str()), nullptr);
        next_case();
    }
}

TEST_F(DamagedShard, AWholeRecordedShardLoads) {
    load_guest_code();
    mark_swept();
    const std::string path = place_damaged({"whole", true, nullptr, none}, "00100000_00000001.so");
    init_loader();
    EXPECT_EQ(try_load_region(0x80000000u, kSum & 0x1FFFFFFFu), 1);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "loaded " + path + " -> 4 candidates (1 no-manifest)");
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace overlay_test
