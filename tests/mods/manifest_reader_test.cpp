// What the manifest reader stores for manifests it accepts, what it leaves in the caller's
// record when it refuses one, and how it survives hostile TOML.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "manifest_fixture.h"
#include "mods/package/mod_package_manager.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::manifest_text;
using modtest::read_text;

namespace {

// Values in the key list are raw TOML, so a string carries its own escaped quotes while conflicts
// is passed as an array. The text also holds input the reader tolerates: an unknown top-level key,
// an extra key in a target, a dependency on the package's own id and a link URL that is nothing
// but its scheme.
TEST(ManifestReader, ReadsIdentityTargetsDependenciesAndConflicts) {
    const modtest::ReadResult r = read_text(manifest_text(
        {{"author", "\"Ann\""}, {"source_url", "\"https://example.org\""}, {"conflicts", "[\"old-a\", \"old.b\"]"},
         {"channel", "\"experimental\""}, {"resolver", "\"builtin:\""}, {"unknown_top_key", "{ x = 1 }"}},
        "[[target]]\ngame_id = \"second\"\nexe_sha256 = \"e\"\nextra = 1\n"
        "[[dependency]]\nid = \"base\"\n[[dependency]]\nid = \"demo\"\nversion = \"anything\"\n"
        "[[author_link]]\nname = \"Web\"\nurl = \"http://\"\n[[author_link]]\nname = \"web\"\nurl = \"https://b\"\n"));
    ASSERT_TRUE(r.ok) << r.error;
    const ModPackage &p = r.package;
    EXPECT_EQ(p.format_version, 9);
    EXPECT_EQ(p.id, "demo");
    EXPECT_EQ(p.version, "1.0.0");
    // Neither the base nor the overrides give source_name, so this pins the value the reader fills
    // in for an absent key.
    EXPECT_EQ(p.source_name, "Project page");
    EXPECT_EQ(p.channel, ModChannel::Experimental);
    EXPECT_EQ(p.resolver, "builtin:");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.directory.filename(), "pkg");
    // ASSERT rather than EXPECT, because the next lines index the vector. Tables keep file order:
    // index 0 is the base's target and index 1 the appended one.
    ASSERT_EQ(p.targets.size(), 2u);
    EXPECT_EQ(p.targets[0].game_id, "SLXQ-07731");
    EXPECT_EQ(p.targets[0].exe_sha256, "");
    EXPECT_EQ(p.targets[1].exe_sha256, "e");
    ASSERT_EQ(p.dependencies.size(), 2u);
    // A dependency without a version is stored as "*". A given version is kept word for word, so
    // even "anything" passes.
    EXPECT_EQ(p.dependencies[0].version, "*");
    EXPECT_EQ(p.dependencies[1].version, "anything");
    // The outer parentheses keep the preprocessor from splitting the braced list at its comma into
    // extra macro arguments.
    EXPECT_EQ(p.conflicts, (std::vector<std::string>{"old-a", "old.b"}));
    ASSERT_EQ(p.author_links.size(), 2u);  // names differing only in case are distinct
}

// Without a [[feature]] table the reader makes one feature, "legacy", from the package's own name,
// author, description and channel. Each entry is assigned to it whatever its feature key holds:
// here the number 5 and the undeclared "nowhere" are both ignored. The empty option label is
// accepted too.
TEST(ManifestReader, LegacyPackageHasOneImplicitFeatureOwningEveryEntry) {
    const modtest::ReadResult r = read_text(manifest_text(
        {{"author", "\"Ann\""}, {"description", "\"Text\""}, {"channel", "\"developer\""}},
        "[[option]]\nfeature = 5\nid = \"speed\"\nlabel = \"\"\ntype = \"integer\"\nmin = -2\nmax = 10\nstep = 3\ndefault = 7\n"
        "[[resource]]\nfeature = \"nowhere\"\nid = \"disc\"\nlabel = \"Disc\"\n"));
    ASSERT_TRUE(r.ok) << r.error;
    const ModPackage &p = r.package;
    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature &f = p.features[0];
    EXPECT_EQ(f.id, "legacy");
    EXPECT_EQ(f.name, "Demo");
    EXPECT_EQ(f.author, "Ann");
    EXPECT_EQ(f.description, "Text");
    EXPECT_EQ(f.channel, ModChannel::Developer);
    EXPECT_EQ(f.group, "General");
    EXPECT_TRUE(f.legacy);
    EXPECT_FALSE(f.default_enabled);
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].feature, "legacy");
    // The grid starts at min, not at zero: -2, 1, 4, 7, 10. So 7 is selectable with step 3,
    // although it is no multiple of 3.
    EXPECT_EQ(p.options[0].default_value, "7");
    ASSERT_EQ(p.resources.size(), 1u);
    EXPECT_EQ(p.resources[0].feature, "legacy");
    EXPECT_EQ(p.resources[0].format, "file");
    EXPECT_NE(find_resource(p, "legacy", "disc"), nullptr);
    // The feature name written in the manifest is gone after reading, so a lookup by it finds
    // nothing.
    EXPECT_EQ(find_resource(p, "nowhere", "disc"), nullptr);
}

