// The disc layer: data extents and CD audio tracks appended during plugin activation, sector
// patching of raw and cooked reads (writes and overlays, both passes' guards checked first,
// writes across a sector boundary), the rejection that turns patching off, and files read by
// ISO-9660 path from the effective disc.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "alloc_failure.h"
#include "cdrom/iso_interface.h"
#include "mods/mod_disc_plugin.h"
#include "mods/mod_runtime_disc.h"
#include "runtime_fixture.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using Write = ModResolution::Write;

namespace {

// Owns the reader for one scope. A failed open is not reported here, so a test that depends on the
// open checks h itself. Don't copy a handle: both copies would close the same reader.
struct IsoHandle {
    explicit IsoHandle(const fs::path &path) : h(iso_open(path.c_str())) {}
    ~IsoHandle() { iso_close(h); }
    PS1::ISOReader *h;
};

// The address is a byte offset within the target's own view of the disc: 2352 bytes a sector for
// disc_raw, 2048 for disc_user. Offset 4 of LBA 20 in the user view is 20 * 2048 + 4 = 40964.
Write whole(ModPatchTarget target, u64 address, std::vector<u8> expected, std::vector<u8> replacement) {
    Write w;
    w.target = target;
    w.address = address;
    w.expected = std::move(expected);
    w.replacement = std::move(replacement);
    return w;
}

// Unlike a write, an overlay carries no expected bytes, so it has no guard that could reject it.
ModResolution::Overlay overlay(ModPatchTarget target, u64 offset, std::vector<u8> payload) {
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload = std::move(payload);
    return o;
}

// A plan of one plugin p/f with resources of the given sizes (ids r0, r1, ...), bytes
// laid out as 2336-byte extent sectors (subheader twice) unless raw.
ModResolution plugin_plan(const std::vector<size_t> &sizes) {
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = "fp";
    plan.plugins.push_back({"test.plugin", "p", "f"});
    for (size_t i = 0; i < sizes.size(); ++i) {
        auto bytes = std::make_shared<std::vector<u8>>(sizes[i], 0);
        // Stops before a partial sector at the end. The first byte after the two subheaders is set
        // to the sector's index (modulo 256), so a test can tell from user[0] which sector it was
        // given.
        for (size_t at = 0; at + 2336 <= bytes->size(); at += 2336) {
            // A CD-XA subheader: file 1, channel 2, submode 0x08 (data, with the Form 2 bit 0x20
            // clear), coding 0. The format stores it twice, and the copies have to agree.
            const u8 sub[4] = {1, 2, 0x08, 0};
            std::memcpy(bytes->data() + at, sub, 4);
            std::memcpy(bytes->data() + at + 4, sub, 4);
            (*bytes)[at + 8] = static_cast<u8>(at / 2336);
        }
        plan.resources.push_back({"p", "f", "r" + std::to_string(i), "/x", "file", std::string(64, 'a'), bytes});
    }
    return plan;
}

class DiscLayer : public ::testing::Test {
  protected:
    // Installs plan over the disc at path and opens the activation window for its first plugin.
    void activate(const ModResolution &plan, const fs::path &disc) {
        // Order matters: the runtime is set up first, the disc path is in place before the plan is
        // installed, and the window opens last. A failed ASSERT here leaves only this helper, and
        // the test body goes on.
        modtest::init_runtime(root);
        runtime::state().disc_path = disc;
        std::string error;
        ASSERT_TRUE(install_plan(plan, false, false, &error)) << error;
        runtime::state().activating = true;
        // Points into the installed plan, not the argument, which several tests pass as a
        // temporary.
        runtime::state().current_plugin = runtime::state().plan.plugins.empty() ? nullptr : &runtime::state().plan.plugins[0];
    }
    // A cooked image of n sectors: the small volume, then sparse zero sectors.
    fs::path sparse_iso(u32 n) {
        const fs::path path = dir.path() / ("big" + std::to_string(n) + ".iso");
        qmdisc::write_bytes(path, qmdisc::build_iso().bytes);
        // Growing the file adds zeros without writing them out; 200000 sectors would be
        // 409,600,000 bytes. The volume descriptor still describes the small volume, so tests can
        // tell the image's length from the volume's size. An n below the built volume's sector
        // count would cut it short.
        fs::resize_file(path, static_cast<u64>(n) * 2048);
        return path;
    }
    // Declared first because discs is built from its path; members are constructed in this order
    // and destroyed in reverse, so the directory outlives the others.
    qmtest::TempDir dir;
    modtest::StockDiscs discs{dir.path()};
    modtest::ModsRoot root;
};

class DiscPatching : public DiscLayer {
  protected:
    // Rewrites the image behind discs.cue before a test opens it, and keeps the same bytes in
    // stock. Guards and comparisons are taken from stock, so they have to match what is on disk.
    void SetUp() override {
        // LBA 30 becomes a Mode 2 Form 2 sector.
        qmdisc::Bytes bin = discs.bin_bytes;
        std::vector<u8> data(2324, 0);
        qmdisc::frame_mode2_form2(30, {}, data.data(), bin.data() + 30 * 2352);
        qmdisc::write_bytes(discs.bin, bin);
        stock = bin;
    }
    const u8 *raw_at(u32 lba) const { return stock.data() + static_cast<size_t>(lba) * 2352; }
    // User data starts at byte 24 of a Mode 2 sector: 12 sync, 4 header and 8 subheader bytes. For
    // Form 1, keep offset + n within 2048, or the result runs into the error-correction bytes.
    std::vector<u8> user_bytes(u32 lba, u32 offset, u32 n) const {
        return {raw_at(lba) + 24 + offset, raw_at(lba) + 24 + offset + n};
    }
    qmdisc::Bytes stock;
};

// Patching works on a fixed sector-sized copy: a patched read allocates nothing, so it cannot
// fail for want of memory inside the drive's read (the mod interface never raises). First in
// this file, so that it sees the process's first patched read.
TEST_F(DiscPatching, PatchedReadsAllocateNothing) {
    ModResolution plan = plugin_plan({});
    const u32 form1 = 20;
    // Raw offset 18 is the submode byte in the subheader, outside the user data, so only a raw
    // read can show it. The new value 0x77 has the Form 2 bit 0x20 set, yet the user write below
    // is still expected to land in the same raw read.
    plan.writes = {whole(ModPatchTarget::disc_raw, form1 * 2352 + 18, {raw_at(form1)[18]}, {0x77}),
                   whole(ModPatchTarget::disc_user, form1 * 2048 + 4, user_bytes(form1, 4, 1), {0xAA})};
    activate(plan, discs.cue);
    mod_runtime_enable_disc_patches();
    // Opened before the allocation check starts, so the reader's own setup is not counted.
    IsoHandle iso(discs.cue);
    u8 raw[2352], user[2048];
    int raw_read = 0, user_read = 0;
    qmtest::alloc_fail_in_turn(
        [&] {
            raw_read = iso_read_raw_sector(iso.h, form1, raw, sizeof raw);
            user_read = iso_read_sector(iso.h, form1, user, sizeof user);
        },
        [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            // False here means that no allocation was there to be refused.
            EXPECT_FALSE(failed);
        });
    // These checks give the test its meaning: a read that skipped patching would also allocate
    // nothing.
    ASSERT_EQ(raw_read, 1);
    ASSERT_EQ(user_read, 1);
    EXPECT_EQ(raw[18], 0x77);
    EXPECT_EQ(raw[24 + 4], 0xAA);
    EXPECT_EQ(user[4], 0xAA);
}

TEST_F(DiscLayer, ExtentsAfterTheLastSector) {
    const fs::path big = sparse_iso(200000);
    activate(plugin_plan({100 * 2336}), big);
    // Nonzero beforehand, so that the value seen later must have come from the call.
    u32 lba = 7;
    ASSERT_EQ(psx_mod_append_disc_extent("r0", 0, 100, &lba), 1);
    EXPECT_EQ(lba, 200000u);
    IsoHandle iso(big);
    // Taken before enabling; the extent later shows up as one more track.
    const int stock_tracks = iso_track_count(iso.h);
    // Not enabled yet: the stock disc.
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
    EXPECT_EQ(iso_sector_count(iso.h), 200000u);
    u8 raw[2352];
    EXPECT_EQ(iso_read_raw_sector(iso.h, 200000, raw, sizeof raw), 0);

    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_disc_extent_start(), 200000u);
    EXPECT_EQ(iso_sector_count(iso.h), 200100u);
    EXPECT_EQ(iso_track_count(iso.h), stock_tracks + 1);
    ASSERT_EQ(iso_read_raw_sector(iso.h, 200000, raw, sizeof raw), 1);
    // The header is BCD minute, second and frame, counted from 150 sectors before LBA 0. 200000 +
    // 150 = 200150 frames is 44 * 4500 + 28 * 75 + 50, hence 44:28:50. The resource's 2336-byte
    // sectors hold no header, so the disc layer has to supply it.
    EXPECT_EQ(raw[12], 0x44);
    EXPECT_EQ(raw[13], 0x28);
    EXPECT_EQ(raw[14], 0x50);
    EXPECT_EQ(raw[15], 2);
    u8 user[2048];
    ASSERT_EQ(iso_read_sector(iso.h, 200001, user, sizeof user), 1);
    EXPECT_EQ(user[0], 1);  // the data of the resource's second sector

