// Resident packs: the blob store and the ".pack" reader, preparation with its cache (verified,
// rejected, uncached, memory only), refusals, pruning, the queries, the event ring and the two
// JSON reports. The preparation tests commit a mod plan over an ISO of files of 1, 2,048,
// 4,000 and 4,097 bytes (two with equal contents) and point PSX_RESIDENT_CACHE at a temporary
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "core/bus/bus.h"
#include "util/hash.h"
#include "mods/mod_counters.h"
#include "mods/mods_test_seams.h"
#include "mods/package/value_rules.h"
#include "mods/resident/resident_pack.h"
#include "mods/resident/resident_status.h"
#include "mods/runtime/mod_netplay.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"
#include "runtime_fixture.h"
#include "alloc_failure.h"
#include "odd_files.h"
#include "planted_files.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using namespace QuillmereV4::resident;

namespace {

u64 counter(const char *name) { return modtest::mod_counter(name); }

// A file that cannot be opened gives an empty vector and no error, so callers check the size where
// it matters.
std::vector<u8> file_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the bytes can be read back at once.
void write_bytes(const fs::path &path, const std::vector<u8> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}
// Stores the value in little-endian order: 2048, which is 0x0800, is written as 00 08 00 00. The
// caller must leave four bytes of room at the offset.
void set32(std::vector<u8> &b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

// --- Format --------------------------------------------------------------------------------------

PackKey key_of(u8 fill) {
    PackKey k;
    k.fill(fill);
    return k;
}

// Two files (4,000 bytes padded to 4,096, and 2,048 bytes) and one derived blob of 10 bytes.
PSXResidentPack sample_pack() {
    PSXResidentPack pack;
    PSXResidentSink sink;
    sink.pack = &pack;
    // Emission checks the file number against this count, so it must be set before the derived
    // blob is emitted.
    sink.file_count = 2;
    std::vector<u8> a(4096, 0), b(2048);
    for (size_t i = 0; i < 4000; ++i) a[i] = static_cast<u8>(i * 7);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<u8>(i);
    u32 blob = 0;
    EXPECT_TRUE(add_blob(sink, a.data(), 4096, blob));
    pack.files.push_back({30, 4000, 4096, 1, blob});
    EXPECT_TRUE(add_blob(sink, b.data(), 2048, blob));
    pack.files.push_back({20, 2048, 2048, 0, blob});
    const u8 tag[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(psx_resident_emit(&sink, 1, 77, tag, "derived!!!", 10), 1);
    // Comes last, because the index is made from the file records added above.
    index_lba(pack);
    return pack;
}

// A pack file is the head, with its tables and digest, followed directly by the blob data. The
// tests damage files written this way.
fs::path write_pack(const fs::path &path, const PSXResidentPack &pack, const PackKey &key) {
    std::vector<u8> bytes = pack_head(pack, key);
    bytes.insert(bytes.end(), pack.data.begin(), pack.data.end());
    write_bytes(path, bytes);
    return path;
}

TEST(ResidentFormat, BlobsAreSharedAlignedAndLimited) {
    PSXResidentPack pack;
    PSXResidentSink sink;
    sink.pack = &pack;
    sink.file_count = 3;
    u32 first = 0, second = 0, again = 0;
    ASSERT_TRUE(add_blob(sink, "0123456789", 10, first));
    ASSERT_TRUE(add_blob(sink, "abc", 3, second));
    // Equal contents return the number of the existing blob, so the pack still holds two blobs and
    // its data does not grow.
    ASSERT_TRUE(add_blob(sink, "0123456789", 10, again));
    EXPECT_EQ(again, first);
    EXPECT_EQ(pack.blobs.size(), 2u);
    // Blobs start on 16-byte boundaries. The first ends at 10, so the second starts at 16 and the
    // data ends at 19.
    EXPECT_EQ(pack.blobs[1].offset, 16u);
    EXPECT_EQ(pack.data.size(), 19u);
    // The six bytes between the two blobs must be zero, which gives equal packs equal bytes.
    EXPECT_EQ(std::vector<u8>(pack.data.begin() + 10, pack.data.begin() + 16), std::vector<u8>(6, 0));
    // An empty blob gets a record at the aligned end.
    u32 empty = 0;
    ASSERT_TRUE(add_blob(sink, "", 0, empty));
    // The data ends at 19, and the next boundary is 32.
    EXPECT_EQ(pack.blobs[empty].offset, 32u);
    EXPECT_EQ(pack.blobs[empty].size, 0u);

    // The 2 GiB limit is on the blob's end, not its first byte.
    EXPECT_TRUE(blob_fits(kPackSizeLimit - 16, 16));
    EXPECT_FALSE(blob_fits(kPackSizeLimit - 16, 17));
    EXPECT_FALSE(blob_fits(kPackSizeLimit - 20, 17));  // starts at 2 GiB - 16 after alignment
    // The start is rounded up from 20 below the limit to 16 below it, so exactly 16 bytes are
    // left.
    EXPECT_TRUE(blob_fits(kPackSizeLimit - 20, 16));
    EXPECT_TRUE(blob_fits(kPackSizeLimit - 20, 0));
    EXPECT_FALSE(blob_fits(kPackSizeLimit, 1));

    // Emission checks its arguments.
    EXPECT_EQ(psx_resident_emit(nullptr, 0, 0, nullptr, "x", 1), 0);
    // File numbers start at 0, so 3 is the first one outside a count of three.
    EXPECT_EQ(psx_resident_emit(&sink, 3, 0, nullptr, "x", 1), 0);
    EXPECT_EQ(psx_resident_emit(&sink, 0, 0, nullptr, nullptr, 1), 0);
    // Null data is accepted when the size is 0, and a missing tag is stored as sixteen zero bytes.
    EXPECT_EQ(psx_resident_emit(&sink, 2, 9, nullptr, nullptr, 0), 1);
    EXPECT_EQ(pack.derived.back().tag, (std::array<u8, 16>{}));
}

// Every allocation of a derived record's storage fails in turn: the emission answers 0 with
// "out of memory" and the pack keeps no part of it (no blob without its record, no data past
// its blobs), and the next emission stores as usual.
TEST(ResidentFormat, AnEmissionThatRunsOutOfMemoryLeavesThePackAsItWas) {
    const std::vector<u8> bytes = qmdisc::pattern_bytes(100);
    for (long n = 0;; ++n) {
        PSXResidentPack pack;
        PSXResidentSink sink;
        sink.pack = &pack;
        sink.file_count = 1;
        // Puts one record in before the failure is armed, so there is earlier content that the
        // failed emission could damage.
        ASSERT_EQ(psx_resident_emit(&sink, 0, 1, nullptr, "0123456789", 10), 1);
        // A full copy, since the comparison must find the same bytes and not merely the same
        // length.
        const auto data_before = pack.data;
        const size_t blobs_before = pack.blobs.size(), index_before = sink.index.size();
        int emitted = -1;
        bool threw = false, failed = false;
        {
            qmtest::AllocFailAfter fail(n);
            try {
                emitted = psx_resident_emit(&sink, 0, 2, nullptr, bytes.data(), static_cast<u32>(bytes.size()));
            } catch (...) {
                threw = true;
            }
            failed = !qmtest::alloc_fail_pending();
        }
        SCOPED_TRACE(n);
        ASSERT_FALSE(threw);
        if (!failed) {
            EXPECT_EQ(emitted, 1);
            break;
        }
        if (emitted == 1) continue;  // the failure hit nothing the store needed
        EXPECT_EQ(emitted, 0);
        EXPECT_EQ(sink.error, "out of memory");
        EXPECT_EQ(pack.data, data_before);
        EXPECT_EQ(pack.blobs.size(), blobs_before);
        EXPECT_EQ(pack.derived.size(), 1u);
        // The sink's index is checked too: an entry left in it would point later equal data at a
        // blob that does not exist.
        EXPECT_EQ(sink.index.size(), index_before);
        // The guard's block has ended, so memory is available again. The same bytes must now be
        // stored as a new blob, with one more derived record.
        ASSERT_EQ(psx_resident_emit(&sink, 0, 2, nullptr, bytes.data(), static_cast<u32>(bytes.size())), 1);
        EXPECT_EQ(pack.blobs.size(), blobs_before + 1);
        EXPECT_EQ(pack.derived.size(), 2u);
    }
}

// First reads a written pack back field by field, then damages copies of it in one place each.
// Each case must be refused for its own reason, which shows that the checks are separate and which
// of them comes first.
TEST(ResidentFormat, WrittenPacksReadBackAndDamagedOnesAreRejected) {
    qmtest::TempDir dir;
    const PSXResidentPack pack = sample_pack();
    const PackKey key = key_of(0xAB);
    const fs::path good = write_pack(dir.path() / "good.pack", pack, key);
    PSXResidentPack back;
    std::string reason;
    bool exists = false;
    ASSERT_TRUE(read_pack(good, key, 2, back, reason, &exists)) << reason;
    EXPECT_EQ(back.data, pack.data);
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[0].lba, 30u);
    EXPECT_EQ(back.files[0].padded, 4096u);
    EXPECT_EQ(back.files[1].stock, 0u);
    ASSERT_EQ(back.derived.size(), 1u);
    EXPECT_EQ(back.derived[0].tag, pack.derived[0].tag);
    EXPECT_EQ(back.derived[0].value, 77u);
    EXPECT_EQ(back.blobs.size(), 3u);
    EXPECT_EQ(back.blobs[2].sha256, pack.blobs[2].sha256);
    // The index lists file numbers by rising LBA: file 1 at 20, then file 0 at 30.
    EXPECT_EQ(back.lba_index, (std::vector<u32>{1, 0}));
    EXPECT_EQ(back.modified, 1u);
    // A missing file is told apart from a damaged one by the exists flag, which stays true for
    // each damaged copy below.
    EXPECT_FALSE(read_pack(dir.path() / "none.pack", key, 2, back, reason, &exists));
    EXPECT_FALSE(exists);

    const std::vector<u8> bytes = file_bytes(good);
    // The layout is a 64-byte header, two file records of 20 bytes, one derived record of 28,
    // three blob records of 48, and a 32-byte digest. That puts the blob records at 132, the
    // digest at 276 and the data at 308.
    const size_t files_at = 64, blobs_at = 64 + 2 * 20 + 28, digest_at = blobs_at + 3 * 48;
    ASSERT_EQ(bytes.size(), digest_at + 32 + pack.data.size());
    // Re-signs the tables after an edit, so that only the later checks see it.
    auto resign = [&](std::vector<u8> &b) { psx_sha256_compute(b.data(), digest_at, b.data() + digest_at); };
    struct Case {
        const char *name;
        std::function<void(std::vector<u8> &)> damage;
        u32 file_count;
        PackKey key;
        std::string reason;
    };
    // The first two cases leave the digest alone. A changed data byte lies outside it and is found
    // by the blob's own hash, while a changed table byte is found by the digest. The other edits
    // to the tables sign them again to get past that check.
    const std::vector<Case> cases = {
        {"data byte", [&](std::vector<u8> &b) { b[digest_at + 32 + 5] ^= 1; }, 2, key, "blob hash mismatch"},
        {"table byte", [&](std::vector<u8> &b) { b[files_at] ^= 1; }, 2, key, "table digest mismatch"},
        {"bytes 2048 in 4096",
         [&](std::vector<u8> &b) {
             // Changes the byte count of the first file record. A size of 2,048 pads to 2,048, so
             // it contradicts the padded size of 4,096 that stays in the record.
             set32(b, files_at + 4, 2048);
             resign(b);
         },
         2, key, "bad file record"},
        {"blob past the data",
         [&](std::vector<u8> &b) {
             // Moves the second blob to 16 bytes before the end of the data. Its 2,048 bytes then
             // run past the end, although its start still lies inside.
             set32(b, blobs_at + 48 + 0, static_cast<u32>(pack.data.size()) - 16);
             resign(b);
         },
         2, key, "blob outside the data"},
        {"wrong key", [](std::vector<u8> &) {}, 2, key_of(0xAC), "key mismatch"},
        {"wrong F", [](std::vector<u8> &) {}, 3, key, "file count mismatch"},
        {"wrong version",
         [&](std::vector<u8> &b) {
             set32(b, 8, 2);
             resign(b);
         },
         2, key, "bad header"},
        {"one byte short", [](std::vector<u8> &b) { b.pop_back(); }, 2, key, "bad size"},
        {"derived names no file",
         [&](std::vector<u8> &b) {
             // The derived record follows the two file records, 40 bytes on, and begins with its
             // file number. With two files only 0 and 1 are valid.
             set32(b, files_at + 40, 2);
             resign(b);
         },
         2, key, "bad derived record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the intact bytes, so no damage carries over into the next one.
        std::vector<u8> damaged = bytes;
        c.damage(damaged);
        const fs::path path = dir.path() / "bad.pack";
        write_bytes(path, damaged);
        EXPECT_FALSE(read_pack(path, c.key, c.file_count, back, reason, &exists));
        EXPECT_TRUE(exists);
        EXPECT_EQ(reason, c.reason);
    }
}

// What stands at a pack's path and is not a file is no pack and not the caller's to replace: it
// is named, never waited on (a FIFO) or read (a link to /dev/zero). Each read runs in a child
// with a deadline.
TEST(ResidentFormat, WhatIsNotAFileIsUnreadableAndNamed) {
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        qmtest::TempDir dir;
        const fs::path path = dir.path() / "odd.pack";
        odd.make(path);
        // The child process keeps a read that blocks or never ends from hanging the whole test
        // run. Its printed line is the only way its results come back, so all the values are put
        // into it.
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                PSXResidentPack back;
                std::string reason;
                bool exists = false, unreadable = false;
                const bool ok = read_pack(path, key_of(0xAB), 2, back, reason, &exists, &unreadable);
                std::printf("%d %d %d %s\n", ok, exists, unreadable, reason.c_str());
                return 0;
            },
            std::chrono::seconds(20));
        // The three numbers say that the read was refused, that something exists at the path, and
        // that it is unreadable, not a damaged pack.
        EXPECT_EQ(r.output, "0 1 1 cannot read " + path.string() + ": " + odd.what + "\n");
    }
}

