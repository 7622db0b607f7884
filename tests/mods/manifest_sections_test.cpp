// What the constraint, requirement, patch, overlay, plugin and derived-disc sections store for
// manifests they accept, the limits of the patch placement and encoding rules, and a manifest
// that uses every section and key, compared field by field with an expected dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "manifest_fixture.h"
#include "mods_root_fixture.h"
#include "mods/package/mod_package_manager.h"
#include "package_dump.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::manifest_text;
using modtest::read_text;

namespace {

// Shared opening for the feature-style manifests. The sections appended to it name this id through
// feature = "main", so the id and those literals must change together.
const std::string kFeature = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";

// Numbers are written unquoted so TOML reads them as integers, and the text ends in a newline so
// that further sections can be appended directly. The bounds are long long because one caller
// needs 4294967295. Nothing is escaped, so an id or label must not contain a quote or backslash.
std::string integer_option(const std::string &id, const std::string &label, long long min, long long max,
                           long long dflt, long long step = 1) {
    return "[[option]]\nfeature = \"main\"\nid = \"" + id + "\"\nlabel = \"" + label + "\"\ntype = \"integer\"\nmin = " +
           std::to_string(min) + "\nmax = " + std::to_string(max) + "\nstep = " + std::to_string(step) +
           "\ndefault = " + std::to_string(dflt) + "\n";
}

// Uses EXPECT_TRUE because gtest's fatal ASSERT macros need a function returning void. After a
// failed read the caller still gets a package back, so tests check a section's size with ASSERT_EQ
// or use at() before relying on its elements.
ModPackage read_ok(const std::string &text, const modtest::PackageFiles &files = {}) {
    const modtest::ReadResult r = read_text(text, files);
    EXPECT_TRUE(r.ok) << r.error << "\n" << text;
    return r.package;
}

TEST(ManifestConstraints, DefaultsAreCheckedAsEachConstraintIsRead) {
    // The worked example: Low 5, High 3, nondecreasing. The full text carries the path.
    qmtest::TempDir dir;
    // Low defaults to 5 and High to 3. Each lies inside its own 0 to 9 range, so only the ordering
    // between them can make the read fail.
    const fs::path path = modtest::write_manifest(
        dir.path(), manifest_text({}, kFeature + integer_option("low", "Low", 0, 9, 5) + integer_option("high", "High", 0, 9, 3) +
                                          "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n"
                                          "direction = \"nondecreasing\"\noptions = [\"low\", \"high\"]\n"));
    ModPackage out;
    std::string error;
    // Calls read_manifest directly because its error starts with the manifest path. The errors
    // from read_text compared elsewhere in these tests carry no such prefix.
    EXPECT_FALSE(ModPackageManager::read_manifest(path, out, &error));
    EXPECT_EQ(error, path.string() + ": constraint defaults are invalid: Low must be less than or equal to High");

    // Equal defaults hold both ways; the reversed pair fails the other way.
    const std::string pair = integer_option("low", "Low", 0, 9, 3) + integer_option("high", "High", 0, 9, 5);
    // With Low 3 and High 5 this direction holds, so the manifest loads. The same pair under the
    // opposite direction below must be refused, which shows that direction selects the comparison.
    const std::string up = "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                           "options = [\"low\", \"high\"]\n";
    const std::string down = "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nonincreasing\"\n"
                             "options = [\"low\", \"high\"]\n";
    const ModPackage ok = read_ok(manifest_text({}, kFeature + pair + up));
    ASSERT_EQ(ok.constraints.size(), 1u);
    // The listed order has to survive loading, because it decides which option is the left side of
    // each comparison.
    EXPECT_EQ(ok.constraints[0].options, (std::vector<std::string>{"low", "high"}));
    EXPECT_EQ(read_text(manifest_text({}, kFeature + pair + down)).error,
              "constraint defaults are invalid: Low must be greater than or equal to High");
}

// Three options give two neighbouring pairs, (a, b) and (b, c). All defaults are 0 so the manifest
// itself loads, and the values under test then come from the lookup passed to
// constraint_satisfied, not from the defaults.
TEST(ManifestConstraints, ConstraintSatisfiedComparesNeighboursOnly) {
    const ModPackage p = read_ok(manifest_text(
        {}, kFeature + integer_option("a", "A", 0, 9, 0) + integer_option("b", "B", 0, 9, 0) +
                integer_option("c", "C", 0, 9, 0) +
                "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                "options = [\"a\", \"b\", \"c\"]\n"
                "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\n"));
    const ModConstraint &ordered = p.constraints.at(0);
    // Builds the lookup from option id to value text. The inner lambda captures by copy because it
    // outlives the parameters a, b and c. Any id other than "a" or "b" yields the third value.
    auto values = [](std::string a, std::string b, std::string c) {
        return [=](const std::string &id) { return id == "a" ? a : id == "b" ? b : c; };
    };
    // A sentinel rather than an empty string, so the check after the successful call can tell that
    // error was left alone and not cleared.
    std::string error = "untouched";
    EXPECT_TRUE(constraint_satisfied(p, ordered, values("1", "1", "1"), &error));
    EXPECT_EQ(error, "untouched");
    // (b, c) breaks, named b first.
    EXPECT_FALSE(constraint_satisfied(p, ordered, values("1", "5", "3"), &error));
    EXPECT_EQ(error, "B must be less than or equal to C");
    // Integer text must be strict decimal. A lenient parser would read "05", "+5" or "5 " as 5,
    // find 5 greater than b's 1, and report the ordering message instead, so the exact text below
    // separates a refused value from a failed comparison.
    for (const char *bad : {"05", "+5", "5 ", "abc"}) {
        EXPECT_FALSE(constraint_satisfied(p, ordered, values(bad, "1", "1"), &error)) << bad;
        EXPECT_EQ(error, "constraint references a non-integer value") << bad;
    }
    // An earlier breaking pair wins over a later non-integer value.
    EXPECT_FALSE(constraint_satisfied(p, ordered, values("9", "1", "x"), &error));
    // 9 against 1 fails at the first pair, so c's "x" is never reported. Converting all the values
    // before comparing would change this message.
    EXPECT_EQ(error, "A must be less than or equal to B");
    // Restores the sentinel, since error still holds the previous failure's text.
    error = "untouched";
    // A constraint of another kind returns false without writing a message, so a caller cannot
    // count on false coming with fresh error text.
    EXPECT_FALSE(constraint_satisfied(p, p.constraints.at(1), values("1", "1", "1"), &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(p.constraints.at(1).kind, ModConstraintKind::requires_feature);
}

// A requirement can state conditions as a when_option and when_value pair, as a when table, or as
// both. These cases cover agreement, contradiction and an empty pair.
TEST(ManifestRequirements, ConditionsAreMergedInKeyOrder) {
    const std::string options =
        integer_option("speed", "Speed", 0, 9, 0) +
        "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"fast\"\n"
        "choice = [{ value = \"fast\", label = \"Fast\" }]\n";
    // The requirement is the last table in the text, so whatever lines are passed in become keys
    // of that requirement. The conditions may name speed and mode because both options are
    // declared before it.
    auto requirement = [&](const std::string &lines) {
        return manifest_text({}, kFeature + options +
                                     "[[requirement]]\nfeature = \"main\"\npackage = \"base\"\nrequires_feature = \"core\"\n" +
                                     lines);
    };
    // speed = "3" is given in both forms. The two agree, so they collapse into one condition, and
    // mode makes the second.
    const ModPackage p = read_ok(
        requirement("when_option = \"speed\"\nwhen_value = \"3\"\nwhen = { speed = \"3\", mode = \"fast\" }\nversion = 1\n"));
    ASSERT_EQ(p.requirements.size(), 1u);
    const ModFeatureRequirement &r = p.requirements[0];
    EXPECT_EQ(r.version, "*");  // an integer version counts as absent
    ASSERT_EQ(r.conditions.size(), 2u);
    // The when table writes speed first, yet mode comes first here: the conditions iterate in key
    // order, not manifest order.
    EXPECT_EQ(r.conditions.begin()->first, "mode");
    EXPECT_EQ(r.conditions.rbegin()->first, "speed");
    EXPECT_EQ(r.conditions.rbegin()->second, "3");
    // Same shape as the accepted case, but the pair says "3" and the table says "4" for speed. A
    // contradiction is an error; neither form overrides the other.
    EXPECT_EQ(read_text(requirement("when_option = \"speed\"\nwhen_value = \"3\"\nwhen = { speed = \"4\", mode = \"fast\" }\n"))
                  .error,
              "requirement has conflicting conditions for speed");
    // Both empty add nothing; the named package need not exist.
    const ModPackage empty = read_ok(requirement("when_option = \"\"\nwhen_value = \"\"\n"));
    EXPECT_TRUE(empty.requirements.at(0).conditions.empty());
}

// One manifest variation and its exact outcome. Only the format version and the patch lines differ
// between rows.
struct PatchRow {
    // Printed when a row fails, so it should identify the row on its own.
    const char *what;
    // The format_version value as manifest text. Most rows use 9; the rows with 2 test keys and
    // encodings tied to a format version.
    std::string format;
    std::string patch;  // the [[patch]] lines after its feature
    std::string message;  // empty: accepted
};

// The placement and encoding limits, each side of each bound.
TEST(ManifestPatches, PlacementAndEncodingLimits) {
    // Each option's range is chosen against an encoding limit. This one exactly fills an unsigned
    // byte, 0 to 255.
    const std::string u8_option = integer_option("n", "N", 0, 255, 0);
    // One value too many for a byte.
    const std::string wide_option = integer_option("w", "W", 0, 256, 0);
    // Has 256 values but starts at 1, so it fits a byte only with an addend of -1, which shifts
    // 1..256 to 0..255.
    const std::string shifted_option = integer_option("s", "S", 1, 256, 1);
    // Covers the full unsigned 32-bit range, for the typed MIPS encoding.
    const std::string word_option = integer_option("word", "Word", 0, 4294967295LL, 0);
    // A tiny range, so the rows that use it fail because of their extreme addends and not because
    // of the range itself.
    const std::string one_option = integer_option("one", "One", 0, 1, 0);
    const std::string options = u8_option + wide_option + shifted_option + word_option + one_option;
    // The same hex serves as expected and replace, so the two lengths always match and only the
    // placement is under test.
    auto disc = [](const char *target, const std::string &offset, const std::string &hex) {
        return "target = \"" + std::string(target) + "\"\noffset = " + offset + "\nexpected = \"" + hex +
               "\"\nreplace = \"" + hex + "\"\n";
    };
    auto exe = [](const std::string &address, const std::string &hex) {
        return "target = \"main_exe\"\naddress = " + address + "\nexpected = \"" + hex + "\"\nreplace = \"" + hex + "\"\n";
    };
    // Always guards four bytes at address 0. The extra text lands inside the inline table, so it
    // must begin with a comma.
    auto from = [](const std::string &option, const std::string &extra = "") {
        return "target = \"main_exe\"\naddress = 0\nexpected = \"00112233\"\nreplace_from = { option = \"" + option +
               "\", encoding = \"u8\"" + extra + " }\n";
    };
    // The guard goes into expected, where the encoding looks for an existing instruction pair, so
    // rows vary the guard bytes or the address while the option stays the same.
    auto mips = [](const std::string &address, const std::string &guard) {
        return "target = \"main_exe\"\naddress = " + address + "\nexpected = \"" + guard +
               "\"\nreplace_from = { option = \"word\", encoding = \"mips_lui_ori_u32\" }\n";
    };
    // A patch may end exactly on a sector boundary but not pass it. Raw sectors are 2352 bytes:
    // 2348 + 4 = 2352 is accepted, 2349 + 4 = 2353 is not. User sectors are 2048 bytes, so one
    // byte at 2047 fits and two do not.
    const std::string kCross = "disc patch may not cross a sector boundary";
    // The end of the patch may equal 2^32 but not exceed it: 4294967292 + 4 is exactly 2^32, and a
    // fifth byte goes over.
    const std::string kSpace = "main_exe patch exceeds 32-bit guest address space";
    // Both ends of the option's range are tested after the addend. 0..255 less one becomes
    // -1..254, which fails at the low end even though 0..255 alone is accepted.
    const std::string kFit = "replace_from option range/addend does not fit encoding";
    // The register written by the LUI must be the one the ORI reads and writes, and r0 is refused
    // even when both name it.
    const std::string kUnlinked = "typed MIPS encoding guard is not a linked LUI/ORI register pair";
    // Address 4098 is not a multiple of four, and a ninth guard byte is more than one pair, so
    // both give this error.
    const std::string kAligned =
        "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
        "addend";
    // User LBA 8796093020160 / 2048 is 4294967295, the last index accepted; one sector later is
    // 2^32. The largest raw offset is a sector start, so it reaches the LBA check instead of the
    // crossing check. Rows near the signed 64-bit limits would slip through if a sum wrapped. A
    // u16le at offset 2 ends at byte 4 of 4. Beside a typed field, a literal on bytes 2 and 3 is
    // accepted, while one on byte 5 overlaps. The string offset "1" must read as 0, since two
    // bytes from 1 would overrun the two-byte guard.
    const PatchRow rows[] = {
        {"disc reads as disc_raw", "9", disc("disc", "0", "00"), ""},
        {"raw sector end", "9", disc("disc_raw", "2348", "00112233"), ""},
        {"raw sector crossed", "9", disc("disc_raw", "2349", "00112233"), kCross},
        {"user sector end", "9", disc("disc_user", "2047", "00"), ""},
        {"user sector crossed", "9", disc("disc_user", "2047", "0011"), kCross},
        {"last guest word", "9", exe("4294967292", "00112233"), ""},
        {"one byte past", "9", exe("4294967292", "0011223344"), kSpace},
        {"at 2^32", "9", exe("4294967296", "00"), kSpace},
        {"largest offset", "9", exe("9223372036854775807", "00"), kSpace},
        {"last user LBA", "9", disc("disc_user", "8796093020160", "00"), ""},
        {"LBA 2^32", "9", disc("disc_user", "8796093022208", "00"), "disc patch LBA exceeds runtime index range"},
        {"largest disc offset", "9", disc("disc_raw", "9223372036854774288", "00"),
         "disc patch LBA exceeds runtime index range"},
        {"u8 over 0..255", "9", from("n"), ""},
        {"u8 over 0..256", "9", from("w"), kFit},
        {"u8 over 1..256 less one", "9", from("s", ", addend = -1"), ""},
        {"u8 over 0..255 less one", "9", from("n", ", addend = -1"), kFit},
        {"max 1 plus INT64_MAX", "9", from("one", ", addend = 9223372036854775807"), kFit},
        {"min 0 plus INT64_MIN", "9", from("one", ", addend = -9223372036854775808"), kFit},
        {"u16le at 2 of 4", "9",
         "target = \"main_exe\"\naddress = 0\nexpected = \"00112233\"\nreplace_from = { option = \"n\", encoding = "
         "\"u16le\", offset = 2 }\n",
         ""},
        {"replace_from offset past every byte", "9", from("n", ", offset = 9223372036854775807"),
         "replace_from value exceeds expected byte range"},
        {"omit_when_default false in format 2", "2", from("n", ", omit_when_default = false"), ""},
        {"LUI r8, ORI r8 r8", "9", mips("4096", "3412083C78560835"), ""},
        {"ORI into r9", "9", mips("4096", "3412083C78560935"), kUnlinked},
        {"LUI into r0", "9", mips("4096", "3412003C78560035"), kUnlinked},
        {"pair at 2 past a word", "9", mips("4098", "3412083C78560835"), kAligned},
        {"a ninth byte", "9", mips("4096", "3412083C7856083500"), kAligned},
        {"typed MIPS in format 2", "2", mips("4096", "3412083C78560835"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"typed field beside a literal on the opcode bytes", "9",
         "target = \"main_exe\"\naddress = 4096\nexpected = \"3412083C78560835\"\n"
         "fields = [{ option = \"word\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, replace = \"083C\" }]\n",
         ""},
        {"typed field's immediate overwritten", "9",
         "target = \"main_exe\"\naddress = 4096\nexpected = \"3412083C78560835\"\n"
         "fields = [{ option = \"word\", encoding = \"mips_lui_ori_u32\" }, { offset = 5, replace = \"00\" }]\n",
         "sparse patch fields overlap"},
        {"field offset as a string reads as 0", "9",
         "target = \"main_exe\"\naddress = 0\nexpected = \"0011\"\nfields = [{ offset = \"1\", replace = \"0011\" }]\n", ""},
        {"sparse typed field past the guard", "9",
         "target = \"main_exe\"\naddress = 4096\nexpected = \"3412083C785608\"\n"
         "fields = [{ option = \"word\", encoding = \"mips_lui_ori_u32\" }]\n",
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
    };
    for (const PatchRow &row : rows) {
        // Every row declares all five options, including those its patch ignores, so a rejection
        // comes from the patch and not from an undeclared option.
        const std::string text = manifest_text({{"format_version", row.format}}, kFeature + options +
                                                                                    "[[patch]]\nfeature = \"main\"\n" + row.patch);
        const modtest::ReadResult r = read_text(text);
        EXPECT_EQ(r.ok, row.message.empty()) << row.what << ": " << r.error;
        // Checked for accepted rows too: a successful read must leave the error empty.
        EXPECT_EQ(r.error, row.message) << row.what;
    }
}

// Three patches between them cover a literal disc patch, a literal executable patch with
// conditions, and a patch whose bytes come from an option.
TEST(ManifestPatches, StoredFields) {
    const std::string options =
        integer_option("n", "N", 0, 255, 0) +
        "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n"
        "[[option]]\nfeature = \"main\"\nid = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\n";
    // The first expected value mixes spaces, an underscore and a tab between its hex digits, and
    // its replace value is lowercase. The doubled backslash in the C++ literal leaves \t in the
    // manifest, which TOML turns into the tab.
    const ModPackage p = read_ok(manifest_text(
        {}, kFeature + options +
                "[[patch]]\nfeature = \"main\"\ntarget = \"disc\"\noffset = 2352\nexpected = \" 3C 08_12\\t34 \"\n"
                "replace = \"aabbccdd\"\norder = \"late\"\n"
                "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 16\nexpected = \"00\"\nreplace = \"01\"\n"
                "order = -4\nwhen_option = \"b\"\nwhen_value = \"true\"\nwhen = { a = \"false\" }\n"
                "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 1\nexpected = \"0000\"\n"
                "replace_from = { option = \"n\", encoding = \"u16le\", addend = 3 }\n"
                "when_integer = { option = \"n\", op = \"lt\", value = 7 }\n"));
    ASSERT_EQ(p.patches.size(), 3u);
    const ModPatch &first = p.patches[0];
    EXPECT_EQ(first.target, ModPatchTarget::disc_raw);
    // The manifest's offset for a disc patch is stored in address, still as a byte offset: 2352
    // stays 2352 and is not turned into sector 1.
    EXPECT_EQ(first.address, 2352u);
    EXPECT_EQ(first.expected, (std::vector<std::uint8_t>{0x3C, 0x08, 0x12, 0x34}));
    EXPECT_EQ(first.replace, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(first.order, 0);  // a string order falls back to the position
    EXPECT_TRUE(first.when_option.empty());
    const ModPatch &second = p.patches[1];
    // An explicit integer order is kept as written, negative values included.
    EXPECT_EQ(second.order, -4);
    // Conditions on two options: the smaller id is when_option, whatever the manifest's order.
    EXPECT_EQ(second.when_option, "a");
    EXPECT_EQ(second.when_value, "false");
    // when_option and when_value show only the first condition. Code that needs the whole test has
    // to read conditions, which also holds b = "true".
    EXPECT_EQ(second.conditions.size(), 2u);
    const ModPatch &third = p.patches[2];
    // No order key was given, so the patch takes its zero-based position among the patches.
    EXPECT_EQ(third.order, 2);
    EXPECT_EQ(third.replace_from.option, "n");
    EXPECT_EQ(third.replace_from.encoding, ModValueEncoding::u16le);
    EXPECT_EQ(third.replace_from.addend, 3);
    EXPECT_TRUE(third.has_when_integer);
    EXPECT_EQ(third.when_integer.op, ModIntegerPredicateOp::lt);
    EXPECT_EQ(third.when_integer.value, 7);
    // The replacement depends on the option's value, so no literal bytes are stored for it.
    EXPECT_TRUE(third.replace.empty());
}

// Covers files named by the manifest: overlay payloads, which are read and measured while loading,
// and the derived disc's patch, together with plugin flags and default ordering.
TEST(ManifestOverlays, PayloadsTargetsPluginsAndDerivedDiscs) {
    // The digest each overlay declares for its payload. It belongs to the three bytes "abc"
    // written below, so changing that content means changing this too.
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // Only has the form of a SHA-256 digest, 64 hex digits; no disc image stands behind it.
    const std::string disc = std::string(64, '1');
    const std::string options =
        "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n";
    // The target's hash is a parameter so that the same overlay can be tried with a disc hash and
    // with an empty one.
    auto with_target = [&](const std::string &target_hash, const std::string &tables) {
        return manifest_text({{"target", "[{ game_id = \"g\", disc_sha256 = \"" + target_hash + "\" }]"}},
                             kFeature + options + tables);
    };
    // Ends inside the overlay table, so text appended straight after it, such as an order key,
    // belongs to that overlay.
    const std::string overlay = "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 9\n"
                                "file = \"data/p.bin\"\nsha256 = \"" + abc + "\"\nexpected_sha256 = \"\"\n";

    qmtest::TempDir dir;
    // The second overlay gets a string order and the first plugin an integer netplay. Neither
    // wrong type is an error; both read as if the key were absent.
    const fs::path path = modtest::write_manifest(
        dir.path(), with_target(disc, overlay + overlay + "order = \"x\"\n" +
                                          "[[plugin]]\nfeature = \"main\"\nid = \"tool\"\nnetplay = 1\n"
                                          "[[plugin]]\nfeature = \"main\"\nid = \"tool\"\nnetplay = \"host_output\"\n"));
    // The payload path is relative to the manifest's folder, and an ofstream does not create
    // directories, so this must come before the write.
    fs::create_directories(path.parent_path() / "data");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before read_manifest opens it.
    std::ofstream(path.parent_path() / "data" / "p.bin", std::ios::binary) << "abc";
    ModPackage p;
    std::string error;
    ASSERT_TRUE(ModPackageManager::read_manifest(path, p, &error)) << error;
    ASSERT_EQ(p.overlays.size(), 2u);
    EXPECT_EQ(p.overlays[0].payload_size, 3u);
    // The stored path is already joined to the manifest's folder, so users of the package need not
    // resolve it again.
    EXPECT_EQ(p.overlays[0].file, path.parent_path() / "data/p.bin");
    EXPECT_EQ(p.overlays[0].target, ModPatchTarget::disc_user);
    EXPECT_EQ(p.overlays[0].order, 0);
    // The string order falls back to position 1, the second overlay.
    EXPECT_EQ(p.overlays[1].order, 1);
    ASSERT_EQ(p.plugins.size(), 2u);  // one id twice: both kept, in order
    EXPECT_FALSE(p.plugins[0].netplay_local_view || p.plugins[0].netplay_input || p.plugins[0].netplay_host_output);
    EXPECT_TRUE(p.plugins[1].netplay_host_output);
    // Plugins are numbered within their own list: the two overlays before them do not push this to
    // 3.
    EXPECT_EQ(p.plugins[1].order, 1);

    // A missing payload is read_file's own text; an empty overlay list needs no disc hash.
    const modtest::ReadResult missing = read_text(with_target(disc, overlay));
    // rfind with position 0 matches only at the start, making this a prefix test. The full text is
    // not compared because it contains the path of the file that could not be opened.
    EXPECT_EQ(missing.error.rfind("cannot open ", 0), 0u) << missing.error;
    EXPECT_NE(missing.error.find("data/p.bin"), std::string::npos);
    // The payload is supplied here, so the empty disc hash is the only thing left to reject.
    EXPECT_EQ(read_text(with_target("", overlay), {{"data/p.bin", "abc"}}).error,
              "feature disc overlays require an exact disc_sha256 on every [[target]]");
    // The disc hash rule depends on overlays being present, not on the key: an empty array passes
    // with the same empty hash.
    EXPECT_TRUE(read_text(manifest_text({{"overlay", "[]"}, {"target", "[{ game_id = \"g\", disc_sha256 = \"\" }]"}}, kFeature))
                    .ok);

    // Derived discs: conditions on two legacy options keep the smaller id first.
    const ModPackage legacy = read_ok(
        manifest_text({}, "[[option]]\nid = \"zz\"\nlabel = \"Z\"\ntype = \"boolean\"\n"
                          "[[option]]\nid = \"aa\"\nlabel = \"A\"\ntype = \"boolean\"\n"
                          "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + disc +
                              "\"\noutput_size = 1\noutput_sha256 = \"" + disc +
                              "\"\nwhen = { zz = \"true\", aa = \"false\" }\n"),
        {{"d.vcdiff", "VCD"}});
    ASSERT_EQ(legacy.derived_discs.size(), 1u);
    // The manifest gives no kind, so this value is the default.
    EXPECT_EQ(legacy.derived_discs[0].kind, "vcdiff");
    // zz comes first both in the when table and among the options, so "aa" here can only come from
    // sorting by id.
    EXPECT_EQ(legacy.derived_discs[0].when_option, "aa");
    EXPECT_EQ(legacy.derived_discs[0].when_value, "false");
    EXPECT_EQ(legacy.derived_discs[0].conditions.size(), 2u);
}

// Two manifests of format 9 that between them use every section and key (overlays and
// plugins belong to feature-style packages, derived discs to legacy ones); each dump must
// equal its expected file.
TEST(ManifestKitchenSink, EverySectionAndKeyReadsAsExpected) {
    const fs::path base = modtest::data_dir() / "kitchen_sink";
    // Each name selects both a manifest folder and the .dump file beside it, so a new case needs
    // both under the same name.
    for (const char *name : {"features", "legacy"}) {
        ModPackage p;
        std::string error;
        // Stops the whole test on a failed read, since comparing the dump of a package that did
        // not load would only add noise.
        ASSERT_TRUE(ModPackageManager::read_manifest(base / name / "manifest.toml", p, &error)) << error;
        EXPECT_EQ(modtest::dump_package(p, base), modtest::file_text(base / (std::string(name) + ".dump"))) << name;
    }
    // The same manifest as format 8: media preparation is the first gate in reader order.
    std::string text = modtest::file_text(base / "features" / "manifest.toml");
    const std::size_t at = text.find("format_version = 9");
    // Without this check a reworded manifest would make replace throw out_of_range, because npos
    // is past the end of the text.
    ASSERT_NE(at, std::string::npos);
    // 18 is the length of "format_version = 9". Only the version digit changes, so the rejection
    // below is due to the format alone.
    text.replace(at, 18, "format_version = 8");
    EXPECT_EQ(read_text(text, {{"payload.bin", "abc"}}).error,
              "media preparation requires format_version 9 and a valid provider id");
}

}  // namespace
