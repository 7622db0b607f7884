// Committing and installing plans: the disc hashed once per path, plan errors, implicit
// features, state.toml, failures that leave the installed plan in force, netplay checks, the
// stock ranges overlays replace, the sector indexes and the session fingerprints.
#include <gtest/gtest.h>

#include <fstream>

#include "config/launch_timing.h"
#include "disc/chdman.h"
#include "mods/mod_counters.h"
#include "mods/package/value_rules.h"
#include "catalog_fixture.h"
#include "odd_files.h"
#include "runtime_fixture.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::kGameId;

namespace {

u64 counter(const char *name) { return modtest::mod_counter(name); }

std::string overlay(const std::string &target, u64 offset, const std::string &file, const std::string &payload,
                    const std::string &expected_sha256) {
    std::string text = "[[overlay]]\nfeature = \"f\"\ntarget = \"" + target + "\"\noffset = " + std::to_string(offset) +
                       "\nfile = \"" + file + "\"\nsha256 = \"" + fingerprint_text(payload) + "\"\n";
    if (!expected_sha256.empty()) text += "expected_sha256 = \"" + expected_sha256 + "\"\n";
    return text;
}

// Feature overlays are bound to one exact disc image.
std::string disc_target(const std::string &disc_sha256) {
    return "[[target]]\ngame_id = \"" + std::string(kGameId) + "\"\ndisc_sha256 = \"" + disc_sha256 + "\"\n";
}

class ModRuntimeCommit : public ::testing::Test {
  protected:
    qmtest::TempDir dir;
    modtest::StockDiscs discs{dir.path()};
    modtest::ModsRoot root;
};

TEST_F(ModRuntimeCommit, DiscIsHashedOncePerPath) {
    modtest::init_runtime(root);
    const u64 before = counter("startup.disc_hash");
    u64 timings_before = 0;
    host_launch_timing_snapshot(nullptr, 0, &timings_before, nullptr);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(discs.cue, &error, true)) << error;
    ASSERT_TRUE(mod_runtime_commit(discs.cue, &error, true)) << error;
    EXPECT_EQ(counter("startup.disc_hash"), before + 1);
    EXPECT_EQ(runtime::state().disc_sha256, modtest::sha256_hex(discs.bin_bytes));
    // One disc_hash record among the stages of the two commits.
    HostLaunchTimingRecord records[k_launch_timing_capacity];
    u64 total = 0;
    const u32 n = host_launch_timing_snapshot(records, k_launch_timing_capacity, &total, nullptr);
    int hashes = 0, commits = 0;
    for (u32 i = 0; i < n; ++i) {
        if (records[i].seq <= timings_before) continue;
        hashes += records[i].stage == k_launch_stage_disc_hash;
        commits += records[i].stage == k_launch_stage_commit && records[i].ok == 1;
    }
    EXPECT_EQ(hashes, 1);
    EXPECT_EQ(commits, 2);

    // Nothing selected, and nothing was stored: no state.toml to write.
    EXPECT_FALSE(fs::exists(root.path() / "state.toml"));
    runtime::state().manager.selections["gone"].version = "1.0.0";
    ASSERT_TRUE(mod_runtime_commit({}, &error, true)) << error;
    EXPECT_TRUE(runtime::state().disc_sha256.empty());
    EXPECT_EQ(counter("startup.disc_hash"), before + 1);
    EXPECT_TRUE(fs::is_regular_file(root.path() / "state.toml"));  // an offline commit saves a changed selection
}

// A player without mods starts without a mods folder being made, even where the program's
// folder is read-only; a stored selection is still saved, and one that cannot be saved still
// plays, with one line saying it is not kept.
TEST_F(ModRuntimeCommit, NothingSelectedAndNoModsFolderSavesNothing) {
    const fs::path absent = dir.path() / "program" / "mods";
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(absent, kGameId, 0x80010000, {}, &error)) << error;
    EXPECT_TRUE(mod_runtime_commit(discs.iso, &error, true)) << error;
    EXPECT_FALSE(fs::exists(dir.path() / "program"));

    runtime::state().manager.selections["gone"] = ModSelection{};  // a dormant selection is kept
    ASSERT_TRUE(mod_runtime_commit(discs.iso, &error, true)) << error;
    EXPECT_TRUE(fs::is_regular_file(absent / "state.toml"));

    // The folder exists but cannot take state.toml: a changed selection that cannot be saved
    // still plays, with one line saying it is not kept (an unchanged one has nothing to write).
    fs::remove(absent / "state.toml");
    fs::create_directories(absent / "state.toml");
    runtime::state().manager.selections["gone"].version = "2.0.0";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(mod_runtime_commit(discs.iso, &error, true)) << error;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quillmere: the mod selection is not saved (cannot publish state: Is a directory); this run "
                       "plays with it\n"),
              std::string::npos)
        << err;
}