// --- Preparation ---------------------------------------------------------------------------------

// Files of the disc: 1, 2,048, 4,000 and 4,097 bytes, and a copy of the 2,048-byte one.
std::vector<qmdisc::IsoInputFile> disc_files(bool shifted = false) {
    std::vector<qmdisc::IsoInputFile> files;
    if (shifted) files.push_back({"PAD.BIN", qmdisc::Bytes(5000, 0x55)});
    qmdisc::Bytes two(2048);
    for (size_t i = 0; i < two.size(); ++i) two[i] = static_cast<u8>(i * 3 + 1);
    files.push_back({"ONE.BIN", {0x42}});
    files.push_back({"TWO.BIN", two});
    files.push_back({"FOUR.BIN", qmdisc::pattern_bytes(4000)});
    files.push_back({"ODD.BIN", qmdisc::pattern_bytes(4097)});
    files.push_back({"COPY.BIN", two});
    return files;
}

// This order fixes the file numbers used throughout the tests: 2 is FOUR.BIN, 3 is ODD.BIN, and 4
// is the copy of file 1.
const char *const kNames[] = {"ONE.BIN", "TWO.BIN", "FOUR.BIN", "ODD.BIN", "COPY.BIN"};

// Emits the file's first byte and its size as a small blob for every file.
int derive_small(PSXResidentSink *sink, u32 file, const u8 *data, u32 size, u32, void *user) {
    ++*static_cast<int *>(user);
    const u8 blob[5] = {data[0], static_cast<u8>(size), static_cast<u8>(size >> 8), static_cast<u8>(size >> 16), 0};
    const u8 tag[16] = {static_cast<u8>(file)};
    return psx_resident_emit(sink, file, 100 + file, tag, blob, sizeof blob);
}
int derive_fails(PSXResidentSink *, u32, const u8 *, u32, u32, void *) { return 0; }
// Names the next file, wrapping after five, so the number differs from the file being derived. The
// request that uses this has two files, which makes the number valid and leaves only the wrong
// owner to object to.
int derive_other_file(PSXResidentSink *sink, u32 file, const u8 *, u32, u32, void *) {
    return psx_resident_emit(sink, (file + 1) % 5, 0, nullptr, "x", 1);
}

