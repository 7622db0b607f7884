// Derived discs built by the trusted xdelta3 decoder: the cache under the plan fingerprint,
// its reuse and rebuild, the decoder's choice (a bare name is the file in the current folder)
// and failures, nothing half-written left behind, the stock image file a CUE sheet names
// (found as the drive finds it), and the sheet mounted in the stock sheet's place, which keeps
// the sheet's other files (the title's CD audio track).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <cstdio>
#include <fstream>

#include "cdrom/iso_reader.h"
#include "mods/package/value_rules.h"
#include "platform/env.h"
#include "platform/process.h"
#include "odd_files.h"
#include "planted_files.h"
#include "runtime_fixture.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::kGameId;

namespace {

bool have_xdelta3() { return ::access("/usr/bin/xdelta3", X_OK) == 0; }
#define REQUIRE_XDELTA3() QM_REQUIRE_TOOL(have_xdelta3(), "xdelta3")

void write_script(const fs::path &path, const std::string &body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

int lines_in(const fs::path &path) {
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

qmdisc::Bytes bytes_of(const fs::path &path) {
    const std::string text = modtest::file_text(path);
    return qmdisc::Bytes(text.begin(), text.end());
}

class DerivedDisc : public ::testing::Test {
  protected:
    void SetUp() override {
        target = discs.bin_bytes;
        const u32 exe_lba = qmdisc::build_iso().file("SLXQ_077.31").lba;
        for (int i = 0; i < 64; ++i) target[exe_lba * 2352 + 24 + i] ^= 0x5A;  // one file changed
        qmdisc::write_bytes(dir.path() / "target.bin", target);
        stock_sha = modtest::sha256_hex(discs.bin_bytes);
        target_sha = modtest::sha256_hex(target);
        spy_log = dir.path() / "spy.log";
        write_script(dir.path() / "spy", "echo start >> '" + spy_log.string() + "'\nexec /usr/bin/xdelta3 \"$@\"\n");
        write_script(dir.path() / "fails", "exit 2\n");
    }
    void TearDown() override { platform_env_set("QUILLMERE_XDELTA3", "", 0); }

    // The VCDIFF patch of from into `into`, made with xdelta3.
    std::string make_patch(const fs::path &from, const fs::path &into) {
        const fs::path patch = dir.path() / "disc.vcdiff";
        fs::remove(patch);
        SpawnRequest request;
        request.argv = {"/usr/bin/xdelta3", "-e", "-s", from.string(), into.string(), patch.string()};
        const SpawnResult r = platform_spawn(request);
        EXPECT_EQ(r.exit_code, 0);
        return modtest::file_text(patch);
    }
    // A legacy package of r whose derived disc is made by patch and declared as output_sha.
    void add_package(modtest::ModsRoot &r, const std::string &patch, const std::string &output_sha) {
        r.add("p", "1.0.0",
              "[[derived_disc]]\nkind = \"vcdiff\"\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                  fingerprint_text(patch) + "\"\noutput_size = " + std::to_string(target.size()) +
                  "\noutput_sha256 = \"" + output_sha + "\"\n",
              {}, "[[target]]\ngame_id = \"" + std::string(kGameId) + "\"\ndisc_sha256 = \"" + stock_sha + "\"\n");
        r.add_file("p", "1.0.0", "disc.vcdiff", patch);
        r.state("format_version = 2\n[[package]]\nid = \"p\"\nenabled = true\n");
    }

    bool commit(std::string &out, std::string &error) {
        testing::internal::CaptureStdout();
        const bool ok = mod_runtime_commit(discs.cue, &error, true);
        out = testing::internal::GetCapturedStdout();
        return ok;
    }

    qmtest::TempDir dir;
    modtest::StockDiscs discs{dir.path()};
    modtest::ModsRoot root;
    qmdisc::Bytes target;
    std::string stock_sha, target_sha;
    fs::path spy_log;
};

TEST_F(DerivedDisc, BuiltOnceCachedAndRebuiltWhenTheSizeIsWrong) {
    REQUIRE_XDELTA3();
    add_package(root, make_patch(discs.bin, dir.path() / "target.bin"), target_sha);
    platform_env_set("QUILLMERE_XDELTA3", (dir.path() / "spy").c_str(), 0);
    modtest::init_runtime(root);
    std::string out, error;
    ASSERT_TRUE(commit(out, error)) << error;
    const fs::path cache = root.path() / "cache" / (mod_runtime_fingerprint() + ".bin");
    // The stock disc is a sheet: the run mounts the sheet beside the image that names it.
    EXPECT_EQ(mod_runtime_effective_disc_path(), fs::path(cache).replace_extension(".cue"));
    EXPECT_EQ(out, "quillmere: building derived disc for p...\nquillmere: cached derived disc " + cache.string() + "\n");
    std::string sha;
    ASSERT_TRUE(sha256_file(cache, sha));
    EXPECT_EQ(sha, target_sha);

    ASSERT_TRUE(commit(out, error)) << error;
    EXPECT_EQ(out.find("building derived disc"), std::string::npos) << out;
    EXPECT_EQ(lines_in(spy_log), 1);

    fs::resize_file(cache, 1000);
    ASSERT_TRUE(commit(out, error)) << error;
    EXPECT_NE(out.find("quillmere: building derived disc for p...\n"), std::string::npos);
    EXPECT_EQ(lines_in(spy_log), 2);
    EXPECT_EQ(fs::file_size(cache), target.size());

    // An empty QUILLMERE_XDELTA3 falls back to the system decoder.
    platform_env_set("QUILLMERE_XDELTA3", "", 0);
    fs::remove(cache);
    ASSERT_TRUE(commit(out, error)) << error;
    EXPECT_EQ(lines_in(spy_log), 2);
    EXPECT_TRUE(fs::is_regular_file(cache));
}

// A player whose session has the umask 0: the cache folder and the files made in it (the image
// the decoder wrote, the sheet that names it) are the player's alone. Another user of the
// machine plants the cached image (open to anyone's writes, or theirs): the next commit names it
// in one line and builds it again, and the rebuilt one is the player's. A cache folder an older
// version left open to anyone's writes is the player's again, named in one line, and its image
// mounted; one another user owns is refused in words, with nothing taken from it or built there.
// Before, the cache was 0777 and a planted image of the right size was mounted, and an older
// version's folder was refused at every commit.
TEST_F(DerivedDisc, UnderUmask0TheCacheIsThePlayersAndAPlantedImageIsBuiltAgain) {
    REQUIRE_XDELTA3();
    const qmtest::ScopedUmask umask0(0);
    add_package(root, make_patch(discs.bin, dir.path() / "target.bin"), target_sha);
    platform_env_set("QUILLMERE_XDELTA3", (dir.path() / "spy").c_str(), 0);
    modtest::init_runtime(root);
    std::string out, error;
    ASSERT_TRUE(commit(out, error)) << error;
    const fs::path folder = root.path() / "cache";
    const fs::path cache = folder / (mod_runtime_fingerprint() + ".bin");
    EXPECT_EQ(qmtest::mode_of(folder), 0700u);
    EXPECT_EQ(qmtest::mode_of(cache), 0600u);
    EXPECT_EQ(qmtest::mode_of(fs::path(cache).replace_extension(".cue")), 0600u);

    int builds = 1;
    for (const qmtest::PlantedFile &p : qmtest::kPlantedFiles) {
        SCOPED_TRACE(p.what);
        p.plant(cache);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(commit(out, error)) << error;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "quillmere: derived disc " + cache.string() + " refused: " + p.why + "; it is built again\n");
        EXPECT_NE(out.find("quillmere: building derived disc for p...\n"), std::string::npos) << out;
        EXPECT_EQ(lines_in(spy_log), ++builds);
        struct stat st{};
        ASSERT_EQ(::stat(cache.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }

    for (const qmtest::PlantedFolder &p : qmtest::kPlantedFolders) {
        SCOPED_TRACE(p.what);
        p.plant(folder);
        testing::internal::CaptureStderr();
        const bool committed = commit(out, error);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines_in(spy_log), builds) << "nothing is built there";
        if (!p.why) {
            // An older version's folder: the player's again, and its image mounted.
            EXPECT_TRUE(committed) << error;
            EXPECT_EQ(err, qmtest::tightened_line(folder));
            EXPECT_EQ(qmtest::mode_of(folder), 0700u);
            continue;
        }
        EXPECT_FALSE(committed);
        EXPECT_EQ(error, "derived-disc cache " + folder.string() + " refused: " + p.why);
        qmtest::give_back_folder(folder, 0700);
    }
}

// The stock sheet turns between a file and a FIFO while a cached derived disc's sheet is
// written from it (FlippingPath): every commit answers, whichever it met, in a child with a
// deadline.
TEST_F(DerivedDisc, AStockSheetSwappedForAFifoIsNeverWaitedOn) {
    REQUIRE_XDELTA3();
    add_package(root, make_patch(discs.bin, dir.path() / "target.bin"), target_sha);
    modtest::init_runtime(root);
    std::string out, error;
    ASSERT_TRUE(commit(out, error)) << error;
    const fs::path sheet = discs.cue;
    fs::rename(sheet, dir.path() / "real.cue");
    const qmtest::FlippingPath flipping(sheet, dir.path() / "real.cue");
    const qmtest::ChildResult r = qmtest::run_in_child(
        {},
        [&] {
            int committed = 0;
            for (int i = 0; i < 400; ++i) committed += mod_runtime_commit(sheet, &error, true) ? 1 : 0;
            std::printf("answered every time\n");
            return committed > 0 ? 0 : 2;
        },
        std::chrono::seconds(60));
    EXPECT_NE(r.output.find("answered every time\n"), std::string::npos) << r.output.substr(0, 400);
    EXPECT_EQ(r.exit_code, 0);
}

// A bare decoder name is the program of that name in the current folder, as checked, never
// one found along PATH; and a sheet naming its image in another letter case, which the drive
// plays, gives the decoder that image.
TEST_F(DerivedDisc, TheDecoderAndTheStockImageAreTheFilesTheRunUses) {
    REQUIRE_XDELTA3();
    add_package(root, make_patch(discs.bin, dir.path() / "target.bin"), target_sha);
    modtest::init_runtime(root);
    std::string out, error;
    {
        qmtest::TempDir here(true);
        fs::copy_file(dir.path() / "spy", here.path() / "xdelta3");
        platform_env_set("QUILLMERE_XDELTA3", "xdelta3", 0);
        ASSERT_TRUE(commit(out, error)) << error;
        EXPECT_EQ(lines_in(spy_log), 1) << "the decoder in the current folder ran";
    }
    fs::remove_all(root.path() / "cache");

    const fs::path sheet = dir.path() / "upper.cue";
    qmdisc::write_text(sheet, qmdisc::cue_text({{"DISC.BIN", "BINARY", {qmdisc::CueTrack{}}}}));
    platform_env_set("QUILLMERE_XDELTA3", (dir.path() / "spy").c_str(), 0);
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit(sheet, &error, true);
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << error;
    EXPECT_NE(out.find("quillmere: building derived disc for p...\n"), std::string::npos) << out;
    EXPECT_EQ(lines_in(spy_log), 2);
    std::string sha;
    ASSERT_TRUE(sha256_file(root.path() / "cache" / (mod_runtime_fingerprint() + ".bin"), sha));
    EXPECT_EQ(sha, target_sha);
}

// The title's sheet names two files: the data track, which the patch is made of, and the CD
// audio track. The disc mounted is the patched data track beside the stock audio track, laid
// out as the stock sheet lays out the stock disc; a second run writes the same sheet again.
TEST_F(DerivedDisc, TheTitlesTwoFileSheetKeepsItsAudioTrack) {
    REQUIRE_XDELTA3();
    const fs::path title = QM_TITLE_DIR;
    const fs::path stock = dir.path() / "title disc";  // a blank in the stock folder's name
    fs::create_directories(stock);
    for (const char *name : {"emberwatch.cue", "emberwatch.bin", "emberwatch_02.bin"})
        fs::copy_file(title / name, stock / name);
    const qmdisc::Bytes stock_bin = bytes_of(stock / "emberwatch.bin");
    constexpr u32 kChanged = 40;  // a sector of the data track the patch changes
    ASSERT_GT(stock_bin.size(), (kChanged + 1) * 2352u);
    target = stock_bin;
    for (int i = 0; i < 64; ++i) target[kChanged * 2352 + 24 + i] ^= 0x5A;
    qmdisc::write_bytes(dir.path() / "title_target.bin", target);
    stock_sha = modtest::sha256_hex(stock_bin);
    add_package(root, make_patch(stock / "emberwatch.bin", dir.path() / "title_target.bin"),
                modtest::sha256_hex(target));
    modtest::init_runtime(root);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::string error;
        testing::internal::CaptureStdout();
        const bool ok = mod_runtime_commit(stock / "emberwatch.cue", &error, true);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << error;
        const fs::path mounted = mod_runtime_effective_disc_path();
        PS1::ISOReader want, got;
        ASSERT_TRUE(want.Open((stock / "emberwatch.cue").string()));
        ASSERT_TRUE(got.Open(mounted.string())) << mounted;
        ASSERT_EQ(want.TrackCount(), 2);
        ASSERT_EQ(got.TrackCount(), 2) << mounted;
        EXPECT_FALSE(got.TrackIsAudio(1));
        EXPECT_TRUE(got.TrackIsAudio(2));
        EXPECT_EQ(got.TrackPregapLBA(2), want.TrackPregapLBA(2));
        EXPECT_EQ(got.TrackStartLBA(2), want.TrackStartLBA(2));
        ASSERT_EQ(got.GetSectorCount(), want.GetSectorCount());
        u8 a[2352], b[2352];
        u32 differing = 0;
        for (u32 lba = want.TrackPregapLBA(2); lba < want.GetSectorCount(); ++lba) {
            ASSERT_TRUE(want.ReadRawSector(lba, a));
            ASSERT_TRUE(got.ReadRawSector(lba, b)) << lba;
            differing += std::memcmp(a, b, sizeof a) != 0;
        }
        EXPECT_EQ(differing, 0u);
        // The data track is the patched one.
        ASSERT_TRUE(want.ReadRawSector(kChanged, a));
        ASSERT_EQ(std::memcmp(a, &stock_bin[kChanged * 2352], sizeof a), 0);
        ASSERT_TRUE(got.ReadRawSector(kChanged, b));
        EXPECT_EQ(std::memcmp(b, &target[kChanged * 2352], sizeof b), 0);
    }

    // A sheet cannot name a file whose path holds a double quote: the installation says so.
    const fs::path quoted = dir.path() / "title \"disc\"";
    fs::rename(stock, quoted);
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mod_runtime_commit(quoted / "emberwatch.cue", &error, true));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "cannot publish derived-disc cache: a CUE sheet cannot name " +
                         (quoted / "emberwatch_02.bin").string());
}