// Both features own an option "speed" and a resource "disc", so ids need to be unique only within
// a feature. The first option's disabled_by names "off", which is declared two tables later, so
// that reference can be checked only once the later options are known.
TEST(ManifestReader, FeaturesOptionsAndLookups) {
    const std::string tables =
        "[[feature]]\nid = \"a\"\nname = \"A\"\ndefault_enabled = \"true\"\nchannel = \"developer\"\n"
        "[[feature]]\nid = \"b\"\nname = \"B\"\ndefault_enabled = true\ngroup = \"Look\"\n"
        "[[option]]\nfeature = \"a\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"boolean\"\ndefault = true\n"
        "disabled_by = \"off\"\n"
        "[[option]]\nfeature = \"b\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\nmin = -5\nmax = 5\n"
        "step = \"3\"\ndefault = -5\n"
        "[[option]]\nfeature = \"a\"\nid = \"off\"\nlabel = \"Off\"\ntype = \"boolean\"\ndefault = \"true\"\n"
        "[[option]]\nfeature = \"b\"\nid = \"mode\"\nlabel = \"M\"\ntype = \"choice\"\ndefault = \"\"\n"
        "choice = [{ value = \"x\", label = \"X\" }, { value = \"x\", label = \"again\" }, { value = \"\", label = \"\" }]\n"
        "[[resource]]\nfeature = \"b\"\nid = \"disc\"\nlabel = \"D\"\nformat = 1\nfile_patterns = []\n"
        "[[resource]]\nfeature = \"a\"\nid = \"disc\"\nlabel = \"D\"\nformat = \"psx-disc\"\nsize = 536870912\n"
        "sha256 = \"" + std::string(64, '0') + "\"\n";
    const modtest::ReadResult r = read_text(manifest_text({{"prepare", "5"}}, tables));
    ASSERT_TRUE(r.ok) << r.error;
    const ModPackage &p = r.package;
    EXPECT_EQ(p.prepare, "");  // a non-string prepare counts as absent
    ASSERT_EQ(p.features.size(), 2u);
    EXPECT_FALSE(p.features[0].default_enabled);  // a string is not a boolean
    EXPECT_EQ(p.features[0].channel, ModChannel::Developer);
    EXPECT_TRUE(p.features[1].default_enabled);
    EXPECT_EQ(p.features[1].channel, ModChannel::Stable);
    EXPECT_EQ(p.features[1].group, "Look");

    // Lookups take the feature and the entry id together; the id alone would be ambiguous here.
    const ModOption *a_speed = find_option(p, "a", "speed");
    const ModOption *b_speed = find_option(p, "b", "speed");
    ASSERT_TRUE(a_speed && b_speed);
    EXPECT_NE(a_speed, b_speed);
    EXPECT_EQ(a_speed->default_value, "false");  // a TOML boolean default is not read
    EXPECT_EQ(b_speed->step, 1);                  // a string step falls back to 1
    // The default equals min, so it lies on the grid for the fallback step of 1 as it would for 3.
    EXPECT_EQ(b_speed->default_value, "-5");
    EXPECT_EQ(find_option(p, "a", "off")->default_value, "true");
    EXPECT_EQ(find_option(p, "c", "speed"), nullptr);
    const ModOption *mode = find_option(p, "b", "mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->choices.size(), 3u);
    // The empty string is valid only because the third choice declares it as a value. "X" fails
    // because it is a label, and only values are compared. The repeated value "x" is kept, hence
    // three choices.
    EXPECT_TRUE(valid_option_value(*mode, ""));
    EXPECT_FALSE(valid_option_value(*mode, "X"));
    // The lookup returns a pointer into the package's own vector, not to a copy, so it lives only
    // as long as that vector is left unchanged.
    EXPECT_EQ(find_feature(p, "b"), &p.features[1]);
    EXPECT_EQ(find_feature(p, "B"), nullptr);

    const ModResource *b_disc = find_resource(p, "b", "disc");
    const ModResource *a_disc = find_resource(p, "a", "disc");
    ASSERT_TRUE(a_disc && b_disc);
    EXPECT_EQ(b_disc->format, "file");  // a non-string format falls back to "file"
    EXPECT_EQ(b_disc->file_patterns, "");
    // This is exactly 512 MiB (512 * 1024 * 1024), the largest size accepted; one byte more is a
    // refusal.
    EXPECT_EQ(a_disc->size, 536870912);
    EXPECT_EQ(b_disc->size, 0);
}

// With these bounds max - min is 2^64 - 1, which no signed 64-bit integer can hold. A grid check
// that subtracts in signed arithmetic would overflow, so both ends are tried as default and as
// value.
TEST(ManifestReader, IntegerOptionsSpanTheWholeSignedRange) {
    const std::string lo = std::to_string(std::numeric_limits<std::int64_t>::min());
    const std::string hi = std::to_string(std::numeric_limits<std::int64_t>::max());
    for (const std::string &dflt : {lo, hi}) {
        const modtest::ReadResult r = read_text(manifest_text(
            {}, "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = " + lo + "\nmax = " + hi +
                    "\nstep = 1\ndefault = " + dflt + "\n"));
        ASSERT_TRUE(r.ok) << r.error;
        const ModOption &o = r.package.options.at(0);
        EXPECT_EQ(o.default_value, dflt);
        EXPECT_TRUE(valid_option_value(o, lo));
        EXPECT_TRUE(valid_option_value(o, hi));
        // One above the largest value: the text must be rejected as out of range, not wrapped
        // round to the minimum.
        EXPECT_FALSE(valid_option_value(o, "9223372036854775808"));
    }
}

TEST(ManifestReader, ValidOptionValueFollowsTheGridAndCanonicalText) {
    ModOption o;
    o.type = ModOptionType::Integer;
    o.min = 0;
    o.max = 10;
    o.step = 5;
    for (const char *ok : {"0", "5", "10"}) EXPECT_TRUE(valid_option_value(o, ok)) << ok;
    // 7 is off the grid, 15 above max and -5 below min. The next five all read as 5 to a lenient
    // parser but are not its canonical text, and the empty string holds no number.
    for (const char *bad : {"7", "15", "-5", "05", "+5", "5.0", "5 ", " 5", ""}) {
        EXPECT_FALSE(valid_option_value(o, bad)) << bad;
    }
    // "0" passed a moment ago with step 5. A zero step has to be refused before it is used as a
    // divisor.
    o.step = 0;
    EXPECT_FALSE(valid_option_value(o, "0"));
    ModOption b;
    b.type = ModOptionType::Boolean;
    EXPECT_TRUE(valid_option_value(b, "false"));
    EXPECT_FALSE(valid_option_value(b, "True"));
}

TEST(ManifestReader, RefusalLeavesOutUntouchedOrFresh) {
    qmtest::TempDir dir;
    ModPackage out;
    out.id = "kept";
    // The record is filled beforehand so that a reset and an untouched record can be told apart.
    out.features.push_back(ModFeature{});
    std::string error;

    // Unreadable file: out is not touched.
    const fs::path missing = dir.path() / "none" / "manifest.toml";
    // The path appears twice in the message: once as the usual prefix and once in the open error
    // itself.
    EXPECT_FALSE(ModPackageManager::read_manifest(missing, out, &error));
    EXPECT_EQ(error, missing.string() + ": cannot open " + missing.string());
    EXPECT_EQ(out.id, "kept");
    error.clear();
    // On some platforms a file stream can open a folder and fails only when read, so this case
    // needs its own check.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.path(), out, &error));  // a folder
    EXPECT_EQ(error, dir.path().string() + ": cannot open " + dir.path().string());
    EXPECT_EQ(out.id, "kept");

    // A rule broken after parsing: out is a fresh record with what was stored before the rule.
    out.author_links.push_back({"x", "https://x"});
    // Both keys are bad, yet format_version is reported while the bad id is already stored: values
    // are stored before that rule runs.
    const fs::path bad = modtest::write_manifest(dir.path(), manifest_text({{"format_version", "0"}, {"id", "\"Bad\""}}));
    EXPECT_FALSE(ModPackageManager::read_manifest(bad, out, &error));
    EXPECT_EQ(error, bad.string() + ": unsupported format_version");
    EXPECT_EQ(out.id, "Bad");
    EXPECT_EQ(out.format_version, 0);
    EXPECT_TRUE(out.features.empty());
    EXPECT_TRUE(out.author_links.empty());
    EXPECT_EQ(out.resolver, "declarative");

    // Missing required key: reset too. A null error pointer is allowed.
    out.id = "kept";
    const fs::path no_version = modtest::write_manifest(dir.path(), manifest_text({{"format_version", ""}}), "p2");
    EXPECT_FALSE(ModPackageManager::read_manifest(no_version, out, nullptr));
    // The manifest does contain an id, but the missing format_version ends the read before it is
    // stored, leaving the fresh record's empty one.
    EXPECT_EQ(out.id, "");
}

TEST(ManifestReader, HostileNestingIsRefusedWithoutACrash) {
    // A parser that recurses once for each level could exhaust the stack on this, so the depth
    // limit must act during parsing. Unknown keys are otherwise accepted, which leaves nesting as
    // the only ground for refusal.
    const std::string arrays = std::string(20000, '[') + std::string(20000, ']');
    std::string tables;
    for (int i = 0; i < 20000; ++i) tables += "{ a = ";
    tables += "1" + std::string(20000, '}');
    for (const std::string &deep : {arrays, tables}) {
        const modtest::ReadResult r = read_text(manifest_text({{"ignored", deep}}));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "TOML nesting too deep");
    }
    // A hundred levels still pass, so the limit may not be drawn so tight that ordinary nesting
    // fails.
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    const modtest::ReadResult r = read_text(manifest_text({{"ignored", fine}}));
    EXPECT_TRUE(r.ok) << r.error;
}

}  // namespace