    // Refusals: outside activation, a broken subheader, no such resource.
    runtime::state().activating = false;
    EXPECT_EQ(psx_mod_append_disc_extent("r0", 0, 1, &lba), 0);
    // A refusal also clears the output, so an earlier LBA can't be mistaken for a new one.
    EXPECT_EQ(lba, 0u);
    runtime::state().activating = true;
    // One byte in, the first subheader copy reads 2, 8, 0, 1 and the second 2, 8, 0, 0, as the
    // last byte is now sector 0's index. The copies differ, so the extent is refused.
    EXPECT_EQ(psx_mod_append_disc_extent("r0", 1, 1, &lba), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("none", 0, 1, &lba), 0);
    // One sector more than the resource holds.
    EXPECT_EQ(psx_mod_append_disc_extent("r0", 0, 101, &lba), 0);
}

TEST_F(DiscLayer, ExtentLimitAndTrackCount) {
    const fs::path near_end = sparse_iso(449850 - 100);
    // The resource has 101 sectors, so the first refusal below comes from the disc's limit and not
    // from the resource's size. 449750 + 100 = 449850 just fits; with the 150-sector lead that is
    // 450000 frames, or 100 minutes, the end of two-digit minutes.
    activate(plugin_plan({101 * 2336}), near_end);
    u32 lba = 0;
    EXPECT_EQ(psx_mod_append_disc_extent("r0", 0, 101, &lba), 0);
    EXPECT_EQ(psx_mod_append_disc_extent("r0", 0, 100, &lba), 1);
    EXPECT_EQ(lba, 449750u);

    // A stock disc of 99 tracks takes no extent.
    std::vector<qmdisc::CueTrack> tracks = {{1, "MODE2/2352", {}, 0}};
    // Audio tracks 2 to 99 start at sectors 102 to 199, one sector apart, all inside the
    // 210-sector image made below.
    for (int t = 2; t <= 99; ++t) tracks.push_back({t, "AUDIO", {}, static_cast<u32>(100 + t)});
    qmdisc::Bytes bin = discs.bin_bytes;
    bin.resize(210 * 2352);
    qmdisc::write_bytes(dir.path() / "many.bin", bin);
    qmdisc::write_text(dir.path() / "many.cue", qmdisc::cue_text({{"many.bin", "BINARY", tracks}}));
    IsoHandle many(dir.path() / "many.cue");
    ASSERT_NE(many.h, nullptr);
    ASSERT_EQ(iso_track_count(many.h), 99);
    activate(plugin_plan({2336}), dir.path() / "many.cue");
    EXPECT_EQ(psx_mod_append_disc_extent("r0", 0, 1, &lba), 0);
}

