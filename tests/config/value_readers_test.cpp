/*
 * Table-driven checks of the small readers that turn config text into numbers, modes and paths,
 * plus a test of which registers an instruction word reads. The value tests run rows of input and
 * expected result through one loop and stream the input, so a failure names its row. Refusals are
 * checked as closely as successes: either by the exact exception text, or by preloading the
 * outputs and requiring them unchanged. The path tests build real folder trees in temporary
 * directories, because the root search depends on which marker files exist.
 */
#include <gtest/gtest.h>

#include <optional>

#include "config/value_readers.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

// Only std::runtime_error is caught. The exceptions std::stoul throws itself derive from
// std::logic_error, so one leaking out of parse_hex unwrapped would fail the test instead of being
// returned here.
std::string hex_error(const std::string &text) {
    try {
        parse_hex(text, "f");
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    // Matches no expected message, so input that is wrongly accepted fails the caller's
    // comparison.
    return "(no error)";
}

void touch(const fs::path &p) { qmtest::write_file(p, {}); }

}  // namespace

TEST(ParseHex, AcceptsTheShapesOfAnUnsignedHexConversion) {
    const struct {
        const char *text;
        u32 value;
    } cases[] = {
        {"0x8001A954", 0x8001A954u}, {"8001a954", 0x8001A954u}, {"  ff", 255},     {"ffzz", 255},
        {"-1", 0xFFFFFFFFu},         {"+0X10", 16},             {"0xzz", 0},       {"FFFFFFFF", 0xFFFFFFFFu},
        {"000000000ffffffff", 0xFFFFFFFFu},  // leading zeros do not count toward the range
    };
    // Parsing stops at the first non-hex character: "0xzz" yields 0 from its leading "0", while
    // "zz" has no digit to start from and is refused in the next test.
    for (const auto &c : cases) EXPECT_EQ(parse_hex(c.text, "f"), c.value) << c.text;
}

TEST(ParseHex, RefusalsNameFieldTextAndReason) {
    EXPECT_EQ(hex_error("zz"), "config field 'f': expected hex string, got 'zz' (stoul: no conversion)");
    const struct {
        const char *text;
        const char *reason;
    } cases[] = {
        {"", "(stoul: no conversion)"},
        {"-", "(stoul: no conversion)"},
        {"100000000", "(stoul: out of range)"},
        {"-100000000", "(stoul: out of range)"},
        {"123456789abcdef0123", "(stoul: out of range)"},
    };
    for (const auto &c : cases) {
        const std::string msg = hex_error(c.text);
        EXPECT_TRUE(msg.ends_with(c.reason)) << c.text << " -> " << msg;
        // The offending text must be quoted unaltered, even when empty, which gives got ''.
        EXPECT_NE(msg.find("got '" + std::string(c.text) + "'"), std::string::npos) << msg;
    }
}

// Plain counts run from 2 to 8640 and are decimal despite a leading zero: "0720" is 720, not octal
// 464. One line is reachable only as "native".
TEST(PsxIrParse, PresetsAndPlainLineCounts) {
    const struct {
        const char *text;
        int ok;
        s32 lines;
    } cases[] = {
        {"4K", 1, 2160},   {"Display", 1, -1}, {"native", 1, 1},   {"1080p", 1, 1080}, {"1080", 1, 1080},
        {"0720", 1, 720},  {"2", 1, 2},        {"8640", 1, 8640},  {"8641", 0, 0},     {"99999999999", 0, 0},
        {"1", 0, 0},       {"0", 0, 0},        {"+5", 0, 0},       {"1080 ", 0, 0},    {"4k ", 0, 0},
        {"", 0, 0},        {"-1", 0, 0},       {"1080p5", 0, 0},
    };
    for (const auto &c : cases) {
        // No row expects 12345, so finding it afterwards proves a refusal did not write to the
        // output.
        s32 out = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.lines : 12345) << c.text;
    }
    s32 out = 7;
    EXPECT_EQ(psx_ir_parse(nullptr, &out), 0);
    EXPECT_EQ(out, 7);
}

