// Declarative patches into guarded writes: which patches apply and in what order, how option
// values are encoded (and refused), when a patch gives no write, and the sparse fields a
// MIPS LUI/ORI value owns. Packages come from manifest text; the option values they are given
// are set in the selection directly, as a stored state.toml could hold them.
#include "mods/resolution/patch_writes.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"

using namespace QuillmereV4;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string kFeatures = modtest::feature("f", "", true) + modtest::feature("off");

std::string option(const std::string &id, long long max, long long default_value = 0,
                   const std::string &feature = "f") {
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 0\nmax = " + std::to_string(max) +
           "\ndefault = " + std::to_string(default_value) + "\n";
}

std::string patch(const std::string &body, unsigned address = 0x80010000, const std::string &feature = "f") {
    return "[[patch]]\nfeature = \"" + feature + "\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
           "\n" + body;
}

ModSelection values(const std::map<std::string, std::string> &v) {
    ModSelection s;
    s.features["f"].values = v;
    return s;
}

ModResolution writes_of(const ModPackage &p, const ModSelection &s = {}) {
    ModResolution plan;
    append_patch_writes(p, s, plan);
    return plan;
}

std::vector<std::uint64_t> addresses(const ModResolution &plan) {
    std::vector<std::uint64_t> out;
    for (const auto &w : plan.writes) out.push_back(w.address);
    return out;
}

TEST(PatchWrites, SelectionAndOrder) {
    const ModPackage p = modtest::package(
        "a", "1.0.0",
        kFeatures + option("n", 10) +
            "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
            "default = \"slow\"\nchoice = [{ value = \"slow\", label = \"S\" }, "
            "{ value = \"fast\", label = \"F\" }]\n" +
            patch("expected = \"00\"\nreplace = \"01\"\norder = 0\n", 0x80010000) +
            patch("expected = \"00\"\nreplace = \"02\"\norder = -1\n", 0x80010001) +
            patch("expected = \"00\"\nreplace = \"03\"\norder = 0\n", 0x80010002) +
            patch("expected = \"00\"\nreplace = \"04\"\n", 0x80010003, "off") +
            patch("expected = \"00\"\nreplace = \"05\"\nwhen_option = \"mode\"\nwhen_value = \"fast\"\n", 0x80010004) +
            patch("expected = \"00\"\nreplace = \"06\"\nwhen = { mode = \"slow\" }\norder = 9\n", 0x80010005));
    const ModResolution plan = writes_of(p);
    EXPECT_EQ(addresses(plan), (std::vector<std::uint64_t>{0x80010001, 0x80010000, 0x80010002, 0x80010005}));
    EXPECT_TRUE(plan.errors.empty());
    const auto &w = plan.writes[0];
    EXPECT_EQ(w.target, ModPatchTarget::main_exe);
    EXPECT_EQ(w.expected, Bytes{0x00});
    EXPECT_EQ(w.replacement, Bytes{0x02});
    EXPECT_TRUE(w.fields.empty());
    EXPECT_EQ(w.package_id, "a");
    EXPECT_EQ(w.feature_id, "f");

    ModSelection fast = values({{"mode", "fast"}});
    fast.features["off"].enabled = true;
    EXPECT_EQ(addresses(writes_of(p, fast)),
              (std::vector<std::uint64_t>{0x80010001, 0x80010000, 0x80010002, 0x80010003, 0x80010004}));
}

TEST(PatchWrites, ReplaceFromEncodings) {
    const ModPackage p = modtest::package(
        "a", "1.0.0",
        kFeatures + option("o", 255) + option("w", 0xFFFE) + option("m", 0xFFFFFFFF) +
            patch("expected = \"aa bb cc\"\nreplace_from = { option = \"o\", encoding = \"u8\", offset = 1 }\n") +
            patch("expected = \"aa bb cc\"\nreplace_from = { option = \"w\", encoding = \"u16le\", offset = 1, "
                  "addend = 1 }\n",
                  0x80020000) +
            // lui $v0, 0x8001; ori $v0, $v0, 0x2345
            patch("expected = \"01 80 02 3c 45 23 42 34\"\nreplace_from = { option = \"m\", encoding = "
                  "\"mips_lui_ori_u32\" }\n",
                  0x80030000));
    const ModResolution plan = writes_of(p, values({{"o", "255"}, {"w", "4659"}, {"m", "305419896"}}));
    ASSERT_EQ(plan.writes.size(), 3u) << plan.errors.front();
    EXPECT_EQ(plan.writes[0].replacement, (Bytes{0xAA, 0xFF, 0xCC}));
    EXPECT_EQ(plan.writes[1].replacement, (Bytes{0xAA, 0x34, 0x12}));  // 4659 + 1 = 0x1234
    EXPECT_EQ(plan.writes[2].replacement, (Bytes{0x34, 0x12, 0x02, 0x3C, 0x78, 0x56, 0x42, 0x34}));

    // Texts that are not canonical integers in range are refused, whatever they would encode to.
    for (const char *text : {"256", "-1", "01", "+1", " 1", ""}) {
        const ModResolution bad = writes_of(p, values({{"o", text}, {"w", "1"}, {"m", "0"}}));
        EXPECT_EQ(bad.errors, std::vector<std::string>{"a/f: could not encode replace_from option o"}) << text;
        EXPECT_EQ(addresses(bad), (std::vector<std::uint64_t>{0x80020000, 0x80030000})) << text;
    }
    // The addend may take a stored value out of range too.
    EXPECT_EQ(writes_of(p, values({{"o", "1"}, {"w", "65535"}, {"m", "0"}})).errors,
              std::vector<std::string>{"a/f: could not encode replace_from option w"});
}