// Each test gets its own ISO, mods folder and cache folder, so that no pack or disc from another
// test is seen. TearDown removes the cache setting and initialises the runtime on an empty folder.
class ResidentPrepare : public ::testing::Test {
  protected:
    void SetUp() override {
        write_disc(false);
        root.add("p", "1.0.0", modtest::on_feature("f"));
        modtest::init_runtime(root);
        std::string error;
        // Needs the disc image and the package already in place. The fingerprint this leaves is
        // what allows packs to be cached at all, hence the check of its length below.
        ASSERT_TRUE(mod_runtime_commit(iso, &error, true)) << error;
        ASSERT_EQ(mod_runtime_fingerprint().size(), 64u);
        platform_env_set("PSX_RESIDENT_CACHE", cache.path().c_str(), 0);
        // No expected hash is given, so every file later counts as modified.
        for (const char *name : kNames) files.push_back({name, 0, nullptr});
    }
    void TearDown() override {
        platform_env_unset("PSX_RESIDENT_CACHE");
        modtest::ModsRoot empty;
        modtest::init_runtime(empty);
    }
    void write_disc(bool shifted) {
        const qmdisc::IsoImage image = qmdisc::build_iso_files("RES", disc_files(shifted));
        write_bytes(iso, image.bytes);
    }
    // The spec only points into the fixture: the file list must not be changed or moved while a
    // spec made from it is in use. The size field has to be filled in, since a wrong one is
    // refused.
    PSXResidentSpec spec(const char *format = "fmt") {
        PSXResidentSpec s{};
        s.size = sizeof s;
        s.title = "title";
        s.format = format;
        s.files = files.data();
        s.file_count = static_cast<u32>(files.size());
        s.derive = derive_small;
        s.derive_user = &derive_calls;
        return s;
    }
    // Looks only at records titled "title"; a test using another title has to search by itself. If
    // nothing matches, it marks the test as failed and returns an empty record, so the caller can
    // still read its fields.
    const Record &record(const std::string &format = "fmt") {
        for (const Record &r : records())
            if (r.title == "title" && r.format == format) return r;
        static const Record none;
        ADD_FAILURE() << "no record for " << format;
        return none;
    }
    std::vector<fs::path> cached(const std::string &title = "title") {
        std::vector<fs::path> out;
        std::error_code ec;
        // The error code makes a missing folder give an empty list where an exception would
        // otherwise end the test. The names are sorted because directory order is not defined.
        for (const auto &e : fs::directory_iterator(cache.path() / title, ec)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    qmtest::TempDir dir;
    qmtest::TempDir cache;
    // Uses dir, so it must be declared after it: members are initialised in the order of their
    // declaration.
    fs::path iso = dir.path() / "res.iso";
    modtest::ModsRoot root;
    std::vector<PSXResidentFileSpec> files;
    int derive_calls = 0;
};

TEST_F(ResidentPrepare, APackIsBuiltPublishedThenVerifiedWithoutReadingTheFiles) {
    const u64 verified = counter("resident.verified"), rejected = counter("resident.cache_rejected");
    u64 reads = mod_runtime_disc_file_reads();
    PSXResidentSpec s = spec();
    const PSXResidentPack *pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr) << record().error;
    EXPECT_EQ(record().state, "prepared");
    // One read for each of the five files; the copy is read too, although its blob is then shared.
    EXPECT_EQ(mod_runtime_disc_file_reads(), reads + 5);
    EXPECT_EQ(derive_calls, 5);
    const std::vector<fs::path> names = cached();
    ASSERT_EQ(names.size(), 1u);
    const std::string name = names[0].string();
    // The name is "fmt-", 32 characters that depend on the request, and ".pack": 4 + 32 + 5 = 41.
    EXPECT_EQ(name.size(), 4 + 32 + 5u);
    EXPECT_EQ(name.rfind("fmt-", 0), 0u);
    EXPECT_EQ(record().path, (cache.path() / "title" / name).string());

    // Equal files share a blob; five file blobs less one, plus the derived ones (ONE and ... differ).
    EXPECT_EQ(pack->files[1].blob, pack->files[4].blob);
    // The file keeps its true size of 4,000 and is padded to two whole sectors. The 96 bytes in
    // between must be zero.
    u32 bytes = 0, padded = 0;
    const u8 *four = psx_resident_file(pack, 2, &bytes, &padded);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(bytes, 4000u);
    EXPECT_EQ(padded, 4096u);
    EXPECT_EQ(std::vector<u8>(four, four + 4000), qmdisc::pattern_bytes(4000));
    EXPECT_EQ(std::vector<u8>(four + 4000, four + 4096), std::vector<u8>(96, 0));
    EXPECT_EQ(psx_resident_derived_count(pack), 5u);
    EXPECT_EQ(psx_resident_modified_files(pack), 5u);  // no expected hashes given

    // Again: verified from the cache, no file read, no derive call.
    const auto data_before = pack->data;
    reads = mod_runtime_disc_file_reads();
    pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(record().state, "verified");
    // The unchanged read and derive counts are the proof that the second pack came from the cache
    // file, derived blobs included.
    EXPECT_EQ(mod_runtime_disc_file_reads(), reads);
    EXPECT_EQ(derive_calls, 5);
    EXPECT_EQ(counter("resident.verified"), verified + 1);
    EXPECT_EQ(pack->data, data_before);
    // Starts with values the call must overwrite, so an output that was not written cannot pass by
    // chance.
    u32 file = 9, value = 0, size = 0;
    u8 tag[16] = {};
    const u8 *derived = psx_resident_derived(pack, 3, &file, &value, tag, &size);
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(file, 3u);
    EXPECT_EQ(value, 103u);
    EXPECT_EQ(tag[0], 3);
    EXPECT_EQ(size, 5u);
    // Puts the size back together from the two low bytes: 0x01 and 0x10 give 4,097.
    EXPECT_EQ(derived[1] | (derived[2] << 8), 4097);

    // The disc changes under the same plan: ODD.BIN moves, the pack is rejected and rebuilt
    // under the same name.
    const u32 old_lba = psx_resident_file_lba(pack, 3);
    write_disc(true);
    pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(record().state, "prepared");
    EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
    EXPECT_NE(psx_resident_file_lba(pack, 3), old_lba);
    // The key does not depend on where the files lie on the disc, so the rebuilt pack replaces the
    // old one and no second file appears.
    EXPECT_EQ(cached(), names);
    pack = psx_resident_prepare(&s);
    EXPECT_EQ(record().state, "verified");

    // max_file_bytes 0 and 737,280,000 read alike but key differently.
    s.max_file_bytes = 737280000;
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(record().state, "prepared");
    EXPECT_EQ(cached().size(), 2u);
}

TEST_F(ResidentPrepare, WithoutAPlanOrAWritableFolderThePackStaysInMemory) {
    // No committed plan: built every time, never cached.
    mod_runtime_clear_for_netplay();
    ASSERT_TRUE(mod_runtime_fingerprint().empty());
    PSXResidentSpec s = spec();
    // The second round must read the five files again, which shows that the first one left nothing
    // to reuse, on disk or in memory.
    for (int round = 0; round < 2; ++round) {
        const u64 reads = mod_runtime_disc_file_reads();
        ASSERT_NE(psx_resident_prepare(&s), nullptr) << record().error;
        EXPECT_EQ(record().state, "prepared (uncached: no mod plan)");
        EXPECT_EQ(mod_runtime_disc_file_reads(), reads + 5);
        EXPECT_EQ(record().path, "");
    }
    EXPECT_TRUE(cached().empty());

    // A file where the title's folder should be.
    std::string error;
    // The first half removed the plan. Without a new commit the preparation would stop at "no mod
    // plan" and never try to create the folder.
    ASSERT_TRUE(mod_runtime_commit(iso, &error, true)) << error;
    write_bytes(cache.path() / "blocked", {1});
    s.title = "blocked";
    const u64 failed = counter("resident.cache_write_failed");
    const PSXResidentPack *pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    const Record *r = nullptr;
    for (const Record &each : records())
        if (each.title == "blocked") r = &each;
    ASSERT_NE(r, nullptr);
    // Only the start is compared, since the rest of the message is the system's own error text.
    EXPECT_EQ(r->state.rfind("prepared (memory only: cannot create ", 0), 0u) << r->state;
    EXPECT_EQ(counter("resident.cache_write_failed"), failed + 1);
    EXPECT_EQ(psx_resident_file_count(pack), 5u);

    // A cache file the file system will not read is left as it is: the pack is built and held
    // in memory, with the read's failure as the reason, and nothing is published over it.
    s.title = "title";
    // A normal preparation first, to learn the path at which this request looks for its cache
    // file.
    ASSERT_NE(psx_resident_prepare(&s), nullptr) << record().error;
    ASSERT_EQ(record().state, "prepared");
    const fs::path path = record().path;
    struct Unreadable {
        const char *name;
        std::function<void()> make;
        std::function<bool()> still_there;
    };
    // A link that names itself cannot be resolved, and a folder cannot be read as a file. Both
    // exist at the path, so neither is treated as a missing pack.
    const std::vector<Unreadable> cases = {
        {"a link to itself", [&] { fs::create_symlink(path.filename(), path); },
         [&] { return fs::is_symlink(path); }},
        {"a folder", [&] { fs::create_directory(path); }, [&] { return fs::is_directory(path); }},
    };
    for (const Unreadable &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case or the first preparation left at the path. For a link this
        // removes the link itself.
        fs::remove_all(path);
        c.make();
        const u64 rejected = counter("resident.cache_rejected"), write_failed = counter("resident.cache_write_failed");
        const u64 reads = mod_runtime_disc_file_reads();
        pack = psx_resident_prepare(&s);
        ASSERT_NE(pack, nullptr) << record().error;
        EXPECT_EQ(psx_resident_file_count(pack), 5u);
        EXPECT_EQ(mod_runtime_disc_file_reads(), reads + 5);
        EXPECT_EQ(record().state.rfind("prepared (memory only: cannot read " + path.string() + ": ", 0), 0u)
            << record().state;
        EXPECT_TRUE(c.still_there());
        // An unreadable entry is not a rejected pack: only the write failure is counted, since the
        // pack could not be kept on disk.
        EXPECT_EQ(counter("resident.cache_rejected"), rejected);
        EXPECT_EQ(counter("resident.cache_write_failed"), write_failed + 1);
    }
    fs::remove_all(path);
}

// Separates two kinds of refusal. An invalid spec is counted and leaves no record, while a valid
// request that cannot be met turns its record to "failed" with the reason.
TEST_F(ResidentPrepare, RefusedAndFailedRequests) {
    const u64 invalid = counter("resident.invalid_spec"), failed = counter("resident.prepare_failed");
    const size_t record_count = records().size();
    struct Bad {
        const char *name;
        std::function<void(PSXResidentSpec &)> edit;
    };
    // Static, so that the lambdas below can name these lists without capturing them.
    static const PSXResidentFileSpec short_hash[] = {{"ONE.BIN", 0, "abc"}};
    static const PSXResidentFileSpec no_name[] = {{"", 0, nullptr}};
    const std::vector<Bad> bad = {
        {"dot in title", [](PSXResidentSpec &s) { s.title = "a.b"; }},
        {"slash in title", [](PSXResidentSpec &s) { s.title = "a/b"; }},
        {"format space", [](PSXResidentSpec &s) { s.format = "a b"; }},
        {"small size", [](PSXResidentSpec &s) { s.size = 71; }},
        {"no files", [](PSXResidentSpec &s) { s.file_count = 0; }},
        {"strict 2", [](PSXResidentSpec &s) { s.strict = 2; }},
        {"short hash", [](PSXResidentSpec &s) { s.files = short_hash, s.file_count = 1; }},
        {"empty name", [](PSXResidentSpec &s) { s.files = no_name, s.file_count = 1; }},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        PSXResidentSpec s = spec();
        b.edit(s);
        EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    }
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
    // The extra one is the null spec, which counts as invalid like the others.
    EXPECT_EQ(counter("resident.invalid_spec"), invalid + bad.size() + 1);
    EXPECT_EQ(records().size(), record_count);

    // A good pack first: a failed preparation of the pair frees it.
    PSXResidentSpec s = spec();
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    ASSERT_NE(record().pack, nullptr);

    u8 digest[32];
    const qmdisc::Bytes one = {0x42};
    // The expected hash is taken over the padded sector, not over the single byte: 0x42 followed
    // by 2,047 zeros.
    qmdisc::Bytes padded(2048, 0);
    padded[0] = 0x42;
    psx_sha256_compute(padded.data(), padded.size(), digest);
    const std::string one_sha = lowercase_hex(digest, sizeof digest);
    // Has the right length and characters for a hash, so the spec is accepted and only the
    // comparison with the file fails.
    const std::string other_sha(64, 'a');
    struct Failure {
        const char *name;
        std::vector<PSXResidentFileSpec> files;
        u32 strict;
        PSXResidentDeriveFn derive;
        std::string error;
    };
    // In the first case ONE.BIN matches, so the error must name the second file. The quote in the
    // missing file's name is there to need escaping in the JSON report further down.
    const std::vector<Failure> failures = {
        {"strict mismatch", {{"ONE.BIN", 0, one_sha.c_str()}, {"TWO.BIN", 0, other_sha.c_str()}}, 1, nullptr,
         "TWO.BIN: differs from the original disc"},
        {"derive failed", {{"ONE.BIN", 0, nullptr}}, 0, derive_fails, "ONE.BIN: derive failed"},
        {"other file", {{"ONE.BIN", 0, nullptr}, {"TWO.BIN", 0, nullptr}}, 0, derive_other_file,
         "ONE.BIN: derived blob names another file"},
        {"missing file", {{"NO\"PE.BIN", 0, nullptr}}, 0, nullptr, "NO\"PE.BIN: not found on the disc"},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        // Title and format stay those of the good pack, so each failure lands in the same record
        // and must drop the pack it held.
        PSXResidentSpec fs_spec = spec();
        fs_spec.files = f.files.data();
        fs_spec.file_count = static_cast<u32>(f.files.size());
        fs_spec.strict = f.strict;
        fs_spec.derive = f.derive;
        EXPECT_EQ(psx_resident_prepare(&fs_spec), nullptr);
        EXPECT_EQ(record().state, "failed");
        EXPECT_EQ(record().error, f.error);
        EXPECT_EQ(record().pack, nullptr);
    }
    EXPECT_EQ(counter("resident.prepare_failed"), failed + failures.size());

    // A strict request whose files match is stock; without strict a mismatch only marks it.
    const std::vector<PSXResidentFileSpec> checked = {{"ONE.BIN", 1, one_sha.c_str()}, {"TWO.BIN", 0, other_sha.c_str()}};
    s.files = checked.data();
    s.file_count = 2;
    s.derive = nullptr;
    const PSXResidentPack *pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    // A file is stock when its expected hash matches. The wrong hash of the second file makes it
    // the one modified file, but without strict the pack is still delivered.
    EXPECT_EQ(psx_resident_file_stock(pack, 0), 1u);
    EXPECT_EQ(psx_resident_file_stock(pack, 1), 0u);
    EXPECT_EQ(psx_resident_modified_files(pack), 1u);

    // The status of the failed record: zeros and its escaped error text.
    PSXResidentSpec missing = spec("gone");
    const PSXResidentFileSpec nope[] = {{"NO\"PE.BIN", 0, nullptr}};
    missing.files = nope;
    missing.file_count = 1;
    EXPECT_EQ(psx_resident_prepare(&missing), nullptr);
    std::string json(1 << 16, '\0');
    ASSERT_EQ(psx_resident_status_json(json.data(), static_cast<u32>(json.size())), 1);
    // Cuts the buffer down to the text that was written, so that the size is the report's length
    // without the closing zero.
    json.resize(std::strlen(json.c_str()));
    EXPECT_NE(json.find("{\"title\":\"title\",\"format\":\"gone\",\"state\":\"failed\",\"error\":\"NO\\\"PE.BIN: not "
                        "found on the disc\",\"path\":\"" +
                        record("gone").path +
                        "\",\"files\":0,\"modified\":0,\"derived\":0,\"blobs\":0,\"bytes\":0,\"ms\":"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.front(), '[');
    EXPECT_EQ(json.back(), ']');
    // Room for the text but not for its closing zero, which must be refused. One byte more is
    // enough.
    std::vector<char> exact(json.size());
    EXPECT_EQ(psx_resident_status_json(exact.data(), static_cast<u32>(exact.size())), 0);
    std::vector<char> room(json.size() + 1);
    EXPECT_EQ(psx_resident_status_json(room.data(), static_cast<u32>(room.size())), 1);
    EXPECT_EQ(std::string(room.data()), json);
}

// Every allocation of a preparation fails in turn, first with no cache file and then with a
// published one. A preparation never throws: it answers a whole pack, or null with the state
// "failed" and a reason. Memory that runs out while the cache is read or written costs only the
// cache: the pack is then built and held in memory. The reports answer 0 or their whole text.
TEST_F(ResidentPrepare, RunningOutOfMemoryAnywhereGivesAWholePackOrAFailure) {
    PSXResidentSpec s = spec();
    const std::vector<u8> four = qmdisc::pattern_bytes(4000);
    // The cold pass covers building and publishing a pack, the warm pass reading one back.
    for (const bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "cache published" : "no cache file");
        std::set<std::string> states;
        for (long n = 0;; ++n) {
            std::error_code ec;
            if (warm) {
                // Runs before a failure is armed and makes sure a good cache file is there,
                // because the previous round may have left the pack only in memory.
                ASSERT_NE(psx_resident_prepare(&s), nullptr) << record().error;
            } else {
                fs::remove_all(cache.path() / "title", ec);
            }
            const PSXResidentPack *pack = nullptr;
            bool threw = false, failed = false;
            {
                qmtest::AllocFailAfter fail(n);
                try {
                    pack = psx_resident_prepare(&s);
                } catch (...) {
                    threw = true;
                }
                failed = !qmtest::alloc_fail_pending();
            }
            SCOPED_TRACE(n);
            ASSERT_FALSE(threw);
            // Searched by hand, because record() would report a test failure when there is none.
            // In the first cold rounds memory can run out before the record is made.
            const auto found = std::find_if(records().begin(), records().end(),
                                            [](const Record &each) { return each.title == "title"; });
            if (found == records().end()) {  // no memory for the pair's record
                EXPECT_EQ(pack, nullptr);
                EXPECT_TRUE(failed);
                continue;
            }
            const Record &r = *found;
            states.insert(r.state);
            if (pack == nullptr) {
                EXPECT_EQ(r.state, "failed");
                EXPECT_EQ(r.pack, nullptr);
                EXPECT_FALSE(r.error.empty());
            } else {
                // The record owns the pack, and the pointer handed out must be that same object.
                EXPECT_EQ(r.pack.get(), pack);
                ASSERT_EQ(psx_resident_file_count(pack), 5u);
                u32 bytes = 0;
                const u8 *data = psx_resident_file(pack, 2, &bytes, nullptr);
                ASSERT_NE(data, nullptr);
                // Compares real contents, so a pack that lost data to a failed allocation cannot
                // pass on its counts alone.
                EXPECT_EQ(std::vector<u8>(data, data + bytes), four);
                EXPECT_EQ(psx_resident_derived_count(pack), 5u);
                EXPECT_TRUE(r.state == "verified" || r.state == "prepared" ||
                            r.state == "prepared (memory only: out of memory)")
                    << r.state;
            }
            if (!failed) break;
        }
        // Each outcome must have occurred at least once. Without these checks the sweep would also
        // pass if the failures never reached the build or the cache.
        EXPECT_EQ(states.count("failed"), 1u);
        EXPECT_EQ(states.count("prepared (memory only: out of memory)"), 1u);
        EXPECT_EQ(states.count(warm ? "verified" : "prepared"), 1u);
    }

    // The complete report, taken with no failure armed, is the text that the attempts below are
    // measured against.
    std::string whole(1 << 16, '\0');
    ASSERT_EQ(psx_resident_status_json(whole.data(), static_cast<u32>(whole.size())), 1);
    std::string text(1 << 16, '\0');
    int written = -1;
    qmtest::alloc_fail_in_turn(
        [&] {
            // Cleared each round, since the full text of an earlier success would otherwise hide
            // an incomplete one.
            std::fill(text.begin(), text.end(), '\0');
            written = -1;
            written = psx_resident_status_json(text.data(), static_cast<u32>(text.size()));
        },
        [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            // Whole text and an answer of 1 must go together: neither a partial report announced
            // as complete nor a complete one announced as refused is allowed.
            EXPECT_EQ(text == whole, written == 1);
            EXPECT_EQ(written == 0, failed);
        });
}

TEST_F(ResidentPrepare, PruningKeepsTheNewestOlderPacksOfTheFormatOnly) {
    const fs::path folder = cache.path() / "title";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    // These names have the exact form of this format's packs, so they are candidates for pruning
    // even though their single byte is no real pack.
    const std::vector<std::string> older = {"fmt-" + std::string(32, '1') + ".pack", "fmt-" + std::string(32, '2') + ".pack",
                                            "fmt-" + std::string(32, '3') + ".pack"};
    for (size_t i = 0; i < older.size(); ++i) {
        write_bytes(folder / older[i], {1});
        // The ages are 10, 9 and 8 hours, set explicitly because files written in quick succession
        // may carry the same time.
        fs::last_write_time(folder / older[i], now - std::chrono::hours(10 - i));  // the last is newest
    }
    // Starts with "fmt-" too, but belongs to the format "fmt-b". It is also the oldest file here,
    // so pruning by prefix and age alone would delete it.
    const std::string other_format = "fmt-b-" + std::string(32, '4') + ".pack";
    const std::string not_a_pack = "fmt-notes.pack";
    write_bytes(folder / other_format, {1});
    write_bytes(folder / not_a_pack, {1});
    fs::last_write_time(folder / other_format, now - std::chrono::hours(20));
    PSXResidentSpec s = spec();
    s.keep = 1;
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    const std::string current = fs::path(record().path).filename().string();
    // Keeping one means one older pack besides the current one, so the 8-hour-old file stays and
    // the other two go. The foreign format and the file that has no pack name are left alone.
    std::vector<fs::path> expected = {current, older[2], other_format, not_a_pack};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cached(), expected);
}