// The limits are 4:3 and 32:9 inclusive. "100:75" is refused although it equals 4:3, and
// 4294967312 is 2^32 + 16, which would pass as 16:9 if it were cut to 32 bits.
TEST(ParseAspectRatio, RangeAndShape) {
    const struct {
        const char *text;
        bool ok;
        int w, h;
    } cases[] = {
        {"16:9", true, 16, 9}, {"4:3", true, 4, 3},  {"32:9", true, 32, 9}, {" 16:9", true, 16, 9},
        {"16: 9", true, 16, 9}, {"5:4", false, 0, 0}, {"33:9", false, 0, 0}, {"100:75", false, 0, 0},
        {":3", false, 0, 0},   {"3:", false, 0, 0},  {"16 :9", false, 0, 0}, {"169", false, 0, 0},
        {"16:9x", false, 0, 0}, {"-16:-9", false, 0, 0}, {"4294967312:9", false, 0, 0},
    };
    for (const auto &c : cases) {
        int w = -7, h = -7;
        EXPECT_EQ(parse_aspect_ratio(c.text, w, h), c.ok) << c.text;
        EXPECT_EQ(w, c.ok ? c.w : -7) << c.text;
        EXPECT_EQ(h, c.ok ? c.h : -7) << c.text;
    }
}

TEST(PadModes, BothReadersAndTheInverse) {
    // The fallback 9 is no real mode, so getting it back shows that empty text selects the
    // caller's default.
    EXPECT_EQ(pad_mode_from_string("DIGITAL", 9), 2);
    EXPECT_EQ(pad_mode_from_string("Analog", 9), 1);
    EXPECT_EQ(pad_mode_from_string("", 9), 9);
    EXPECT_EQ(pad_mode_from_settings_string("Digital", 9), 2);
    // The settings reader takes hybrid as 1, whereas pad_mode_from_string throws on it below.
    EXPECT_EQ(pad_mode_from_settings_string("HYBRID", 9), 1);
    EXPECT_EQ(pad_mode_from_settings_string("", 9), 9);
    try {
        pad_mode_from_string("Hybrid", 1);
        ADD_FAILURE() << "hybrid accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(),
                     "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
                     "game.toml value. Use \"analog\" or \"digital\" here.");
    }
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(0), "analog");
}

TEST(DrawDistanceClampReads, SourceOperandsOnly) {
    // Packs opcode, rs, rt and a fixed immediate of 0x10: itype(9, 2, 3) is 0x24430010.
    auto itype = [](u32 op, u32 rs, u32 rt) { return op << 26 | rs << 21 | rt << 16 | 0x10; };
    // Opcode and shift amount stay 0, so funct alone picks the operation: rtype(4, 5, 6, 33) is
    // 0x00853021.
    auto rtype = [](u32 rs, u32 rt, u32 rd, u32 funct) { return rs << 21 | rt << 16 | rd << 11 | funct; };
    const struct {
        u32 insn, reg;
        bool reads;
    } cases[] = {
        {itype(9, 2, 3), 2, true},           // ADDIU rs
        {itype(9, 2, 3), 3, false},          // ... its rt is written, not read
        {itype(9, 0, 3), 0, false},          // register 0 never counts
        {itype(14, 5, 3), 5, true},          // XORI
        {itype(15, 2, 3), 2, false},         // LUI
        {itype(35, 2, 3), 2, false},         // LW is not ALU
        {rtype(0, 5, 6, 0), 5, true},        // SLL rt
        {rtype(7, 5, 6, 0), 7, false},       // SLL's rs field is not an operand
        {rtype(4, 5, 6, 33), 5, true},       // ADDU rt
        {rtype(4, 5, 6, 43), 4, true},       // SLTU rs
        {rtype(4, 5, 6, 6), 4, true},        // SRLV
        {rtype(4, 0, 0, 8), 4, false},       // JR
        {rtype(4, 5, 6, 26), 4, false},      // DIV
        {itype(9, 2, 3), 32, false},         // out of range register
    };
    for (const auto &c : cases) EXPECT_EQ(draw_distance_clamp_reads(c.insn, c.reg), c.reads) << std::hex << c.insn;
}

