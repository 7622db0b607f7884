// Media preparation: the registry's refusals, what a preparer is given, which outputs it may
// report, and the all-or-nothing update of the stored selections that the next resolution
// verifies.
#include <gtest/gtest.h>

#include <fstream>

#include "config/launch_timing.h"
#include "mods/mods_test_seams.h"
#include "mods/package/value_rules.h"
#include "mods/registry/media_preparer_registry.h"
#include "mods_root_fixture.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::kGameId;

namespace {

using Outputs = std::map<std::string, fs::path>;

// Both strings have the 64-character length of a SHA-256 hex digest. The default target written by
// ModsRoot::add names only the game id, so resolve takes them without a matching real file.
const std::string kExe(64, 'e');
const std::string kDisc(64, 'd');
// Written to donor.bin and also hashed into the manifest by maker_tables, so a plain copy of the
// donor passes the check of an output's size and SHA-256.
const std::string kDonor = "donor media bytes";

// Lines in more land inside this table because they come last. Each must end with a newline, since
// the tables are joined without a separator. The label is what messages show, as in "select Label
// src".
std::string resource(const std::string &feature, const std::string &id, const std::string &more) {
    return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"Label " + id + "\"\n" + more;
}

// Feature f (on): a required input, an optional input, a required verified output "out",
// an optional verified output "spare" and an unverified resource "plain". Feature g (off by
// default) has a verified output "other".
std::string maker_tables() {
    // For the 17 bytes of kDonor this gives "size = 17" and their hash. Resources without these
    // two lines count as unverified.
    const std::string verified = "size = " + std::to_string(kDonor.size()) + "\nsha256 = \"" + fingerprint_text(kDonor) + "\"\n";
    return "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
           "[[feature]]\nid = \"g\"\nname = \"G\"\n" +
           resource("f", "src", "required = true\ninput_only = true\n") + resource("f", "opt", "input_only = true\n") +
           resource("f", "out", "required = true\n" + verified) + resource("f", "spare", verified) +
           resource("f", "plain", "") + resource("g", "other", verified);
}

// Holds one package, one donor file and what the preparer last saw. A test registers a preparer,
// calls prepare, then compares the returned message and manager.selections.
class MediaPreparation : public ::testing::Test {
  protected:
    void SetUp() override {
        // The prepare id must equal the one register_copier uses, and the name is the prefix of
        // the expected messages. Values carry their own quotes because they are written as TOML.
        root.add("mk", "1.0.0", maker_tables(), {{"name", "\"Maker Pack\""}, {"prepare", "\"test.maker\""}});
        manager = root.manager();
        donor = root.path() / "donor.bin";
        std::ofstream(donor, std::ios::binary) << kDonor;
        // Selects the required input directly in memory. Without it prepare stops at "Maker Pack:
        // select Label src" before the preparer runs.
        manager.selections["mk"].features["f"].resources["src"] = donor.string();
        imports = root.path() / "imports";
    }
    // The registry outlives the fixture, and the copier captures this. A leftover entry would hold
    // a dangling pointer and make the next registration of test.maker fail as a duplicate.
    void TearDown() override { mod_clear_media_preparers_for_tests(); }

    // Registers a preparer that records its context and copies the input "src" to
    // imports/<name> reported under the ids given.
    void register_copier(std::vector<std::string> ids, bool result = true, std::string name = "made.bin") {
        // A failed ASSERT leaves only this helper, not the test that called it. The ids, result
        // and name are captured by value since the lambda runs after this function has returned.
        ASSERT_TRUE(mod_register_media_preparer(
            "test.maker", [this, ids, result, name](const ModPrepareContext &c, Outputs &outputs, std::string &error) {
                calls.push_back(c.feature_id);
                inputs = c.inputs;
                base = c.base_folder;
                fs::create_directories(c.imports_folder);
                const fs::path made = c.imports_folder / name;
                // Several rows of the failure test copy to the same made.bin in one imports
                // folder; without overwriting, the second copy would throw and hide the error
                // under test.
                fs::copy_file(c.inputs.at("src"), made, fs::copy_options::overwrite_existing);
                // Each id reports the same good copy, so a refusal can only come from the id and
                // not from the file's contents.
                for (const std::string &id : ids) outputs[id] = made;
                // Set even when result is true: the success test expects an empty error, so a
                // message from a preparer that succeeds must not reach the caller.
                error = "the copy failed";
                return result;
            }));
    }

    std::string prepare() {
        std::string error;
        const bool ok = manager.prepare_resources(kGameId, "/disc.cue", imports, &error);
        // Ties the two answers together: success must leave the error empty and failure must fill
        // it. Tests can then compare the returned text alone.
        EXPECT_EQ(ok, error.empty()) << error;
        return error;
    }