// A player whose session has the umask 0: the pack cache the preparation makes is the player's
// alone (its folders 0700, its pack 0600). Then another user of the machine plants the pack:
// each next preparation names it in one line, reads the files from the disc again and publishes
// the player's own pack in its place. A cache folder an older version left open to anyone's
// writes is the player's again, named in one line, and its pack read; one another user owns is
// named in one line, and nothing is read from it or published into it: the pack is held in
// memory. Before, the cache was 0777 and its 0666 packs were read and served, and an older
// version's folder was refused at every preparation.
TEST_F(ResidentPrepare, UnderUmask0TheCacheIsThePlayersAndPlantedPacksAreRefused) {
    // With umask 0 the system removes no permission bits, so the modes checked below are exactly
    // those the preparation asks for.
    const qmtest::ScopedUmask umask0(0);
    const fs::path base = cache.path() / "shared";  // made by the preparation, as the per-user cache is
    platform_env_set("PSX_RESIDENT_CACHE", base.c_str(), 0);
    PSXResidentSpec s = spec();
    ASSERT_NE(psx_resident_prepare(&s), nullptr) << record().error;
    ASSERT_EQ(record().state, "prepared");
    const fs::path path = record().path, folder = path.parent_path();
    EXPECT_EQ(qmtest::mode_of(base), 0700u);
    EXPECT_EQ(qmtest::mode_of(folder), 0700u);
    EXPECT_EQ(qmtest::mode_of(path), 0600u);

    for (const qmtest::PlantedFile &p : qmtest::kPlantedFiles) {
        SCOPED_TRACE(p.what);
        p.plant(path);
        const u64 rejected = counter("resident.cache_rejected"), reads = mod_runtime_disc_file_reads();
        testing::internal::CaptureStderr();
        ASSERT_NE(psx_resident_prepare(&s), nullptr) << record().error;
        const std::string err = testing::internal::GetCapturedStderr();
        // The whole of stderr is compared, so a second line or a repeated message would fail as
        // well.
        EXPECT_EQ(err, "quillmere: resident pack " + path.string() + " refused: " + p.why + "; it is built again\n");
        EXPECT_EQ(record().state, "prepared");
        EXPECT_EQ(mod_runtime_disc_file_reads(), reads + 5) << "the files are read from the disc again";
        EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
        struct stat st{};
        // Checks the owner as well as the mode: the planted file must have been replaced, not
        // merely rebuilt in memory.
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid()) << "the player's own pack in its place";
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The replacement is accepted by the next preparation, so a planted pack costs only one
        // rebuild.
        ASSERT_NE(psx_resident_prepare(&s), nullptr);
        EXPECT_EQ(record().state, "verified");
    }

    for (const qmtest::PlantedFolder &p : qmtest::kPlantedFolders) {
        SCOPED_TRACE(p.what);
        p.plant(folder);
        struct stat before{};
        // Taken after planting and before the preparation, so that any write into the folder's
        // pack shows up as a changed inode or time.
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const u64 reads = mod_runtime_disc_file_reads(), verified = counter("resident.verified");
        testing::internal::CaptureStderr();
        ASSERT_NE(psx_resident_prepare(&s), nullptr) << record().error;
        const std::string err = testing::internal::GetCapturedStderr();
        // A case without a reason is one the preparation puts right by itself. Cases with a reason
        // must leave the folder unused.
        if (!p.why) {
            // An older version's folder: the player's again, and its pack read.
            EXPECT_EQ(err, qmtest::tightened_line(folder));
            EXPECT_EQ(record().state, "verified");
            EXPECT_EQ(qmtest::mode_of(folder), 0700u);
            continue;
        }
        EXPECT_EQ(err, "quillmere: resident pack folder " + folder.string() + " refused: " + p.why +
                           "; packs are kept in memory only\n");
        EXPECT_EQ(record().state, "prepared (memory only: folder " + folder.string() + " refused: " + p.why + ")");
        EXPECT_EQ(mod_runtime_disc_file_reads(), reads + 5);
        // The pack in the refused folder is a good one, so this also shows that it was not read.
        EXPECT_EQ(counter("resident.verified"), verified);
        struct stat after{};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "nothing published into it";
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        qmtest::give_back_folder(folder, 0700);
    }
}

