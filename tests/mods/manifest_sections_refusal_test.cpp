// Every fixed refusal of the constraint, requirement, condition, patch, overlay, plugin and
// derived-disc sections, each from a minimal manifest, with the rows that show which rule
// decides when an entry breaks several.
#include <gtest/gtest.h>

#include <string>

#include "manifest_fixture.h"

using modtest::manifest_text;
using modtest::PackageFiles;
using modtest::read_text;

namespace {

// Two features; "main" owns an integer n (0..255), a choice mode (fast, slow) and a boolean
// on; "extra" owns a boolean other.
const std::string kBase =
    "[[feature]]\nid = \"main\"\nname = \"Main\"\n"
    "[[feature]]\nid = \"extra\"\nname = \"Extra\"\n"
    "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n"
    "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"fast\"\n"
    "choice = [{ value = \"fast\", label = \"Fast\" }, { value = \"slow\", label = \"Slow\" }]\n"
    "[[option]]\nfeature = \"main\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n"
    "[[option]]\nfeature = \"extra\"\nid = \"other\"\nlabel = \"Other\"\ntype = \"boolean\"\n";

// This must match the contents of p.bin in kPayload. If either changes alone, the overlay rows
// that supply the payload stop at the checksum and never reach the rule they are meant for.
const std::string kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // "abc"
// Unlike a complete TOML value this has no quotes, so rows add them. It has the accepted form but
// belongs to no file here. It must stay above kDiscTarget, which is built from it: objects at
// namespace scope in one file are initialised in the order they are defined.
const std::string kHash = std::string(64, 'a');
// Rows whose rule comes after the payload is read must pass this, or the missing file would be the
// error.
const PackageFiles kPayload = {{"p.bin", "abc"}};
// A [[target]] with an exact disc hash, as every package with overlays needs.
const std::string kDiscTarget = "[{ game_id = \"g\", disc_sha256 = \"" + kHash + "\" }]";

// The base tables come first and the row's tables follow, so a row can refer to "main", "extra"
// and their options or open further tables. The format is passed as TOML text, and lowering it is
// how rows reach the version gates.
std::string feature_style(const std::string &tables, const std::string &format = "9") {
    // Overriding target replaces the base's table with one that has a disc hash. Without it a row
    // with an otherwise correct overlay would also break the rule that each target needs one.
    return manifest_text({{"format_version", format}, {"target", kDiscTarget}}, kBase + tables);
}
// No [[feature]] table is added, so the reader makes its implicit "legacy" feature. That suits the
// derived-disc rows, which feature-style packages may not use, and the rows on sections that
// demand explicit ownership.
std::string legacy(const std::string &tables, const std::string &format = "9") {
    return manifest_text({{"format_version", format}}, tables);
}
// The kind is left to the row, since each kind has its own keys. For requires_feature the option
// is looked up in the required feature: "on" exists, but in "main" and not in "extra", so it
// counts as unknown.
std::string constraint(const std::string &lines) { return "[[constraint]]\nfeature = \"main\"\n" + lines; }
// All required keys are present and valid, so an empty argument gives a requirement that only a
// format below 7 makes wrong. Neither "base" nor "core" is declared in the manifest: for another
// package the reader checks the form of the ids alone.
std::string requirement(const std::string &lines) {
    return "[[requirement]]\nfeature = \"main\"\npackage = \"base\"\nrequires_feature = \"core\"\n" + lines;
}
// Only the owner is set, so rows can stop at any later step: the target, the address or offset, or
// the expected bytes. For those bytes "ABC" has an odd number of digits, "0x3C" contains an x, and
// "_ " holds no digit at all.
std::string patch(const std::string &lines) { return "[[patch]]\nfeature = \"main\"\n" + lines; }
// The guard is four bytes long, and the patch still lacks its mode. The lines must add exactly one
// of replace, replace_from or fields; with an empty argument the missing mode is itself the
// refusal.
std::string exe_patch(const std::string &lines) {
    return patch("target = \"main_exe\"\naddress = 4096\nexpected = \"00112233\"\n" + lines);
}
// The option's value is written over part of the four guard bytes, numbered 0 to 3. A u16le at
// offset 3 needs bytes 3 and 4 and so runs past the end. A u8 with addend 1 on an option of 0 to
// 255 could reach 256, which one byte cannot hold; the whole range of the option is judged, not
// its default.
std::string replace_from(const std::string &table) {
    return exe_patch("replace_from = { " + table + " }\n");
}
// The default guard has eight bytes, numbered 0 to 7, which leaves room for two fields or one
// instruction pair. A two-byte literal at offset 7 would need byte 8 and exceeds it. Two u16le
// fields at 0 and 1 cover bytes 0-1 and 1-2, so they overlap in byte 1.
std::string fields(const std::string &entries, const std::string &expected = "0011223344556677") {
    return patch("target = \"main_exe\"\naddress = 4096\nexpected = \"" + expected + "\"\nfields = [" + entries + "]\n");
}
// The four zero bytes match the guard's length, so the patch is complete and the condition
// decides. Its value must lie within the option's bounds: n ends at 255, so comparing with 256 is
// refused even for lt. With eq it must also be selectable, and steps of 5 from 0 never give 7.
std::string when_integer(const std::string &table) {
    return exe_patch("replace = \"00000000\"\nwhen_integer = { " + table + " }\n");
}
// With kPayload this overlay passes its path, hash and payload checks, so the row's lines are what
// gets refused. Rows testing one of those earlier steps either write their own table or supply a
// different p.bin.
std::string overlay(const std::string &lines) {
    return "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"p.bin\"\nsha256 = \"" +
           kAbcHash + "\"\n" + lines;
}
// An id and an owner are enough for the required keys, so a row adds only the key under test.
std::string plugin(const std::string &lines) { return "[[plugin]]\nfeature = \"main\"\nid = \"tool\"\n" + lines; }
// The hashes and the size have an accepted form, but d.vcdiff is not written unless a row lists
// it. With no extra lines the missing asset is therefore the refusal, and rows for other rules
// depend on those rules being checked before the file is looked for.
std::string derived(const std::string &lines) {
    return "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + kHash + "\"\noutput_size = 1\n" +
           "output_sha256 = \"" + kHash + "\"\n" + lines;
}

// The files belong to the row, as some rules look at what lies beside the manifest and each such
// row needs its own contents.
struct Row {
    const char *what;
    std::string text;
    std::string message;
    // The default lets rows that depend on no payload end after the message. It also means that a
    // forgotten list shows up as a missing file, not as a compile error.
    PackageFiles files = {};
};

// The rows follow the reader's sections, and many break two rules on purpose. Format gates come
// early for a whole section: an empty constraint array in format 2 is already refused. Yet a patch
// with two modes in format 1 is told about the modes, not about the version. Moving a check in the
// reader can therefore change a message here without changing which manifests are accepted.
TEST(ManifestSectionRefusals, EachRuleGivesItsMessage) {
    // Some rows depend on their numbers. M defaults to 5 and N to 0, so M <= N fails; in the
    // duplicate row all defaults are 0, the order holds and only the repetition is left. A raw
    // sector has 2352 bytes, so four bytes from 2349 end one byte into the next. 4294967296 is
    // 2^32, the first address past a 32-bit space. 8796093022208 is 2^43, and divided by 2048 user
    // bytes per sector it gives sector 2^32, one more than 32 bits can index.
    const Row rows[] = {
        // Constraints.
        {"constraints in format 2", manifest_text({{"format_version", "2"}, {"constraint", "[]"}}),
         "constraints require format_version 3"},
        {"unknown feature before an unknown kind",
         feature_style("[[constraint]]\nfeature = \"nope\"\nkind = \"whatever\"\n"),
         "constraint references unknown feature"},
        {"kind in capitals", feature_style(constraint("kind = \"Ordered_Integer\"\n")), "unknown constraint kind"},
        {"requires_feature in format 3",
         feature_style(constraint("kind = \"requires_feature\"\nrequires_feature = \"extra\"\n"), "3"),
         "requires_feature constraints require format_version 4"},
        {"requires_feature of an unknown feature",
         feature_style(constraint("kind = \"requires_feature\"\nrequires_feature = \"nope\"\n")),
         "requires_feature references unknown feature"},
        {"requires_option without a value",
         feature_style(constraint("kind = \"requires_feature\"\nrequires_feature = \"extra\"\nrequires_option = \"other\"\n")),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"requires_option of another type counts as empty",
         feature_style(constraint("kind = \"requires_feature\"\nrequires_feature = \"extra\"\nrequires_option = 5\n"
                                  "requires_value = \"true\"\n")),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"requires_option looked up in the required feature",
         feature_style(constraint("kind = \"requires_feature\"\nrequires_feature = \"extra\"\nrequires_option = \"on\"\n"
                                  "requires_value = \"true\"\n")),
         "requires_feature references unknown option"},
        {"requires_value not a value of the option",
         feature_style(constraint("kind = \"requires_feature\"\nrequires_feature = \"extra\"\nrequires_option = \"other\"\n"
                                  "requires_value = \"yes\"\n")),
         "requires_feature references invalid option value"},
        {"direction", feature_style(constraint("kind = \"ordered_integer\"\ndirection = \"up\"\noptions = [\"n\", \"n\"]\n")),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"one option", feature_style(constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\"]\n")),
         "ordered_integer requires at least two options"},
        {"a boolean option",
         feature_style(constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"on\"]\n")),
         "ordered_integer must reference same-feature integer options"},
        {"defaults out of order",
         feature_style("[[option]]\nfeature = \"main\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
                       "default = 5\n" +
                       constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"m\", \"n\"]\n")),
         "constraint defaults are invalid: M must be less than or equal to N"},
        {"a duplicate option",
         feature_style("[[option]]\nfeature = \"main\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
                       "default = 0\n" +
                       constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"m\", \"n\"]\n")),
         "ordered_integer contains a duplicate option"},

        // Requirements.
        {"requirements of a legacy package", legacy("[[requirement]]\nfeature = \"legacy\"\n", "1"),
         "requirements require explicit [[feature]] ownership"},
        {"requirements in format 6", feature_style(requirement(""), "6"), "requirements require format_version 7"},
        {"a key in capitals", feature_style(requirement("Version = \"1\"\n")), "requirement has unknown field: Version"},
        {"the smallest unknown key is named", feature_style(requirement("zz = 1\nVersion = \"1\"\nyy = 2\n")),
         "requirement has unknown field: Version"},
        {"requirement of an unknown feature",
         feature_style("[[requirement]]\nfeature = \"nope\"\npackage = \"base\"\nrequires_feature = \"core\"\n"),
         "requirement references unknown feature"},
        {"package id", feature_style("[[requirement]]\nfeature = \"main\"\npackage = \"Base\"\nrequires_feature = \"core\"\n"),
         "requirement references an invalid id"},
        {"required feature id",
         feature_style("[[requirement]]\nfeature = \"main\"\npackage = \"base\"\nrequires_feature = \"core.\"\n"),
         "requirement references an invalid id"},
        {"own package", feature_style("[[requirement]]\nfeature = \"main\"\npackage = \"demo\"\nrequires_feature = \"x\"\n"),
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"empty version", feature_style(requirement("version = \"\"\n")), "requirement version is empty"},

        // Conditions: each message once, and each element's prefix.
        {"when_option without when_value", feature_style(requirement("when_option = \"mode\"\n")),
         "requirement condition requires both when_option and when_value"},
        {"when contradicts when_option",
         feature_style(exe_patch("replace = \"00000000\"\nwhen_option = \"mode\"\nwhen_value = \"fast\"\n"
                                 "when = { mode = \"slow\" }\n")),
         "patch has conflicting conditions for mode"},
        {"an option of another feature", feature_style(overlay("when_option = \"other\"\nwhen_value = \"true\"\n")),
         "overlay references unknown option", kPayload},
        {"a value the option cannot take", feature_style(plugin("when = { n = \"256\" }\n")),
         "plugin condition has invalid option value"},
        {"derived disc conditions are on legacy options", legacy(derived("when = { x = \"1\" }\n")),
         "derived_disc references unknown option"},

        // Patches.
        {"patch of an unknown feature", feature_style("[[patch]]\nfeature = \"nope\"\n"), "patch references unknown feature"},
        {"target in capitals", feature_style(patch("target = \"DISC_RAW\"\n")),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"negative address", feature_style(patch("target = \"main_exe\"\naddress = -1\n")), "patch address is negative"},
        {"negative offset", feature_style(patch("target = \"disc_user\"\noffset = -1\n")), "patch offset is negative"},
        {"odd hex", feature_style(patch("target = \"main_exe\"\naddress = 0\nexpected = \"ABC\"\n")),
         "patch expected must be non-empty hex"},
        {"0x prefix", feature_style(patch("target = \"main_exe\"\naddress = 0\nexpected = \"0x3C\"\n")),
         "patch expected must be non-empty hex"},
        {"blanks only", feature_style(patch("target = \"main_exe\"\naddress = 0\nexpected = \"_ \"\n")),
         "patch expected must be non-empty hex"},
        {"no mode", feature_style(exe_patch("")), "patch requires exactly one of replace, replace_from, or fields"},
        {"two modes before their format gates", feature_style(exe_patch("replace = \"00\"\nfields = 1\n"), "1"),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace of another length", feature_style(exe_patch("replace = \"00\"\n")),
         "patch expected/replace must be equal-length non-empty hex"},
        {"replace_from in format 1", feature_style(replace_from("option = \"n\", encoding = \"u8\""), "1"),
         "replace_from requires format_version 2"},
        {"replace_from key", feature_style(replace_from("option = \"n\", encoding = \"u8\", Offset = 1")),
         "replace_from has unknown field: Offset"},
        {"replace_from negative offset", feature_style(replace_from("option = \"n\", encoding = \"u8\", offset = -1")),
         "replace_from offset must not be negative"},
        {"replace_from encoding", feature_style(replace_from("option = \"n\", encoding = \"U8\"")),
         "replace_from encoding is unsupported"},
        {"omit_when_default in format 2",
         feature_style(replace_from("option = \"n\", encoding = \"u8\", omit_when_default = true"), "2"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"replace_from of a choice option", feature_style(replace_from("option = \"mode\", encoding = \"u8\"")),
         "replace_from must reference a same-feature integer option"},
        {"u16le at the last byte", feature_style(replace_from("option = \"n\", encoding = \"u16le\", offset = 3")),
         "replace_from value exceeds expected byte range"},
        {"u8 with addend 1 over 0..255", feature_style(replace_from("option = \"n\", encoding = \"u8\", addend = 1")),
         "replace_from option range/addend does not fit encoding"},
        {"typed MIPS on the disc",
         feature_style(patch("target = \"disc_raw\"\noffset = 0\nexpected = \"3412083C78560835\"\n"
                             "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n")),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
         "addend"},
        {"typed MIPS over an ORI into another register",
         feature_style("[[option]]\nfeature = \"main\"\nid = \"w\"\nlabel = \"W\"\ntype = \"integer\"\nmin = 0\n"
                       "max = 4294967295\ndefault = 0\n" +
                       patch("target = \"main_exe\"\naddress = 0\nexpected = \"3412083C78560935\"\n"
                             "replace_from = { option = \"w\", encoding = \"mips_lui_ori_u32\" }\n")),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"fields in format 3", feature_style(fields("{ replace = \"00\" }"), "3"),
         "sparse patch fields require format_version 4"},
        {"no fields", feature_style(fields("")), "sparse patch fields must not be empty"},
        {"field key", feature_style(fields("{ replace = \"00\", size = 1 }")), "sparse patch field has unknown field: size"},
        {"field negative offset", feature_style(fields("{ offset = -2, replace = \"00\" }")),
         "sparse patch field offset must not be negative"},
        {"literal and addend", feature_style(fields("{ replace = \"00\", addend = 1 }")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"neither kind", feature_style(fields("{ offset = 1 }")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"empty literal", feature_style(fields("{ replace = \"\" }")), "sparse patch literal field must be non-empty hex"},
        {"addend only", feature_style(fields("{ addend = 1 }")), "sparse dynamic field requires option and encoding"},
        {"field encoding", feature_style(fields("{ option = \"n\", encoding = \"u24le\" }")),
         "sparse dynamic field encoding is unsupported"},
        {"field option of another feature", feature_style(fields("{ option = \"other\", encoding = \"u8\" }")),
         "sparse dynamic field must reference a same-feature integer option"},
        {"field does not fit", feature_style(fields("{ option = \"n\", encoding = \"u8\", addend = -1 }")),
         "sparse dynamic field option range/addend does not fit encoding"},
        {"typed field on an unlinked guard", feature_style(fields("{ option = \"n\", encoding = \"mips_lui_ori_u32\" }")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"field past the guard", feature_style(fields("{ offset = 7, replace = \"0000\" }")),
         "sparse patch field exceeds expected guard"},
        {"u16le fields at 0 and 1",
         feature_style(fields("{ option = \"n\", encoding = \"u16le\" }, { offset = 1, option = \"n\", encoding = \"u16le\" }")),
         "sparse patch fields overlap"},
        {"raw sector crossed", feature_style(patch("target = \"disc_raw\"\noffset = 2349\nexpected = \"00112233\"\nreplace = \"00000000\"\n")),
         "disc patch may not cross a sector boundary"},
        {"address space passed",
         feature_style(patch("target = \"main_exe\"\naddress = 4294967296\nexpected = \"00\"\nreplace = \"01\"\n")),
         "main_exe patch exceeds 32-bit guest address space"},
        {"sector number past 32 bits",
         feature_style(patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"\n")),
         "disc patch LBA exceeds runtime index range"},
        {"when_integer in format 3", feature_style(when_integer("option = \"n\", op = \"eq\", value = 1"), "3"),
         "when_integer requires format_version 4"},
        {"when_integer key", feature_style(when_integer("option = \"n\", op = \"eq\", value = 1, min = 0")),
         "when_integer has unknown field: min"},
        {"when_integer op", feature_style(when_integer("option = \"n\", op = \"EQ\", value = 1")),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"when_integer option", feature_style(when_integer("option = \"on\", op = \"eq\", value = 1")),
         "when_integer must reference a same-feature integer option"},
        {"when_integer bounds", feature_style(when_integer("option = \"n\", op = \"lt\", value = 256")),
         "when_integer value is outside option bounds"},
        {"when_integer off the grid",
         feature_style("[[option]]\nfeature = \"main\"\nid = \"five\"\nlabel = \"F\"\ntype = \"integer\"\nmin = 0\n"
                       "max = 50\nstep = 5\ndefault = 0\n" +
                       when_integer("option = \"five\", op = \"eq\", value = 7")),
         "when_integer equality value is not selectable"},

        // Overlays.
        {"overlays of a legacy package", manifest_text({{"overlay", "[]"}}), "disc overlays require explicit [[feature]] ownership"},
        {"overlay of an unknown feature", feature_style("[[overlay]]\nfeature = \"nope\"\n"),
         "overlay references unknown feature"},
        {"overlay target disc", feature_style("[[overlay]]\nfeature = \"main\"\ntarget = \"disc\"\n"),
         "overlay target must be disc_raw or disc_user"},
        {"overlay offset", feature_style("[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = -1\n"),
         "overlay offset is negative"},
        {"unsafe file before the missing hash",
         feature_style("[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"../p.bin\"\n"),
         "overlay file path is unsafe"},
        {"upper-case hash before the missing payload",
         feature_style("[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"none.bin\"\n"
                       "sha256 = \"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\"\n"),
         "overlay hashes must be lowercase SHA-256"},
        {"short expected hash", feature_style(overlay("expected_sha256 = \"abc\"\n")),
         "overlay hashes must be lowercase SHA-256", kPayload},
        {"empty payload", feature_style(overlay("")), "overlay payload is empty", {{"p.bin", ""}}},
        {"changed payload", feature_style(overlay("")), "overlay payload checksum failed", {{"p.bin", "abd"}}},
        {"when_feature in format 3, malformed", feature_style(overlay("when_feature = 7\n"), "3"),
         "overlay when_feature requires format_version 4", kPayload},
        {"when_feature key",
         feature_style(overlay("when_feature = { package = \"a\", feature = \"b\", enabled = true, state = 1 }\n")),
         "overlay when_feature has unknown field: state", kPayload},
        {"when_feature id",
         feature_style(overlay("when_feature = { package = \"A\", feature = \"b\", enabled = true }\n")),
         "overlay when_feature references an invalid id", kPayload},
        {"a target without a disc hash",
         manifest_text({{"target", "[{ game_id = \"g\", disc_sha256 = \"" + kHash + "\" }, { game_id = \"h\" }]"}},
                       kBase + overlay("")),
         "feature disc overlays require an exact disc_sha256 on every [[target]]", kPayload},

        // Plugins.
        {"plugins of a legacy package", manifest_text({{"plugin", "[]"}}), "plugins require explicit [[feature]] ownership"},
        {"plugins in format 4", manifest_text({{"format_version", "4"}, {"plugin", "[]"}}, kBase), "plugins require format_version 5"},
        {"unknown feature before the missing id", feature_style("[[plugin]]\nfeature = \"nope\"\n"),
         "plugin references unknown feature"},
        {"plugin id ending in a dot", feature_style("[[plugin]]\nfeature = \"main\"\nid = \"tool.\"\n"), "invalid plugin id"},
        {"netplay in capitals", feature_style(plugin("netplay = \"Input\"\n")),
         "plugin netplay must be \"local_view\", \"input\" or \"host_output\""},

        // Derived discs.
        {"derived discs of a feature-style package", manifest_text({{"derived_disc", "[]"}}, kBase),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"kind", legacy(derived("kind = \"bsdiff\"\n")), "derived_disc kind must be vcdiff"},
        {"unsafe patch", legacy("[[derived_disc]]\npatch = \"/d.vcdiff\"\npatch_sha256 = \"\"\noutput_size = 0\n"
                                "output_sha256 = \"\"\n"),
         "derived_disc patch path is unsafe"},
        {"upper-case output hash",
         legacy("[[derived_disc]]\npatch = \"d\"\npatch_sha256 = \"" + kHash + "\"\noutput_size = 1\noutput_sha256 = \"" +
                std::string(64, 'A') + "\"\n"),
         "derived_disc hashes must be lowercase SHA-256"},
        {"output size 0 after the hashes",
         legacy("[[derived_disc]]\npatch = \"d\"\npatch_sha256 = \"" + kHash + "\"\noutput_size = 0\noutput_sha256 = \"" +
                kHash + "\"\n"),
         "derived_disc output_size must be positive"},
        {"patch asset is a folder", legacy(derived("")), "derived_disc patch asset is missing: d.vcdiff",
         {{"d.vcdiff/x", ""}}},
        {"patch asset absent", legacy(derived("")), "derived_disc patch asset is missing: d.vcdiff"},
    };
    // Where several unknown keys are present the message must not depend on the order in the file.
    // Of zz, Version and yy the reader names Version, as capitals sort before small letters. That
    // keeps the comparison below exact.
    for (const Row &row : rows) {
        // The files are written next to the manifest before it is read. A name with a slash
        // creates a folder: "d.vcdiff/x" turns d.vcdiff into a directory, which must count as a
        // missing asset just as an absent file does.
        const modtest::ReadResult r = read_text(row.text, row.files);
        EXPECT_FALSE(r.ok) << row.what;
        // Full equality also covers the parts the reader fills in, such as the labels in the
        // constraint message, the key in an unknown-field message and the asset's path.
        EXPECT_EQ(r.error, row.message) << row.what << "\n" << row.text;
    }
}

// Where a step reads its keys before it checks them, a missing key is the TOML library's
// error even when a later rule is broken too.
TEST(ManifestSectionRefusals, KeysReadBeforeTheirRulesFailInTheLibrary) {
    // The rows name the key the library should miss, not a message, because the wording belongs to
    // the library.
    struct LibraryRow {
        const char *what;
        std::string text;
        const char *key;
    };
    // Each row leaves out a key and most break a rule as well. The direction "up" is wrong, but
    // options is read before direction is judged. The derived disc has a bad kind and an empty
    // patch hash, yet output_sha256 is fetched first. A main_exe patch is placed by address, so
    // giving it an offset does not help, and address is missed before the absent expected bytes.
    const LibraryRow rows[] = {
        {"ordered_integer: bad direction, no options", feature_style(constraint("kind = \"ordered_integer\"\ndirection = \"up\"\n")),
         "options"},
        {"derived disc: bad kind, no output hash",
         legacy("[[derived_disc]]\nkind = \"x\"\npatch = \"d\"\npatch_sha256 = \"\"\noutput_size = 1\n"), "output_sha256"},
        {"when_feature without enabled", feature_style(overlay("when_feature = { package = \"a\", feature = \"b\" }\n")),
         "enabled"},
        {"main_exe patch with an offset", feature_style(patch("target = \"main_exe\"\noffset = 0\n")), "address"},
    };
    for (const LibraryRow &row : rows) {
        // The payload goes to each row for simplicity. Only the overlay needs it: without p.bin it
        // would fail before when_feature is read.
        const modtest::ReadResult r = read_text(row.text, kPayload);
        EXPECT_FALSE(r.ok) << row.what;
        // The quotes are part of the search, so the key has to appear as a quoted name and not
        // merely as part of another word.
        EXPECT_NE(r.error.find(std::string("\"") + row.key + "\""), std::string::npos) << row.what << ": " << r.error;
        // A key that is present with the wrong type would also be named in an error. Asking for
        // "not found" as well makes sure that the key was missed.
        EXPECT_NE(r.error.find("not found"), std::string::npos) << row.what << ": " << r.error;
    }
}

}  // namespace