TEST_F(DiscLayer, AudioTracks) {
    activate(plugin_plan({1000 * 2352, 10 * 2352}), discs.cue);
    PSXModCddaTrack one = {"r0", 0, 1000, 0};
    // Filled with nonzero values, so that every result checked has to be written by the call.
    u32 lbas[3] = {9, 9, 9}, counts[3] = {9, 9, 9};
    ASSERT_EQ(psx_mod_append_cdda_tracks(&one, 1, lbas, counts), 1);
    EXPECT_EQ(lbas[0], 150u);
    EXPECT_EQ(counts[0], 1000u);
    mod_runtime_enable_disc_patches();
    // The count includes track 1, which lies ahead of the appended track. Asking for the start of
    // track 0 gives the end of the disc: 150 + 1000 = 1150.
    EXPECT_EQ(mod_runtime_cdda_track_count(), 2);
    EXPECT_EQ(mod_runtime_cdda_track_start(0), 1150u);
    EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
    EXPECT_EQ(mod_runtime_cdda_track_start(2), 150u);
    u8 pcm[2352];
    u32 stock = 0;
    // Sector 1149 is the last of the track and 1150 the first past it. A result of 1 means the
    // samples came from a resource, 0 that there is no such sector.
    EXPECT_EQ(mod_runtime_read_cdda_sector(1149, pcm, sizeof pcm, &stock), 1);
    EXPECT_EQ(mod_runtime_read_cdda_sector(1150, pcm, sizeof pcm, &stock), 0);

    // All or nothing: the second of three names a missing resource.
    const PSXModCddaTrack three[3] = {{"r1", 0, 5, 0}, {"missing", 0, 5, 0}, {"r1", 0, 5, 0}};
    std::fill(lbas, lbas + 3, 9u);
    std::fill(counts, counts + 3, 9u);
    EXPECT_EQ(psx_mod_append_cdda_tracks(three, 3, lbas, counts), 0);
    // Both outputs are cleared for all three entries, including the valid ones around the missing
    // resource.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lbas[i] + counts[i], 0u);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 2);

    // A mirror of stock audio track 2 of the three-track disc: read from the stock image.
    fs::create_directories(dir.path() / "three");
    const qmdisc::ThreeTrackDisc three_track =
        qmdisc::write_three_track_disc(dir.path() / "three", qmdisc::ThreeTrackForm::SingleBin);
    activate(plugin_plan({}), three_track.cue);
    IsoHandle iso(three_track.cue);
    // The mirror runs from the track's own start to where track 3's pregap begins, so that pregap
    // is not part of it.
    const u32 start = iso_track_start_lba(iso.h, 2), end = iso_track_pregap_lba(iso.h, 3);
    const PSXModCddaTrack mirror = {nullptr, 0, 0, 2};
    ASSERT_EQ(psx_mod_append_cdda_tracks(&mirror, 1, lbas, counts), 1);
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(lbas[0], 150u);
    EXPECT_EQ(counts[0], end - start);
    // A result of 2 sends the caller to the stock image, at the LBA in stock. Sector 151 is the
    // second of the mirror, hence start + 1.
    EXPECT_EQ(mod_runtime_read_cdda_sector(151, pcm, sizeof pcm, &stock), 2);
    EXPECT_EQ(stock, start + 1);
    const PSXModCddaTrack data_track = {nullptr, 0, 0, 1};
    EXPECT_EQ(psx_mod_append_cdda_tracks(&data_track, 1, lbas, counts), 0);
}