// --- Queries and events ------------------------------------------------------------------------

TEST_F(ResidentPrepare, LookupsByLbaServeWholeSectorsInsideAFile) {
    PSXResidentSpec s = spec();
    const PSXResidentPack *pack = psx_resident_prepare(&s);
    ASSERT_NE(pack, nullptr);
    // Finds the lowest LBA and the file with the highest one from the pack itself, so the test
    // does not rely on how the ISO builder places files.
    u32 first = 0xFFFFFFFF, last = 0, last_index = 0;
    for (u32 i = 0; i < psx_resident_file_count(pack); ++i) {
        first = std::min(first, psx_resident_file_lba(pack, i));
        if (psx_resident_file_lba(pack, i) >= last) last = psx_resident_file_lba(pack, i), last_index = i;
    }
    u32 index = 99;
    EXPECT_EQ(psx_resident_find_lba(pack, first - 1, 1, &index), nullptr);
    u32 padded = 0;
    psx_resident_file(pack, last_index, nullptr, &padded);
    // The last file's padded size divided by 2,048 is its number of sectors, so this is the first
    // sector after it.
    EXPECT_EQ(psx_resident_find_lba(pack, last + padded / 2048, 1, &index), nullptr);
    // 0x200000 sectors of 2,048 bytes are exactly 2 to the 32nd bytes. A byte offset held in 32
    // bits would wrap to 0 and look like the start of the file.
    EXPECT_EQ(psx_resident_find_lba(pack, last + 0x200000, 1, &index), nullptr);  // 4 GiB past it

    // FOUR.BIN (4,000 bytes): its last sector is served whole, with the zero tail.
    const u32 four = psx_resident_file_lba(pack, 2);
    const u8 *data = psx_resident_file(pack, 2, nullptr, nullptr);
    // One sector into the file is byte 2,048, and 2,048 padded bytes remain from there. Asking for
    // one more crosses the end and gets nothing, not a shorter piece.
    EXPECT_EQ(psx_resident_find_lba(pack, four + 1, 2048, &index), data + 2048);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(psx_resident_find_lba(pack, four + 1, 2049, &index), nullptr);
    EXPECT_EQ(psx_resident_find_lba(pack, four, 4096, &index), data);
    EXPECT_EQ(psx_resident_find_lba(nullptr, four, 1, &index), nullptr);
    // Both lists have five entries, so 5 is the first number out of range. The output pointers may
    // be null.
    EXPECT_EQ(psx_resident_file(pack, 5, nullptr, nullptr), nullptr);
    EXPECT_EQ(psx_resident_derived(pack, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(ResidentQueries, GuestRangesHashTheBytesInOrder) {
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < 0x300; ++i) ram[0x1000 + i] = static_cast<u8>(i * 5);
    // Builds the expected input by joining the two ranges in order. The second range lies inside
    // the first, so its 16 bytes are hashed twice.
    std::vector<u8> bytes(ram + 0x1000, ram + 0x1000 + 0x300);
    bytes.insert(bytes.end(), ram + 0x1000, ram + 0x1000 + 0x10);
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    const std::string expected = lowercase_hex(digest, sizeof digest);
    // The end address is exclusive: 0x80001300 less 0x80001000 is the 0x300 bytes filled above,
    // which start at 0x1000 in RAM.
    const PSXResidentRange ranges[] = {{0x80001000, 0x80001300}, {0x80001000, 0x80001010}};
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 2, expected.c_str()), 1);
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 1, expected.c_str()), 0);
    // A hash one character too long is refused even though its first 64 characters are right.
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 2, (expected + "0").c_str()), 0);
    // The end lies below the start, which must be refused and not taken for a huge length.
    const PSXResidentRange backwards[] = {{0x80001000, 0x80000FFF}};
    EXPECT_EQ(psx_resident_guest_ranges_match(backwards, 1, expected.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(ranges, 0, expected.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 1, expected.c_str()), 0);
}