TEST_F(DerivedDisc, FailuresLeaveNoFileAndThePreviousPlan) {
    REQUIRE_XDELTA3();
    // A patch made against another stock image (its output differs from the declared one); a
    // decoder exiting 2; a missing decoder.
    qmdisc::Bytes other = discs.bin_bytes, other_target;
    for (size_t i = 0; i < other.size(); i += 4096) other[i] ^= 0xFF;
    other_target = other;
    for (size_t i = 0; i < 64; ++i) other_target[20 * 2352 + 24 + i] ^= 0x5A;
    qmdisc::write_bytes(dir.path() / "other.bin", other);
    qmdisc::write_bytes(dir.path() / "other_target.bin", other_target);
    add_package(root, make_patch(dir.path() / "other.bin", dir.path() / "other_target.bin"),
                modtest::sha256_hex(other_target));
    modtest::init_runtime(root);
    ModResolution prior;
    prior.ok = true;
    prior.fingerprint = "prior";
    ASSERT_TRUE(install_plan(prior, false, false));
    const fs::path cache_dir = root.path() / "cache";
    auto cache_is_empty = [](const fs::path &folder) {
        return !fs::exists(folder) || fs::directory_iterator(folder) == fs::directory_iterator();
    };

    struct Case {
        std::string name;
        std::string decoder;
        std::string error;
        bool status_lost = false;  // children are reaped by the system, so no exit status is read
    };
    write_script(dir.path() / "succeeds", "exit 0\n");
    const std::vector<Case> cases = {
        {"another stock", "", "p: derived disc checksum failed"},
        {"exit 2", (dir.path() / "fails").string(), "trusted xdelta3 decoder failed with exit code 2"},
        {"missing", (dir.path() / "none").string(),
         "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir.path() / "none").string()},
        {"status unreadable", (dir.path() / "succeeds").string(), "trusted xdelta3 decoder failed with exit code 1",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform_env_set("QUILLMERE_XDELTA3", c.decoder.c_str(), 0);
        std::string out, error;
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        if (c.status_lost) sigaction(SIGCHLD, &ignore, &before);
        EXPECT_FALSE(commit(out, error));
        if (c.status_lost) sigaction(SIGCHLD, &before, nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(mod_runtime_fingerprint(), "prior");
        EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
        EXPECT_TRUE(cache_is_empty(cache_dir));
    }

    // A truncated delta whose manifest declares the truncated file's SHA-256.
    modtest::ModsRoot truncated;
    std::string patch = make_patch(discs.bin, dir.path() / "target.bin");
    patch.resize(patch.size() / 2);
    add_package(truncated, patch, target_sha);
    platform_env_set("QUILLMERE_XDELTA3", "", 0);
    modtest::init_runtime(truncated);
    std::string out, error;
    EXPECT_FALSE(commit(out, error));
    EXPECT_EQ(error.rfind("trusted xdelta3 decoder failed with exit code ", 0), 0u) << error;
    EXPECT_TRUE(cache_is_empty(truncated.path() / "cache"));
}

// Run from a terminal, a decoder that opens the terminal itself is stopped by it, from the
// background group it runs in. Nothing would ever continue it: the build fails, the log says
// why, and nothing is left behind.
TEST_F(DerivedDisc, ADecoderStoppedOnTheTerminalFailsTheBuild) {
    write_script(dir.path() / "stops", "read line < /dev/tty\n");
    add_package(root, "a patch the decoder never gets to", target_sha);
    modtest::init_runtime(root);
    platform_env_set("QUILLMERE_XDELTA3", (dir.path() / "stops").c_str(), 0);
    const qmtest::ChildResult r = qmtest::run_in_child({}, [this] {
        if (qmtest::take_new_terminal() < 0) return 90;
        std::string error;
        const bool ok = mod_runtime_commit(discs.cue, &error, true);
        std::printf("error [%s]\n", error.c_str());
        return ok ? 91 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("quillmere: trusted xdelta3 decoder stopped on the terminal (SIGTTIN) and was ended\n"
                            "error [trusted xdelta3 decoder failed with exit code 137]\n"),
              std::string::npos)
        << r.output;
    const fs::path cache_dir = root.path() / "cache";
    EXPECT_TRUE(!fs::exists(cache_dir) || fs::directory_iterator(cache_dir) == fs::directory_iterator());
}

TEST(RawImagePath, CueSheetFileLines) {
    qmtest::TempDir dir;
    modtest::ModsRoot root;
    modtest::init_runtime(root);
    const fs::path sheet = dir.path() / "disc.cue";
    struct Case {
        std::string text;
        fs::path expected;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"FILE \"my disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n", dir.path() / "my disc.bin"},
        {"  FILE disc.bin BINARY\n", dir.path() / "disc.bin"},
        {"file sub/../d.bin binary\r\n", dir.path() / "d.bin"},
        {"FILE \"open.bin BINARY\nFILE second.bin BINARY\n", dir.path() / "second.bin"},
        {"TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n", {}},
        // The drive takes the file whose name differs only in letter case.
        {"FILE \"mixed.BIN\" BINARY\n", dir.path() / "Mixed.bin"},
    };
    qmdisc::write_text(dir.path() / "Mixed.bin", "image");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        qmdisc::write_text(sheet, c.text);
        runtime::state().disc_path = sheet;
        EXPECT_EQ(runtime::raw_image_path(), c.expected);
        if (c.expected.empty()) {
            EXPECT_EQ(runtime::state().last_error, "disc CUE has no source file: " + sheet.string());
        }
    }
    runtime::state().disc_path = dir.path() / "plain.iso";
    EXPECT_EQ(runtime::raw_image_path(), dir.path() / "plain.iso");
}

}  // namespace