// omit_when_default drops the patch at the default value even though it would change bytes,
// and keeps it at any other value even when it changes nothing; without it a write equal to
// its guard is dropped.
TEST(PatchWrites, WritesEqualToTheirGuardAndDefaults) {
    const ModPackage p = modtest::package(
        "a", "1.0.0",
        kFeatures + option("plain", 255, 7) + option("omit", 255, 7) +
            patch("expected = \"05\"\nreplace_from = { option = \"plain\", encoding = \"u8\" }\n", 0x80010000) +
            patch("expected = \"05\"\nreplace_from = { option = \"omit\", encoding = \"u8\", omit_when_default = true "
                  "}\n",
                  0x80020000));
    struct Case {
        const char *plain;
        const char *omit;
        std::vector<std::uint64_t> written;
    };
    for (const Case &c :
         std::vector<Case>{{"7", "7", {0x80010000}}, {"5", "5", {0x80020000}}, {"9", "9", {0x80010000, 0x80020000}}}) {
        const ModResolution plan = writes_of(p, values({{"plain", c.plain}, {"omit", c.omit}}));
        EXPECT_EQ(addresses(plan), c.written) << c.plain;
        EXPECT_TRUE(plan.errors.empty());
    }
}

TEST(PatchWrites, SparseFields) {
    const ModPackage p = modtest::package(
        "a", "1.0.0",
        kFeatures + option("m", 0xFFFFFFFF, 0x80012345) + option("b", 255, 0x11) +
            // lui $v0, 0x8001; ori $v0, $v0, 0x2345, then two more guard bytes
            patch("expected = \"01 80 02 3c 45 23 42 34 11 22\"\nfields = [{ offset = 9, replace = \"99\" }, "
                  "{ offset = 0, option = \"m\", encoding = \"mips_lui_ori_u32\" }, "
                  "{ offset = 8, option = \"b\", encoding = \"u8\" }]\n"));
    using Field = ModResolution::Write::Field;

    // Same high half, new low half: one 2-byte field at offset 4, low byte first; the u8 field
    // equal to its guard byte is dropped; the fields come out by offset.
    ModResolution plan = writes_of(p, values({{"m", std::to_string(0x80015678)}}));
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_TRUE(plan.writes[0].replacement.empty());
    EXPECT_EQ(plan.writes[0].expected.size(), 10u);
    EXPECT_EQ(plan.writes[0].fields, (std::vector<Field>{{4, {0x78, 0x56}}, {9, {0x99}}}));

    plan = writes_of(p, values({{"m", std::to_string(0x12345678)}, {"b", "171"}}));
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.writes[0].fields,
              (std::vector<Field>{{0, {0x34, 0x12}}, {4, {0x78, 0x56}}, {8, {0xAB}}, {9, {0x99}}}));

    plan = writes_of(p, values({{"m", "x"}}));
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_EQ(plan.errors, std::vector<std::string>{"a/f: could not encode sparse field option m"});

    // Every run equal to the guard: no write and no message.
    const ModPackage same =
        modtest::package("a", "1.0.0",
                         kFeatures + option("b", 255, 0x22) +
                             patch("expected = \"11 22\"\nfields = [{ offset = 0, replace = \"11\" }, "
                                   "{ offset = 1, option = \"b\", encoding = \"u8\" }]\n"));
    plan = writes_of(same);
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.errors.empty());
}

TEST(PatchWrites, WhenIntegerBoundaries) {
    const ModPackage p = modtest::package(
        "a", "1.0.0",
        kFeatures + option("n", 10) +
            patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", value = 5 }\n",
                  0x80010000) +
            patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"ge\", value = 5 }\n",
                  0x80020000) +
            patch("expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"ne\", value = 4 }\n",
                  0x80030000));
    const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> cases = {
        {"4", {0x80010000}},
        {"5", {0x80020000, 0x80030000}},
        {"-3", {0x80010000, 0x80030000}},  // unchecked stored value, still a canonical integer
        {"05", {}},                        // not canonical: every predicate fails silently
        {"x", {}},
    };
    for (const auto &[value, written] : cases) {
        const ModResolution plan = writes_of(p, values({{"n", value}}));
        EXPECT_EQ(addresses(plan), written) << value;
        EXPECT_TRUE(plan.errors.empty()) << value;
    }
}

}  // namespace