TEST_F(ModRuntimeCommit, PlanErrorsAndImplicitFeatures) {
    // p/f is off until q/g, on by default, requires it.
    root.add("p", "1.0.0", modtest::feature("f", "F"));
    root.add("q", "1.0.0",
             modtest::on_feature("g") +
                 "[[requirement]]\nfeature = \"g\"\npackage = \"p\"\nrequires_feature = \"f\"\nversion = \"*\"\n");
    modtest::init_runtime(root);
    testing::internal::CaptureStdout();
    std::string error;
    EXPECT_TRUE(mod_runtime_commit(discs.iso, &error, true)) << error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "quillmere: mod feature p/f activated implicitly (required by q/g)\n"),
              std::string::npos);

    ModResolution bad;
    bad.errors = {"e1", "e2"};
    EXPECT_FALSE(install_plan(bad, true, false, &error));
    EXPECT_EQ(error, "e1\ne2");
    EXPECT_EQ(runtime::state().offered_plan.errors, bad.errors);
}

TEST_F(ModRuntimeCommit, FailedInstallationKeepsThePreviousPlan) {
    const u8 *user = discs.bin_bytes.data() + 16 * 2352 + 24;  // the volume descriptor
    root.add("a", "1.0.0", modtest::on_feature("f") + modtest::disc_patch("disc_user", 16 * 2048, modtest::hex(user, 2), "ffff"));
    // b's overlay expects stock bytes the disc does not hold.
    std::string disc_sha;
    ASSERT_TRUE(sha256_file(discs.cue, disc_sha));
    root.add("b", "1.0.0",
             modtest::feature("f", "F") + modtest::disc_patch("disc_user", 17 * 2048, "00", "01") +
                 overlay("disc_user", 2047, "o.bin", "XY", std::string(64, '0')),
             {}, disc_target(disc_sha));
    root.add_file("b", "1.0.0", "o.bin", "XY");
    modtest::init_runtime(root);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(discs.cue, &error, true)) << error;
    const std::string fingerprint = mod_runtime_fingerprint();
    ASSERT_FALSE(fingerprint.empty());
    const auto index = runtime::state().user_write_index;
    ASSERT_EQ(index.count(16), 1u);

    // Another selection that fails its installation: nothing of it is installed.
    ASSERT_TRUE(runtime::state().manager.set_feature_enabled("b", "f", true, &error)) << error;
    EXPECT_FALSE(mod_runtime_commit(discs.cue, &error, true));
    EXPECT_EQ(error, "b/f: stock overlay range checksum failed");
    EXPECT_EQ(mod_runtime_fingerprint(), fingerprint);
    EXPECT_EQ(runtime::state().user_write_index, index);
    EXPECT_EQ(runtime::state().offered_plan.writes.size(), 2u);
}