TEST_F(DiscPatching, RawAndCookedReadsGetTheirViews) {
    ModResolution plan = plugin_plan({});
    const u32 form1 = 20, form2 = 30;
    plan.writes = {
        whole(ModPatchTarget::disc_raw, form1 * 2352 + 18, {raw_at(form1)[18]}, {0x77}),
        whole(ModPatchTarget::disc_user, form1 * 2048 + 4, user_bytes(form1, 4, 2), {0xAA, 0xBB}),
        whole(ModPatchTarget::disc_user, form2 * 2048 + 4, {raw_at(form2)[28]}, {0xCC}),
        // Across LBAs 0/1 (the reader refuses such patches, a plan may still hold one).
        whole(ModPatchTarget::disc_user, 2046, [&] {
            // The guard joins the last two user bytes of LBA 0 to the first two of LBA 1. They are
            // neighbours only in the user view; in the raw image 304 bytes lie between them.
            std::vector<u8> g = user_bytes(0, 2046, 2);
            const std::vector<u8> h = user_bytes(1, 0, 2);
            g.insert(g.end(), h.begin(), h.end());
            return g;
        }(), {1, 2, 3, 4}),
    };
    // Hits the second byte of the two-byte write at offset 4, so the result shows which of the two
    // is applied last.
    plan.overlays = {overlay(ModPatchTarget::disc_user, form1 * 2048 + 5, {0xEE})};
    activate(plan, discs.cue);
    IsoHandle iso(discs.cue);
    u8 raw[2352], user[2048];

    ASSERT_EQ(iso_read_raw_sector(iso.h, form1, raw, sizeof raw), 1);
    EXPECT_EQ(std::memcmp(raw, raw_at(form1), sizeof raw), 0);  // not enabled yet
    mod_runtime_enable_disc_patches();
    ASSERT_EQ(iso_read_raw_sector(iso.h, form1, raw, sizeof raw), 1);
    EXPECT_EQ(raw[18], 0x77);
    EXPECT_EQ(raw[24 + 4], 0xAA);
    EXPECT_EQ(raw[24 + 5], 0xEE);  // the overlay wins over the write
    ASSERT_EQ(iso_read_sector(iso.h, form1, user, sizeof user), 1);
    EXPECT_EQ(user[4], 0xAA);
    EXPECT_EQ(user[5], 0xEE);

    ASSERT_EQ(iso_read_raw_sector(iso.h, form2, raw, sizeof raw), 1);
    EXPECT_EQ(std::memcmp(raw, raw_at(form2), sizeof raw), 0);  // no user pass for Form 2
    ASSERT_EQ(iso_read_sector(iso.h, form2, user, sizeof user), 1);
    // The same write that the raw read left out does reach the cooked read of this sector.
    EXPECT_EQ(user[4], 0xCC);

    ASSERT_EQ(iso_read_sector(iso.h, 0, user, sizeof user), 1);
    EXPECT_EQ(user[2046], 1);
    EXPECT_EQ(user[2047], 2);
    // The crossing write is split by sector: LBA 0 got 1 and 2 at its end, and this read gets 3
    // and 4 at the start of its user data.
    ASSERT_EQ(iso_read_raw_sector(iso.h, 1, raw, sizeof raw), 1);
    EXPECT_EQ(raw[24], 3);
    EXPECT_EQ(raw[25], 4);
    EXPECT_FALSE(runtime::state().disc_patches_failed);
}