TEST(ResidentQueries, TheEventRingKeepsTheNewestReads) {
    std::string json(1 << 20, '\0');
    // Expects a ring that nothing in this process has written to yet, because the total is never
    // reset here.
    ASSERT_EQ(psx_resident_events_json(json.data(), static_cast<u32>(json.size()), 0, ~0ull, 8192), 1);
    EXPECT_STREQ(json.c_str(), "{\"total\":0,\"capacity\":8192,\"entries\":[]}");

    // Writes 8 more events than the ring holds. Even numbers pass a null name, which is reported
    // as "?", and odd ones are marked as served.
    for (u32 i = 0; i < 8200; ++i) psx_resident_record(i % 2 ? "serve" : nullptr, static_cast<s32>(i), i, 2048, i % 2);
    ASSERT_EQ(psx_resident_events_json(json.data(), static_cast<u32>(json.size()), 0, ~0ull, 3), 1);
    std::string text = json.c_str();
    // A limit of three picks the newest events, 8197 to 8199, and lists them with the oldest
    // first. The total still counts the overwritten ones.
    EXPECT_EQ(text.rfind("{\"total\":8200,\"capacity\":8192,\"entries\":[{\"seq\":8197,", 0), 0u) << text;
    EXPECT_NE(text.find("\"op\":\"?\",\"file\":8198,\"lba\":8198,\"bytes\":2048,\"served\":0}"), std::string::npos);
    EXPECT_NE(text.find("{\"seq\":8199,"), std::string::npos);
    EXPECT_NE(text.find("\"op\":\"serve\",\"file\":8199,\"lba\":8199,\"bytes\":2048,\"served\":1}]}"), std::string::npos);

    // A limit above the capacity gives everything that is left: 8,200 less 8,192 means events 0 to
    // 7 are gone and the list starts at 8.
    ASSERT_EQ(psx_resident_events_json(json.data(), static_cast<u32>(json.size()), 0, ~0ull, 100000), 1);
    text = json.c_str();
    EXPECT_EQ(text.rfind("{\"total\":8200,\"capacity\":8192,\"entries\":[{\"seq\":8,", 0), 0u);
    size_t entries = 0;
    for (size_t at = text.find("{\"seq\""); at != std::string::npos; at = text.find("{\"seq\"", at + 1)) ++entries;
    EXPECT_EQ(entries, 8192u);

    ASSERT_EQ(psx_resident_events_json(json.data(), static_cast<u32>(json.size()), 0, ~0ull, 0), 1);
    EXPECT_STREQ(json.c_str(), "{\"total\":8200,\"capacity\":8192,\"entries\":[]}");
    // Frames outside the window select nothing; the buffer must hold the zero too.
    ASSERT_EQ(psx_resident_events_json(json.data(), static_cast<u32>(json.size()), 1, 5, 10), 1);
    EXPECT_STREQ(json.c_str(), "{\"total\":8200,\"capacity\":8192,\"entries\":[]}");
    // The empty report is 43 characters long, so 43 bytes leave no room for the closing zero and
    // 44 are just enough.
    char exact[43];
    EXPECT_EQ(psx_resident_events_json(exact, sizeof exact, 1, 5, 10), 0);
    char room[44];
    EXPECT_EQ(psx_resident_events_json(room, sizeof room, 1, 5, 10), 1);
}

}  // namespace