TEST_F(ModRuntimeCommit, NetplayNeedsVerifiedResourcesAndTheSessionFingerprint) {
    root.add("a", "1.0.0",
             modtest::on_feature("f") + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"r.txt\"\n");
    root.add_file("a", "1.0.0", "r.txt", "data");
    modtest::init_runtime(root);
    std::string error;
    EXPECT_FALSE(mod_runtime_commit(discs.iso, &error, false));
    EXPECT_EQ(error, "a/f: netplay requires a verified size and SHA-256 for resource r");
    EXPECT_FALSE(fs::exists(root.path() / "state.toml"));  // never written by a netplay commit
    EXPECT_TRUE(mod_runtime_commit(discs.iso, &error, true)) << error;
    EXPECT_TRUE(mod_runtime_plan_fingerprint_portable().empty());  // an unverified resource

    // The session fingerprint: none passes; another one is refused with both prefixes.
    modtest::ModsRoot plain;
    plain.add("a", "1.0.0", modtest::on_feature("f") + modtest::disc_patch("disc_user", 0, "00", "01"));
    modtest::init_runtime(plain);
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
    const std::string here = mod_runtime_plan_fingerprint_portable();
    ASSERT_EQ(here.size(), 64u);
    mod_runtime_set_session_plan_fp(std::string(64, 'a'));
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host aaaaaaaaaaaaaaaa, here " +
                         here.substr(0, 16) + ")");
    EXPECT_FALSE(mod_runtime_commit(discs.iso, &error, false));
    mod_runtime_set_session_plan_fp(here);
    EXPECT_TRUE(mod_runtime_commit(discs.iso, &error, false)) << error;

    // Two image files of one disc give one portable fingerprint.
    ASSERT_TRUE(mod_runtime_commit(discs.cue, &error, true)) << error;
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), here);
    EXPECT_NE(mod_runtime_fingerprint(), here);  // the installed plan names its disc
}