TEST_F(DiscPatching, AFailedGuardLeavesTheSectorAsReadAndTurnsPatchingOff) {
    ModResolution plan = plugin_plan({});
    const u32 lba = 12;
    plan.writes = {
        whole(ModPatchTarget::disc_raw, lba * 2352 + 18, {raw_at(lba)[18]}, {0x77}),  // passes
        whole(ModPatchTarget::disc_user, lba * 2048 + 100, {static_cast<u8>(raw_at(lba)[124] ^ 1)}, {0}),
    };
    activate(plan, discs.cue);
    mod_runtime_enable_disc_patches();
    IsoHandle iso(discs.cue);
    u8 raw[2352];
    testing::internal::CaptureStderr();
    // The read itself still succeeds; a failed guard costs the patches, not the sector.
    ASSERT_EQ(iso_read_raw_sector(iso.h, lba, raw, sizeof raw), 1);
    EXPECT_EQ(std::memcmp(raw, raw_at(lba), sizeof raw), 0);  // the raw pass's write is not kept
    ASSERT_EQ(iso_read_raw_sector(iso.h, lba, raw, sizeof raw), 1);
    EXPECT_EQ(std::memcmp(raw, raw_at(lba), sizeof raw), 0);
    // The offset is within the user data: 100 here is raw byte 124. Two reads were made, so the
    // single message also shows that the second did not check the plan again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere: disc mod plan fp rejected at LBA 12+100 (expected-byte guard failed; disc overlay disabled)\n");

    std::vector<u8> bytes;
    std::string error;
    u32 first = 0, size = 0;
    // After a rejection, lookups by path fail rather than answer from the unpatched disc. Sector
    // 16 holds the ISO 9660 volume descriptor, the first sector such a lookup needs, and the plan
    // has no write there.
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, bytes, &first, &size, &error));
    EXPECT_EQ(error, "SYSTEM.CNF: unreadable sector 16");
}