    modtest::ModsRoot root;
    ModPackageManager manager;
    fs::path donor;
    fs::path imports;
    std::vector<std::string> calls;
    std::map<std::string, fs::path> inputs;
    fs::path base;
};

TEST_F(MediaPreparation, Registry) {
    auto ok = [](const ModPrepareContext &, Outputs &, std::string &) { return true; };
    // Three refusals: an id with capitals, an id starting with a dot, and an empty function.
    EXPECT_FALSE(mod_register_media_preparer("Bad.Id", ok));
    EXPECT_FALSE(mod_register_media_preparer(".x", ok));
    EXPECT_FALSE(mod_register_media_preparer("x.y", {}));
    EXPECT_TRUE(mod_register_media_preparer("x.y", ok, {}));
    // A taken id is refused even when the second call brings an alternative, and the first entry
    // stays as it was, still without one.
    EXPECT_FALSE(mod_register_media_preparer("x.y", ok, ok));
    EXPECT_EQ(media_preparers().size(), 1u);
    EXPECT_FALSE(media_preparers().at("x.y").alternative);
}

TEST_F(MediaPreparation, SuccessStoresOutputsThatTheNextResolutionVerifies) {
    register_copier({"out"});
    const auto stored_before = manager.selections;
    // Without preparation the output is not selected.
    EXPECT_EQ(manager.resolve(kGameId, kExe, kDisc, false).errors,
              std::vector<std::string>{"mk/f: required resource not selected: out"});

    u64 records_before = 0;
    // With no buffer and zero capacity the call only reports the running total. Earlier tests in
    // the process may have added records, so the check below is for one more than this.
    host_launch_timing_snapshot(nullptr, 0, &records_before, nullptr);
    EXPECT_EQ(prepare(), "");
    EXPECT_EQ(calls, std::vector<std::string>{"f"});
    // An optional input that was not selected is still listed, with an empty path, so a preparer
    // can look up opt without a missing key.
    EXPECT_EQ(inputs, (std::map<std::string, fs::path>{{"opt", ""}, {"src", donor}}));
    EXPECT_EQ(base, root.path().parent_path());
    EXPECT_NE(manager.selections, stored_before);
    EXPECT_EQ(manager.selections["mk"].features["f"].resources["out"], (imports / "made.bin").string());

    std::vector<HostLaunchTimingRecord> records(k_launch_timing_capacity);
    u64 total = 0;
    // The call returns how many records it wrote; shrinking the vector to that makes back() the
    // newest one.
    records.resize(host_launch_timing_snapshot(records.data(), k_launch_timing_capacity, &total, nullptr));
    ASSERT_EQ(total, records_before + 1);
    EXPECT_EQ(records.back().stage, static_cast<u32>(k_launch_stage_media_provider));
    EXPECT_STREQ(records.back().package, "mk");
    EXPECT_STREQ(records.back().feature, "f");
    EXPECT_EQ(records.back().ok, 1u);

    const ModResolution plan = manager.resolve(kGameId, kExe, kDisc, false);
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    // Only out is in the plan: src and opt are inputs, while spare and plain have no file
    // selected.
    ASSERT_EQ(plan.resources.size(), 1u);
    ASSERT_NE(plan.resources[0].media, nullptr);
    EXPECT_EQ(std::string(plan.resources[0].media->begin(), plan.resources[0].media->end()), kDonor);
}

TEST_F(MediaPreparation, FailuresLeaveTheSelectionsUnchanged) {
    struct Row {
        const char *name;
        std::vector<std::string> outputs;
        bool result;
        std::string error;
        std::string file = "made.bin";
    } rows[] = {
        {"false result", {"out"}, false, "Maker Pack: the copy failed"},
        {"an input", {"out", "src"}, true, "preparer returned an undeclared or unverified output"},
        {"unverified", {"out", "plain"}, true, "preparer returned an undeclared or unverified output"},
        {"other feature", {"out", "other"}, true, "preparer returned an undeclared or unverified output"},
        {"undeclared", {"nope", "out"}, true, "preparer returned an undeclared or unverified output"},
        {"required output left out", {"spare"}, true, "Maker Pack: preparer omitted Label out"},
        // state.toml holds paths as TOML strings, which only UTF-8 can be.
        {"name not UTF-8", {"out"}, true, "locale not supported", "made-\xFF.bin"},
    };
    // A copy taken before the loop. Comparing with it after each row also shows that no earlier
    // row left something behind.
    const auto stored_before = manager.selections;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Needed because a second registration of test.maker is refused while the first is
        // present.
        mod_clear_media_preparers_for_tests();
        register_copier(r.outputs, r.result, r.file);
        EXPECT_EQ(prepare(), r.error);
        EXPECT_EQ(manager.selections, stored_before);
    }
}

TEST_F(MediaPreparation, ThrowingPreparerFailsLikeAFalseOne) {
    // The explicit bool is required: a body that only throws would deduce void, which a function
    // returning bool cannot be built from.
    ASSERT_TRUE(mod_register_media_preparer("test.maker", [](const ModPrepareContext &, Outputs &, std::string &) -> bool {
        throw std::runtime_error("disk full");
    }));
    const auto stored_before = manager.selections;
    EXPECT_EQ(prepare(), "Maker Pack: disk full");
    EXPECT_EQ(manager.selections, stored_before);
}

TEST_F(MediaPreparation, MissingPreparerAndInputs) {
    // The input is selected here, so the missing registration is the only thing that can fail.
    EXPECT_EQ(prepare(), "Maker Pack: media preparer is not installed");

    register_copier({"out"});
    manager.selections["mk"].features["f"].resources.erase("src");
    EXPECT_EQ(prepare(), "Maker Pack: select Label src");
    // The missing input is found before the preparer is called, so nothing is written to the
    // imports folder.
    EXPECT_TRUE(calls.empty());
}

TEST_F(MediaPreparation, DisabledFeatureOrOtherGameNeedsNoPreparer) {
    std::string error;
    // No preparer is registered in this test, so success means none was looked up.
    EXPECT_TRUE(manager.prepare_resources("OTHER-00000", "/disc.cue", imports, &error)) << error;
    manager.selections["mk"].features["f"].enabled = false;
    EXPECT_TRUE(manager.prepare_resources(kGameId, "/disc.cue", imports, &error)) << error;
}

}  // namespace