// A disc_user overlay at user offset 2047 with a 2-byte payload covers the last user byte of
// sector 0 and the first of sector 1.
TEST_F(ModRuntimeCommit, OverlayStockRangesAreCheckedOnEveryImageKind) {
    const u8 *bin = discs.bin_bytes.data();
    const u8 pair[2] = {bin[24 + 2047], bin[2352 + 24]};
    const std::string good = modtest::sha256_hex(pair, 2);
    ASSERT_EQ(good, modtest::sha256_hex(discs.iso_bytes.data() + 2047, 2));
    u8 changed[2] = {pair[0], static_cast<u8>(pair[1] ^ 1)};

    struct Case {
        std::string name;
        std::string expected;
        fs::path disc;
        std::string error;
    };
    // A sheet naming its image in another letter case: the drive plays that image, and the
    // range is read from it.
    const fs::path upper = dir.path() / "upper.cue";
    qmdisc::write_text(upper, qmdisc::cue_text({{"DISC.BIN", "BINARY", {qmdisc::CueTrack{}}}}));
    const std::vector<Case> cases = {
        {"bin", good, discs.cue, ""},
        {"bin named in another case", good, upper, ""},
        {"iso", good, discs.iso, ""},
        {"changed", modtest::sha256_hex(changed, 2), discs.cue, "a/f: stock overlay range checksum failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        modtest::ModsRoot r;
        std::string disc_sha;
        ASSERT_TRUE(sha256_file(c.disc, disc_sha));
        r.add("a", "1.0.0", modtest::on_feature("f") + overlay("disc_user", 2047, "o.bin", "XY", c.expected), {},
              disc_target(disc_sha));
        r.add_file("a", "1.0.0", "o.bin", "XY");
        modtest::init_runtime(r);
        std::string error;
        EXPECT_EQ(mod_runtime_commit(c.disc, &error, true), c.error.empty()) << error;
        EXPECT_EQ(error, c.error);
    }

    // A range past the end fails; without expected_sha256 nothing is read, so it installs.
    const std::string iso_sha = modtest::sha256_hex(discs.iso_bytes);
    const u64 past = discs.iso_bytes.size() - 1;
    for (const auto &[expected, error_text] :
         std::vector<std::pair<std::string, std::string>>{{good, "overlay expected range exceeds stock image"}, {"", ""}}) {
        modtest::ModsRoot r;
        r.add("a", "1.0.0", modtest::on_feature("f") + overlay("disc_user", past, "o.bin", "XY", expected), {},
              disc_target(iso_sha));
        r.add_file("a", "1.0.0", "o.bin", "XY");
        modtest::init_runtime(r);
        std::string error;
        EXPECT_EQ(mod_runtime_commit(discs.iso, &error, true), error_text.empty());
        EXPECT_EQ(error, error_text);
    }
}

// The stock image turns between a file and a FIFO while overlays' stock ranges are checked
// (FlippingPath): every commit answers, whichever it met, in a child with a deadline.
TEST_F(ModRuntimeCommit, AStockImageSwappedForAFifoIsNeverWaitedOn) {
    const std::string good = modtest::sha256_hex(discs.iso_bytes.data() + 2047, 2);
    modtest::ModsRoot r;
    r.add("a", "1.0.0", modtest::on_feature("f") + overlay("disc_user", 2047, "o.bin", "XY", good), {},
          disc_target(modtest::sha256_hex(discs.iso_bytes)));
    r.add_file("a", "1.0.0", "o.bin", "XY");
    modtest::init_runtime(r);
    const fs::path swap = dir.path() / "swap.iso";
    const qmtest::FlippingPath flipping(swap, discs.iso);
    const qmtest::ChildResult result = qmtest::run_in_child(
        {},
        [&] {
            int committed = 0;
            for (int i = 0; i < 150; ++i) {
                std::string error;
                // Another path first, so that the swapped one is hashed again each time.
                (void)mod_runtime_commit(discs.iso, &error, true);
                committed += mod_runtime_commit(swap, &error, true) ? 1 : 0;
            }
            std::printf("answered every time\n");
            return committed > 0 ? 0 : 2;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(result.output, "answered every time\n");
    EXPECT_EQ(result.exit_code, 0);
}

TEST_F(ModRuntimeCommit, OverlayStockRangesOnAChd) {
    QM_REQUIRE_CHDMAN();
    const fs::path chd = dir.path() / "disc.chd";
    qmdisc::make_chd(discs.cue, chd);
    const u8 *bin = discs.bin_bytes.data();
    const u8 pair[2] = {bin[24 + 2047], bin[2352 + 24]};
    for (const auto &[offset, expect] : std::vector<std::pair<u64, std::string>>{
             {2047, ""}, {discs.iso_bytes.size() - 1, "overlay expected range exceeds stock CHD"}}) {
        modtest::ModsRoot r;
        r.add("a", "1.0.0",
              modtest::on_feature("f") + overlay("disc_user", offset, "o.bin", "XY", modtest::sha256_hex(pair, 2)), {},
              disc_target(modtest::sha256_hex(discs.bin_bytes)));
        r.add_file("a", "1.0.0", "o.bin", "XY");
        modtest::init_runtime(r);
        std::string error;
        EXPECT_EQ(mod_runtime_commit(chd, &error, true), expect.empty()) << error;
        EXPECT_EQ(error, expect);
    }
}

// The manifest reader keeps patches inside one sector, but a plan handed to installation may
// still hold a write across a boundary: it is indexed under both sectors.
TEST_F(ModRuntimeCommit, DiscWritesAndOverlaysAreIndexedUnderEverySectorTheyTouch) {
    const std::string raw_payload(2352, 'R');
    root.add("a", "1.0.0", modtest::on_feature("f") + overlay("disc_raw", 2352 * 10 + 1, "raw.bin", raw_payload, ""), {},
             disc_target(modtest::sha256_hex(discs.iso_bytes)));
    root.add_file("a", "1.0.0", "raw.bin", raw_payload);
    modtest::init_runtime(root);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(discs.iso, &error, true)) << error;
    const runtime::RuntimeMods &s = runtime::state();
    using Index = runtime::RuntimeMods::SectorIndex;
    EXPECT_EQ(s.raw_overlay_index, (Index{{10, {0}}, {11, {0}}}));

    ModResolution plan = s.plan;
    auto write = [](ModPatchTarget target, u64 address, size_t size) {
        ModResolution::Write w;
        w.target = target;
        w.address = address;
        w.expected.assign(size, 0);
        w.replacement.assign(size, 1);
        return w;
    };
    plan.writes = {write(ModPatchTarget::main_exe, 0x80010000, 4), write(ModPatchTarget::disc_user, 4096 * 3, 1),
                   write(ModPatchTarget::disc_user, 2046, 4), write(ModPatchTarget::disc_raw, 2352 * 2 - 1, 2)};
    ASSERT_TRUE(install_plan(plan, false, false, &error)) << error;
    EXPECT_EQ(s.user_write_index, (Index{{0, {2}}, {1, {2}}, {6, {1}}}));
    EXPECT_EQ(s.raw_write_index, (Index{{1, {3}}, {2, {3}}}));
    EXPECT_EQ(s.raw_overlay_index, (Index{{10, {0}}, {11, {0}}}));
    EXPECT_TRUE(s.user_overlay_index.empty());
}

}  // namespace