TEST_F(DiscLayer, FilesByPathOnTheEffectiveDisc) {
    qmdisc::IsoOptions options;
    options.nested_sub = true;
    const qmdisc::IsoImage nested = qmdisc::build_iso(options);
    // 4097 bytes is two full sectors and one byte, so BIG.BIN needs a third sector for its last
    // byte.
    const qmdisc::IsoImage sized = qmdisc::build_iso_files("SIZES", {{"ONE.BIN", {7}}, {"BIG.BIN", qmdisc::pattern_bytes(4097)}});
    qmdisc::write_bytes(dir.path() / "nested.iso", nested.bytes);
    qmdisc::write_bytes(dir.path() / "nested.bin", qmdisc::frame_iso_form1(nested));
    qmdisc::write_bytes(dir.path() / "sized.iso", sized.bytes);
    const qmdisc::IsoFile &file = nested.file("DATA/SUB/FILE.BIN");

    for (const char *image : {"nested.iso", "nested.bin"}) {
        SCOPED_TRACE(image);
        activate(plugin_plan({}), dir.path() / image);
        // Three spellings of one path: backslashes with a leading one and a version suffix, lower
        // case, and a doubled separator.
        for (const char *path : {"\\DATA\\SUB\\FILE.BIN;1", "data/sub/file.bin", "DATA//SUB/FILE.BIN"}) {
            std::vector<u8> bytes;
            u32 lba = 0, size = 0;
            std::string error;
            ASSERT_TRUE(mod_runtime_read_disc_file_sectors(path, 0, bytes, &lba, &size, &error)) << error;
            EXPECT_EQ(lba, file.lba);
            EXPECT_EQ(size, file.size);
            // Compares file.size bytes only, since the buffer holds whole sectors and may run past
            // the end of the file.
            EXPECT_EQ(std::memcmp(bytes.data(), nested.bytes.data() + file.lba * 2048, file.size), 0);
            u32 elba = 0, esize = 0;
            EXPECT_EQ(psx_mod_disc_file_extent(path, &elba, &esize), 1);
            EXPECT_EQ(elba, file.lba);
            u64 n = 0;
            // A null buffer of capacity 0 asks for the size alone.
            EXPECT_EQ(psx_mod_read_disc_file(path, nullptr, 0, &n), 1);
            EXPECT_EQ(n, file.size);
        }
        std::vector<u8> bytes;
        u32 lba = 0, size = 0;
        std::string error;
        // A directory at the path counts as not found.
        EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DATA/SUB", 0, bytes, &lba, &size, &error));
        EXPECT_EQ(error, "DATA/SUB: not found on the disc");
        u64 n = 0;
        EXPECT_EQ(psx_mod_read_disc_file("DATA/SUB", nullptr, 0, &n), 0);
        EXPECT_EQ(psx_mod_disc_file_extent("DATA/SUB", &lba, &size), 0);
    }

    activate(plugin_plan({}), dir.path() / "sized.iso");
    std::vector<u8> bytes;
    u32 lba = 0, size = 0;
    std::string error;
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("ONE.BIN", 0, bytes, &lba, &size, &error)) << error;
    // The bytes come back in whole sectors, while size gives the file's true length.
    EXPECT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(size, 1u);
    // The second argument caps the file size, and 4097 is one over. The other calls pass 0, which
    // sets no such cap.
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("BIG.BIN", 4096, bytes, &lba, &size, &error));
    EXPECT_EQ(error, "BIG.BIN: unsupported size 4097");
    EXPECT_TRUE(bytes.empty());
    u8 buf[4097];
    u64 n = 0;
    ASSERT_EQ(psx_mod_read_disc_file("BIG.BIN", buf, sizeof buf, &n), 1);
    EXPECT_EQ(n, 4097u);
    EXPECT_EQ(buf[4096], qmdisc::pattern_byte(4096));
    // A buffer one byte too small is refused, not filled in part.
    EXPECT_EQ(psx_mod_read_disc_file("BIG.BIN", buf, 4096, &n), 0);
}

// Reading a file by path when memory runs out: every failure answers false, with the path and
// its message or, where the message itself cannot be made, an empty one; nothing is thrown.
TEST_F(DiscLayer, FileReadsThatRunOutOfMemoryFailWithoutThrowing) {
    const qmdisc::IsoImage sized = qmdisc::build_iso_files("SIZES", {{"ONE.BIN", {7}}});
    qmdisc::write_bytes(dir.path() / "sized.iso", sized.bytes);
    activate(plugin_plan({}), dir.path() / "sized.iso");
    for (const char *path : {"ONE.BIN", "NONE.BIN"}) {
        SCOPED_TRACE(path);
        const bool present = std::strcmp(path, "ONE.BIN") == 0;
        std::vector<u8> bytes;
        std::string error;
        bool read = false;
        qmtest::alloc_fail_in_turn(
            [&] {
                // Reset on every round, because the body runs repeatedly. A successful read leaves
                // the text alone, so "stale" must still be there afterwards.
                error = "stale";
                read = mod_runtime_read_disc_file_sectors(path, 0, bytes, nullptr, nullptr, &error);
            },
            [&](bool failed, bool threw) {
                EXPECT_FALSE(threw);
                if (threw) return;
                if (!failed) {
                    EXPECT_EQ(read, present);
                    EXPECT_EQ(error, present ? "stale" : "NONE.BIN: not found on the disc");
                    return;
                }
                if (read) return;  // the failed allocation was not on the way to the answer
                // The vector is shared by the rounds and may hold an earlier round's sector, so a
                // failing call has to empty it.
                EXPECT_TRUE(bytes.empty());
                EXPECT_TRUE(error.empty() || error.rfind(std::string(path) + ": ", 0) == 0) << error;
            });
    }
}

}  // namespace