// Only a final .bin or .exe is dropped, in any letter case. Unlike std::filesystem's stem(),
// ".bin" becomes empty.
TEST(DeriveOutStem, DropsImageSuffixes) {
    const struct {
        const char *in, *out;
    } cases[] = {{"GAME.BIN", "GAME"}, {"main.Bin", "main"}, {"SLXQ_077.EXE", "SLXQ_077"}, {".bin", ""},
                 {"bin", "bin"},       {"x.iso", "x.iso"},   {"game.bin.txt", "game.bin.txt"}};
    for (const auto &c : cases) EXPECT_EQ(derive_out_stem(c.in), c.out) << c.in;
}

TEST(PathHelpers, AbsolutenessAndResolution) {
    EXPECT_TRUE(host_path_is_absolute("/a/b"));
    EXPECT_FALSE(host_path_is_absolute("a/b"));
    EXPECT_FALSE(host_path_is_absolute("C:/a"));
    EXPECT_FALSE(host_path_is_absolute(""));

    EXPECT_EQ(host_resolve("/base", "x/y.bin"), fs::path("/base/x/y.bin"));
    EXPECT_EQ(host_resolve("/base", "/abs/y.bin"), fs::path("/abs/y.bin"));
    // A relative base is itself completed from the current directory, so the result is absolute.
    const fs::path completed = host_resolve("rel", "y.bin");
    EXPECT_EQ(completed, fs::current_path() / "rel" / "y.bin");
}

TEST(PathHelpers, RelativeToFolder) {
    qmtest::TempDir tmp;
    const fs::path folder = tmp.path() / "proj";
    touch(folder / "sub" / "a.bin");
    touch(tmp.path() / "other" / "b.bin");

    EXPECT_EQ(relative_to_folder(folder / "sub" / "a.bin", folder), fs::path("sub/a.bin"));
    // The file need not exist to be made relative.
    EXPECT_EQ(relative_to_folder(folder / "sub" / "missing.bin", folder), fs::path("sub/missing.bin"));
    const fs::path sibling = tmp.path() / "other" / "b.bin";
    // A path outside the folder comes back unchanged, not as "../other/b.bin".
    EXPECT_EQ(relative_to_folder(sibling, folder), sibling);
    EXPECT_EQ(relative_to_folder("sub/a.bin", folder), fs::path("sub/a.bin"));
    EXPECT_EQ(relative_to_folder(sibling, ""), sibling);
}

TEST(PathHelpers, FindProjectRoot) {
    qmtest::TempDir tmp;
    // The licence marker decides at once, before any directory marker nearer the file.
    const fs::path licensed = tmp.path() / "lic" / "cfg";
    touch(licensed / "licenses" / "quillmere-LICENSE");
    touch(licensed / "CMakeLists.txt");
    touch(tmp.path() / "lic" / ".git");
    EXPECT_EQ(find_project_root(licensed / "game.toml"), licensed);

    // Directory markers are searched upwards through eight folders, the file's own first.
    for (int levels : {0, 3, 7, 8, 9}) {
        const fs::path top = tmp.path() / ("deep" + std::to_string(levels));
        fs::path dir = top;
        // Zero levels leaves dir equal to top, putting the marker beside the file.
        for (int i = 0; i < levels; ++i) dir /= "d" + std::to_string(i);
        fs::create_directories(dir);
        touch(top / ".gitignore");
        // The file's own folder counts as the first of eight, so a marker 7 levels up is the last
        // one found. From 8 up the search gives up and answers the file's own folder.
        const fs::path expected = levels < 8 ? top : dir;
        EXPECT_EQ(find_project_root(dir / "game.toml"), expected) << levels << " levels up";
    }
}

TEST(PathHelpers, FindProjectRootOfARelativeFile) {
    // "game.toml" has an empty parent path, so the search must start from the current directory,
    // which has to be this temporary folder for the marker to be found.
    qmtest::TempDir tmp(/*enter=*/true);
    touch(tmp.path() / "licenses" / "quillmere-LICENSE");
    EXPECT_EQ(find_project_root("game.toml"), fs::current_path());
}
