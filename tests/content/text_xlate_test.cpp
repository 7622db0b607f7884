// Text translation: table loading from TOML folders, string redirection at dispatch over the
// 2 MiB guest RAM, labels, in-place messages, separators, VRAM patches, capture and the
// debug replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "alloc_failure.h"
#include "content/text_xlate.h"
#include "core/bus/bus.h"
#include "core/core_test_seams.h"
#include "core/dispatch/fntrace.h"
#include "gpu/renderer.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<u8>;

// The stack pointer that dispatch() hands over unless a test gives its own.
constexpr u32 kSp = 0x801FF000u;
// Where a translated string is expected to land: the stack pointer rounded down to 8 bytes, less
// 0x900. For kSp that is 0x801FF000 - 0x900 = 0x801FE700. It holds for dispatches with kSp alone,
// so a test with another stack pointer can't compare against it.
constexpr u32 kScratch = (kSp & ~7u) - 0x900u;

// A translations folder under a fresh base directory.
struct Tables {
    fs::path base;
    explicit Tables(const std::string &name) {
        // The process id keeps test processes running side by side out of each other's folders.
        // Within one process the name must differ between objects alive together, because the
        // constructor empties the folder it is given.
        base = fs::temp_directory_path() / ("qm_xlate_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "translations");
    }
    ~Tables() { fs::remove_all(base); }
    // Writes or replaces one file of the folder. The stream is a temporary, so the text is flushed
    // and closed when the statement ends and a load right after it sees the whole file.
    void file(const std::string &name, const std::string &text) const {
        std::ofstream(base / "translations" / name) << text;
    }
    // Loads with the given language and returns what the load printed.
    std::string load(const char *lang) const {
        ::unsetenv("PSX_LANG");
        // The load's summary and complaints go to stderr. PSX_LANG is cleared first because it
        // overrides the language argument, as the first test shows with "fr" against "en".
        testing::internal::CaptureStderr();
        text_xlate_init(base.string().c_str(), lang);
        return testing::internal::GetCapturedStderr();
    }
};

u8 *ram() { return memory_get_ram_ptr(); }
// Guest address to RAM offset: the low 21 bits, so 0x80100000 gives 0x100000. An address just past
// the end wraps to the start, 0x80200000 giving 0.
u32 off(u32 addr) { return addr & 0x1FFFFF; }
// Only the start address is masked and the copy itself doesn't wrap, so addr plus the size of b
// has to stay within the 2 MiB.
void put(u32 addr, const Bytes &b) { std::memcpy(ram() + off(addr), b.data(), b.size()); }
Bytes get(u32 addr, size_t n) { return Bytes(ram() + off(addr), ram() + off(addr) + n); }

// Dispatches once with a0 = addr and returns the resulting a0.
u32 dispatch(u32 addr, u32 sp = kSp) {
    CPUState cpu{};
    cpu.gpr[4] = addr;
    // The other three argument registers hold all ones, so a0 is the one register that names a
    // string placed by the test.
    cpu.gpr[5] = cpu.gpr[6] = cpu.gpr[7] = 0xFFFFFFFFu;
    cpu.gpr[29] = sp;
    text_xlate_on_dispatch(&cpu, 0x80012340u);
    return cpu.gpr[4];
}
// Enough dispatches for one RAM pass over labels, messages and separators.
void run_pass() {
    for (int i = 0; i < 512; ++i) dispatch(0xFFFFFFFFu);
}
// The reply is read back up to its NUL, so size must be at least 1. A reply longer than size - 1
// comes back cut, and a search in it can then miss.
std::string debug(const char *cmd, int size = 4096) {
    std::vector<char> buf(static_cast<size_t>(size));
    text_xlate_debug_json(cmd, buf.data(), size);
    return buf.data();
}

// A small JSON checker: true when the whole text is one JSON value.
struct Json {
    // The read position, which every method moves forward. The text must end in a NUL, since that
    // is what stops the scans, and must outlive the checker.
    const char *p;
    void ws() { while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r') ++p; }
    // Picks the kind of value from its first character and leaves p just behind it. On false the
    // position has no meaning and the callers give up at once.
    bool value() {
        ws();
        if (*p == '{') return compound('}', true);
        if (*p == '[') return compound(']', false);
        if (*p == '"') return str();
        for (const char *lit : {"true", "false", "null"})
            if (std::strncmp(p, lit, std::strlen(lit)) == 0) return p += std::strlen(lit), true;
        // Numbers are checked loosely: a run of digits, signs, dots and exponent letters passes,
        // so "1.2.3" would too. What matters is that at least one character was taken, which makes
        // an empty place, as after a trailing comma, fail.
        const char *s = p;
        if (*p == '-') ++p;
        while ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' || *p == '+') ++p;
        return p != s;
    }
    // Entered with p on the opening quote; leaves it behind the closing one. A raw control byte or
    // the end of the text inside the string makes it fail.
    bool str() {
        for (++p; *p != '"'; ++p) {
            if (!*p || static_cast<unsigned char>(*p) < 0x20) return false;
            // A backslash takes the next character along, so an escaped quote doesn't end the
            // string.
            if (*p == '\\') ++p;
        }
        return ++p, true;
    }
    // Reads an object or an array, which differ only in the closing character and in the "key":
    // before each value. It calls value() for the members, so nesting is handled by recursion.
    bool compound(char close, bool object) {
        ++p, ws();
        // An empty object or array ends here. Inside the loop a closing character is accepted only
        // after a value, so "[1,]" fails.
        if (*p == close) return ++p, true;
        for (;;) {
            if (object) {
                ws();
                if (*p != '"' || !str()) return false;
                ws();
                if (*p++ != ':') return false;
            }
            if (!value()) return false;
            ws();
            if (*p == close) return ++p, true;
            if (*p++ != ',') return false;
        }
    }
    // After the one value nothing but white space may follow, so a reply with a second value or
    // stray text behind it is refused.
    static bool valid(const std::string &s) {
        Json j{s.c_str()};
        if (!j.value()) return false;
        j.ws();
        return *j.p == 0;
    }
};

const std::string kKanji2 = "889f88a0";  // two kanji
const std::string kKana3 = "82a082a282a4";  // three hiragana

}  // namespace

// The files are loaded with PSX_LANG and the argument in disagreement, then each source is placed
// in RAM and dispatched to see which text the table holds for it. The summary counts the entries
// kept, five, and not the seven written in the two .toml files.
TEST(TextXlateTables, LanguageChoiceHexAndLaterFileWins) {
    Tables t("lang");
    t.file("a.toml", R"(
[[entry]]
src_hex = "889f88a0"
fr = "F"
en = "E"
[[entry]]
src_hex = "82a082a282a4"
en = "E"
[[entry]]
src_hex = "8e9a8e9b"
de = "nope"
[[entry]]
src_hex = "4142434"
en = "H"
[[entry]]
src_hex = "41424G"
en = "bad"
[[entry]]
src_hex = "83418343"
en = "first"
)");
    t.file("b.toml", R"(
[[entry]]
src_hex = "83418343"
en = "second"
)");
    t.file("notes.txt", "[[entry]]\nsrc_hex = \"5a5a5a\"\nen = \"Z\"\n");
    ::setenv("PSX_LANG", "fr", 1);
    testing::internal::CaptureStderr();
    text_xlate_init(t.base.string().c_str(), "en");
    const std::string line = testing::internal::GetCapturedStderr();
    ::unsetenv("PSX_LANG");
    // Two files are counted though the folder holds three, as notes.txt is passed over, and the
    // language shown is the variable's "fr", not the argument's "en".
    EXPECT_EQ(line, "[xlate] loaded 5 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s) in " +
                        (t.base / "translations").string() + " (lang=fr apply=on)\n");

    struct Case {
        const char *src_hex;
        Bytes expect;  // scratch bytes; empty: the register is left
    } cases[] = {
        {"889f88a000", {0x82, 0x65, 0x00}},            // "fr" wins over "en"
        {"82a082a282a400", {0x82, 0x64, 0x00}},        // only "en"
        {"8e9a8e9b00", {}},                            // neither key
        {"41424300", {0x82, 0x67, 0x00}},              // 7 digits give 3 bytes
        {"83418343000000", {0x82, 0x93, 0x82, 0x85}},  // later file wins
        {"5a5a5a00", {}},                              // not a .toml file
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src_hex);
        std::string hex = c.src_hex;
        Bytes src;
        // Two digits make one byte: "889f" gives 0x88, 0x9f. An odd last digit would be dropped by
        // the loop's condition.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) src.push_back(static_cast<u8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        put(0x80100000u, {0x00});
        // The cases share one address, so each source brings its own 00. Without it "8e9a8e9b"
        // would run on into the 82 a4 left by the longer string before it.
        put(0x80100001u, src);
        const u32 a0 = dispatch(0x80100001u);
        if (c.expect.empty()) {
            EXPECT_EQ(a0, 0x80100001u);
        } else {
            EXPECT_EQ(a0, kScratch);
            // Only as many bytes as the case lists are compared. For the last case these are the
            // first two letters: 82 93 is a full-width "s" and 82 85 an "e", which tells "second"
            // from "first".
            EXPECT_EQ(get(kScratch, c.expect.size()), c.expect);
        }
    }
}

// Under "jp" the entry is still counted but the label is not, and nothing applies. Changing to
// "en" has to read the folder again for the label to appear.
TEST(TextXlateTables, NativeEmptyFolderLanguageAndBadElements) {
    Tables t("native");
    t.file("a.toml", R"(
[[entry]]
src_hex = "889f88a0"
en = "E"
[[glyph_label]]
addr = 0x80100000
src_hex = "889f"
en = "X"
[[msg_sep]]
addr = 0x80100010
)");
    EXPECT_NE(t.load("jp").find("loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s)"),
              std::string::npos);
    EXPECT_NE(debug("stats").find("\"apply\":false"), std::string::npos);

    // Setting the current language again does not reload; another one does.
    testing::internal::CaptureStderr();
    text_xlate_set_language("jp");
    // A load prints its summary, so silence here shows that none took place.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    text_xlate_set_language("en");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("1 glyph-labels"), std::string::npos);

    Tables empty("empty");
    empty.file("readme.txt", "nothing");
    // With nothing loaded, translation stays off even though "en" is a language to translate into.
    // The text file doesn't count as a file read.
    EXPECT_EQ(empty.load("en"), "[xlate] loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 "
                                "file(s) in " + (empty.base / "translations").string() + " (lang=en apply=off)\n");

    // An element that is not a table is skipped with one line; the rest of the file loads.
    Tables bad("bad");
    // Each array mixes a bare value with a good table. Elements are numbered from 1 in the
    // messages, so the bad first one is reported as element 1, and the good second one has to
    // survive it.
    bad.file("a.toml", "entry = [ \"oops\", { src_hex = \"889f88a0\", en = \"E\" } ]\n"
                       "glyph_label = [ 7, { addr = 0x80100000, src_hex = \"889f\", en = \"X\" } ]\n");
    const std::string out = bad.load("en");
    EXPECT_NE(out.find("[xlate] a.toml: entry element 1 is not a table, skipped\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[xlate] a.toml: glyph_label element 1 is not a table, skipped\n"), std::string::npos);
    EXPECT_NE(out.find("loaded 1 entries + 1 glyph-labels"), std::string::npos);
    EXPECT_NE(out.find("apply=on"), std::string::npos);
}

TEST(TextXlateTables, ALoadThatRunsOutOfMemoryLoadsNothing) {
    // Every allocation of a start-up load fails in turn (the folder, the listing, the files):
    // the load is whole or loads nothing, never a part of the tables.
    Tables t("memory");
    t.file("a.toml", "[[entry]]\nsrc_hex = \"889f88a0\"\nen = \"First\"\n");
    t.file("b.toml", "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"889f\"\nen = \"X\"\n");
    // Both paths are built before any allocation is made to fail, so the failures fall in the load
    // and not in the test's own strings.
    const std::string base = t.base.string(), nowhere = (t.base / "nowhere").string();
    int failures = 0;
    // n moves the failing allocation one further on each round. The loop has no other bound: it
    // ends when a load finishes with the failure still pending, meaning it made too few
    // allocations to reach it.
    for (long n = 0;; ++n) {
        text_xlate_init(nowhere.c_str(), "en");  // no tables, and another folder to leave behind
        ::unsetenv("PSX_LANG");
        testing::internal::CaptureStderr();
        bool spared;
        {
            qmtest::AllocFailAfter armed(n);
            text_xlate_init(base.c_str(), "en");
            // Has to be asked while the guard is still alive and before anything else allocates,
            // otherwise the answer would not be about the load.
            spared = qmtest::alloc_fail_pending();
        }
        const std::string out = testing::internal::GetCapturedStderr();
        const std::string stats = debug("stats");
        // The outcome is judged by the summary line and not by spared, so a load that got over a
        // failed allocation may count as whole. What is refused is anything between whole and
        // empty.
        const bool whole = out.find("loaded 1 entries + 1 glyph-labels") != std::string::npos;
        if (whole) {
            EXPECT_NE(stats.find("\"apply\":true"), std::string::npos) << "allocation " << n << ": " << stats;
        } else {
            ++failures;
            EXPECT_NE(out.find("out of memory"), std::string::npos) << "allocation " << n << ": " << out;
            EXPECT_NE(stats.find("\"apply\":false"), std::string::npos) << "allocation " << n << ": " << stats;
            EXPECT_NE(stats.find("\"table_entries\":0,"), std::string::npos) << "allocation " << n << ": " << stats;
            EXPECT_NE(stats.find("\"glyph_labels\":0,"), std::string::npos) << "allocation " << n << ": " << stats;
        }
        if (spared) break;
    }
    // Guards against a loop that ends at once: without real failures the checks above would have
    // tested nothing.
    EXPECT_GT(failures, 10);
}

// A patch needs w * h pixels of two bytes. The first one's 2 * 2 pixels take 8 bytes and "fr_hex"
// has 6; the second one's right edge is 1023 + 2 = 1025, past the 1024 columns.
TEST(TextXlateTables, VramPatchSizesAndGlyphWidths) {
    Tables t("sizes");
    t.file("a.toml", R"(
[[vram_patch]]
x = 10
y = 10
w = 2
h = 2
src_hex = "0100020003000400"
fr_hex = "050006000700"
en_hex = "0500060007000800"
[[vram_patch]]
x = 1023
y = 0
w = 2
h = 1
src_hex = "01000200"
en_hex = "03000400"
[[glyph_label]]
addr = 0x80100000
src_hex = "889f88a0"
en = "X"
width = 2
[[glyph_label]]
addr = 0x80100000
src_hex = "889f88a0"
en = "X"
)");
    ::setenv("PSX_LANG", "fr", 1);
    testing::internal::CaptureStderr();
    // No language is passed here, so "fr" comes from PSX_LANG alone.
    text_xlate_init(t.base.string().c_str(), nullptr);
    const std::string line = testing::internal::GetCapturedStderr();
    ::unsetenv("PSX_LANG");
    // The "fr_hex" replacement has the wrong size and wins over "en_hex"; the second patch
    // leaves VRAM; the narrow label is skipped, the one without a width uses its source size.
    EXPECT_NE(line.find("loaded 0 entries + 1 glyph-labels + 0 vram-patches"), std::string::npos) << line;
    // The label that is left has a source of four bytes, hence width 4. Its text exists in "en"
    // only and is used under "fr" all the same.
    EXPECT_NE(debug("glyph").find("\"width\":4"), std::string::npos);
}

// Translation of a string in RAM through the dispatch hook.
class TextXlateDispatch : public ::testing::Test {
protected:
    // One folder serves the whole test. A test that writes a.toml again replaces the earlier
    // table, which takes effect at the next load.
    Tables t{"dispatch"};
    void SetUp() override {
        // All 2 MiB are cleared before and after a test, so strings and patches of one can't be
        // found by another.
        std::memset(ram(), 0, 0x200000);
        ::unsetenv("PSX_XLATE_LE");
        ::unsetenv("PSX_XLATE_ALLOW_NUL");
        ::setenv("PSX_XLATE_CAPTURE", "0", 1);
    }
    void TearDown() override {
        ::unsetenv("PSX_XLATE_LE");
        ::unsetenv("PSX_XLATE_ALLOW_NUL");
        ::unsetenv("PSX_XLATE_CAPTURE");
        std::memset(ram(), 0, 0x200000);
    }
    // Appends one entry. The text goes between TOML quotes as it is, so the caller does the
    // escaping: "A\\nB" in C++ puts \n in the file, which TOML reads as a line break. A ram_addr
    // of 0 leaves the key out.
    void entry(std::string &toml, const std::string &src_hex, const std::string &text, const char *term = "nul",
               u32 ram_addr = 0) {
        toml += "[[entry]]\nsrc_hex = \"" + src_hex + "\"\nen = \"" + text + "\"\nterm = \"" + term + "\"\n";
        if (ram_addr) toml += "ram_addr = " + std::to_string(ram_addr) + "\n";
    }
    // Places src at addr (after a NUL) with a NUL or 0xFFFF terminator.
    void place(u32 addr, const Bytes &src, bool ffff = false) {
        // The byte before addr is written too, so addr can't be the first byte of RAM and
        // neighbouring strings need a gap.
        put(addr - 1, {0x00});
        put(addr, src);
        put(addr + static_cast<u32>(src.size()), ffff ? Bytes{0xFF, 0xFF} : Bytes{0x00});
    }
};

TEST_F(TextXlateDispatch, CandidatesLengthsAndStackLimits) {
    std::string toml;
    entry(toml, "889f88a0", "K");
    entry(toml, "4142", "two");
    entry(toml, "414243", "three");
    // Turns a row of fives into the hex of 0x41 followed by 0x55 bytes: 1022 digits make 511
    // bytes, matching l511 below. The next line does the same for 512.
    entry(toml, std::string(511 * 2, '5').replace(0, 2, "41"), "L511");
    entry(toml, std::string(512 * 2, '5').replace(0, 2, "41"), "L512");
    // Every ASCII letter becomes a two-byte code, so 256 letters make 512 bytes, the longest
    // translation accepted, and 257 make 514, which is refused.
    entry(toml, "82a082a282a4", std::string(256, 'x'));
    entry(toml, "82a082a282a6", std::string(257, 'x'));
    t.file("a.toml", toml);
    t.load("en");

    struct Case {
        const char *name;
        Bytes src;
        u32 sp;
        bool translated;
    };
    // Both sources are in the table, so the 512-byte one is turned down for its length and not for
    // want of an entry.
    Bytes l511(511, 0x55), l512(512, 0x55);
    l511[0] = l512[0] = 0x41;
    const Case cases[] = {
        {"two kanji", {0x88, 0x9f, 0x88, 0xa0}, kSp, true},
        {"two ASCII letters", {0x41, 0x42}, kSp, false},
        {"three letters", {0x41, 0x42, 0x43}, kSp, true},
        {"511 bytes", l511, kSp, true},
        {"512 bytes", l512, kSp, false},
        {"512-byte translation", {0x82, 0xa0, 0x82, 0xa2, 0x82, 0xa4}, kSp, true},
        {"514-byte translation", {0x82, 0xa0, 0x82, 0xa2, 0x82, 0xa6}, kSp, false},
        {"stack below 0x80001000", {0x88, 0x9f, 0x88, 0xa0}, 0x80000FF8u, false},
    };
    u32 addr = 0x80100000u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        place(addr, c.src);
        // Compared with addr and not with kScratch, because the place of the translation depends
        // on the stack pointer, which one case changes.
        EXPECT_EQ(dispatch(addr, c.sp) != addr, c.translated);
        // The step is larger than the longest source with its terminator, 513 bytes, so no case
        // reads what another one left.
        addr += 0x1000;
    }
}

// The dispatcher's function trace looks for text only while translation applies or captures:
// each load arms or clears its hook, and an armed hook redirects through the trace itself.
TEST_F(TextXlateDispatch, TheTraceLooksForTextOnlyWhileTranslationAppliesOrCaptures) {
    std::string toml;
    entry(toml, "889f88a0", "K");
    t.file("a.toml", toml);
    const Bytes kanji = {0x88, 0x9f, 0x88, 0xa0};
    struct Case {
        const char *name;
        const char *lang;
        const char *capture;
        bool armed;
        bool translated;
    };
    // The order is part of the test: the second load has to clear the hook that the first one set,
    // and the later ones have to set it again.
    const Case cases[] = {
        {"a table in another language", "en", "0", true, true},
        {"the game's own language", "jp", "0", false, false},
        {"capture in the game's own language", "jp", "1", true, false},
        {"a table again", "en", "0", true, true},
    };
    u32 addr = 0x80100000u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("PSX_XLATE_CAPTURE", c.capture, 1);
        t.load(c.lang);
        // Being armed and translating are separate: with capture on under "jp" the hook is there
        // to see the strings, yet the register must stay as it was.
        EXPECT_EQ(fntrace_text_hook() != nullptr, c.armed);
        place(addr, kanji);
        CPUState cpu{};
        cpu.gpr[4] = addr;
        cpu.gpr[5] = cpu.gpr[6] = cpu.gpr[7] = 0xFFFFFFFFu;
        cpu.gpr[29] = kSp;
        // Goes through the trace and not straight to text_xlate_on_dispatch(), so it also shows
        // that the hook is really called from there.
        fntrace_record(&cpu, 0x80012340u);
        EXPECT_EQ(cpu.gpr[4] != addr, c.translated);
        addr += 0x1000;
    }
    Tables empty("unarmed");
    empty.load("en");
    // The language is "en", but the folder has no tables and the last case left capture off, so
    // there is nothing to look for text for.
    EXPECT_EQ(fntrace_text_hook(), nullptr);
}

TEST_F(TextXlateDispatch, EncodingByteOrderControlBytesAndLineBreaks) {
    std::string toml;
    entry(toml, "889f88a0", "AB");
    entry(toml, "889f0388a0", "C");
    entry(toml, "82a082a282a4", "A\\nB");
    entry(toml, "82a082a282a6", "A\\nB");
    t.file("a.toml", toml);
    t.load("en");

    place(0x80100000u, {0x88, 0x9f, 0x88, 0xa0});
    ASSERT_EQ(dispatch(0x80100000u), kScratch);
    // Full-width letters count up from 82 60 for "A". The high byte comes first here, then a
    // single 00 as the source had.
    EXPECT_EQ(get(kScratch, 5), (Bytes{0x82, 0x60, 0x82, 0x61, 0x00}));

    // A control byte blocks a NUL-terminated source, not a 0xFFFF-terminated one.
    place(0x80101000u, {0x88, 0x9f, 0x03, 0x88, 0xa0});
    EXPECT_EQ(dispatch(0x80101000u), 0x80101000u);
    place(0x80102000u, {0x88, 0x9f, 0x03, 0x88, 0xa0}, true);
    ASSERT_EQ(dispatch(0x80102000u), kScratch);
    // The entry says "nul", yet the result ends in FF FF: the terminator written follows the
    // string found in RAM.
    EXPECT_EQ(get(kScratch, 4), (Bytes{0x82, 0x62, 0xFF, 0xFF}));

    // A line break becomes FE FF before a 0xFFFF terminator and vanishes before a NUL.
    place(0x80103000u, {0x82, 0xa0, 0x82, 0xa2, 0x82, 0xa4}, true);
    ASSERT_EQ(dispatch(0x80103000u), kScratch);
    EXPECT_EQ(get(kScratch, 8), (Bytes{0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}));
    place(0x80104000u, {0x82, 0xa0, 0x82, 0xa2, 0x82, 0xa6});
    ASSERT_EQ(dispatch(0x80104000u), kScratch);
    EXPECT_EQ(get(kScratch, 5), (Bytes{0x82, 0x60, 0x82, 0x61, 0x00}));

    ::setenv("PSX_XLATE_LE", "1", 1);
    ::setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
    // The load picks up the two variables just set. The strings placed earlier are still in RAM,
    // because a translation goes to the scratch area and leaves its source alone.
    t.load("en");
    ASSERT_EQ(dispatch(0x80100000u), kScratch);
    // With PSX_XLATE_LE each code is stored low byte first, so 82 60 becomes 60 82.
    EXPECT_EQ(get(kScratch, 5), (Bytes{0x60, 0x82, 0x61, 0x82, 0x00}));
    // The same string with a control byte before its NUL was refused above; PSX_XLATE_ALLOW_NUL
    // lets it through.
    ASSERT_EQ(dispatch(0x80101000u), kScratch);
}

TEST_F(TextXlateDispatch, LabelsMessagesSeparatorsPatchOnceTheirBytesAreThere) {
    std::string toml;
    // Four letters need 8 bytes and the source has 6, so "ABC" is what fits.
    entry(toml, "889f88a088a1", "ABCD", "nul", 0x80110000u);  // longer than its source: cut
    entry(toml, "889f88a088a2", "A", "nul", 0x80111000u);     // shorter: padded
    // An odd width: 7 bytes hold three codes, and the byte left over stays 00.
    toml += "[[glyph_label]]\naddr = 0x80112000\nsrc_hex = \"889f88a0\"\nen = \"ABCD\"\nwidth = 7\n";
    toml += "[[glyph_label]]\naddr = 0x80114000\nsrc_hex = \"889f88a0\"\nen = \"AB\"\nwidth = 1024\n";  // a wide field
    toml += "[[msg_sep]]\naddr = 0x80113000\n";
    t.file("a.toml", toml);
    t.load("en");

    // An item whose source bytes aren't at its address yet has to wait and not be dropped, since
    // the data may reach RAM later.
    run_pass();  // nothing is in RAM yet: everything stays pending
    EXPECT_NE(debug("stats").find("\"glyph_pending\":2"), std::string::npos);
    EXPECT_NE(debug("stats").find("\"msg_inplace_pending\":2"), std::string::npos);

    // The 0x77 behind each field is a guard. It must still be there afterwards, which shows that
    // the patch stayed inside its width.
    put(0x80110000u, {0x88, 0x9f, 0x88, 0xa0, 0x88, 0xa1, 0x00, 0x77});
    put(0x80111000u, {0x88, 0x9f, 0x88, 0xa0, 0x88, 0xa2, 0x00, 0x77});
    put(0x80112000u, {0x88, 0x9f, 0x88, 0xa0, 0x00, 0x00, 0x00, 0x77});
    put(0x80113000u, {0x40, 0x81});
    put(0x80114000u, {0x88, 0x9f, 0x88, 0xa0});
    // The guard of the wide label: 0x80114000 plus 1024 (0x400) is the first byte behind it.
    put(0x80114400u, {0x77});
    run_pass();
    EXPECT_EQ(get(0x80110000u, 8), (Bytes{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x00, 0x77}));
    // The rest of the field is filled with full-width spaces, 81 40. Patches in RAM store the low
    // byte first even though PSX_XLATE_LE is not set, hence 40 81.
    EXPECT_EQ(get(0x80111000u, 8), (Bytes{0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0x00, 0x77}));
    EXPECT_EQ(get(0x80112000u, 8), (Bytes{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x00, 0x77}));
    EXPECT_EQ(get(0x80113000u, 2), (Bytes{0xFF, 0xFF}));
    // The expected field: "AB" in 4 bytes, then 510 spaces up to 1024 bytes, and the guard as byte
    // 1025.
    Bytes wide = {0x60, 0x82, 0x61, 0x82};
    while (wide.size() < 1024) wide.insert(wide.end(), {0x40, 0x81});
    wide.push_back(0x77);
    EXPECT_EQ(get(0x80114000u, 1025), wide);
    const std::string stats = debug("stats");
    EXPECT_NE(stats.find("\"glyph_patched\":2,\"glyph_pending\":0"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"msg_inplace_patched\":2,\"msg_inplace_pending\":0"), std::string::npos);
}

TEST_F(TextXlateDispatch, RangesThatDoNotFitTheBufferStayPendingAndWriteNothing) {
    std::string toml;
    // Added in 32 bits, 0x80120000 + 0xFFFFFFF0 wraps round to 0x8011FFF0 and would look like an
    // end inside RAM. The width has to be checked without that overflow.
    toml += "[[glyph_label]]\naddr = 0x80120000\nsrc_hex = \"889f\"\nen = \"AB\"\nwidth = 0xFFFFFFF0\n";
    toml += "[[glyph_label]]\naddr = 0x801FFFF8\nsrc_hex = \"889f88a0\"\nen = \"ABCDEFGH\"\nwidth = 16\n";
    // The six source bytes fill offsets 0x1FFFFA to 0x1FFFFF, so RAM has no byte left behind them,
    // and the message is expected to stay pending.
    entry(toml, "889f88a08340", "ABC", "nul", 0x801FFFFAu);  // ends on the last RAM byte
    toml += "[[msg_sep]]\naddr = 0x801FFFFF\n";
    t.file("a.toml", toml);
    t.load("en");
    put(0x80120000u, {0x88, 0x9f});
    put(0x801FFFF8u, {0x88, 0x9f, 0x88, 0xa0});
    put(0x801FFFFAu, {0x88, 0x9f, 0x88, 0xa0, 0x83, 0x40});  // its last byte also starts the separator
    // The second half of the separator 40 81, placed where a wrapped address would find it. A
    // check that wraps from the last byte to the first would match here and write to both ends of
    // RAM.
    ram()[0] = 0x81;
    const Bytes before_end = get(0x801FFF00u, 0x100), before_start = get(0x80000000u, 0x20);
    // Read through the raw pointer, because off() would turn 0x80200000 into the start of RAM. The
    // host buffer therefore has to go on for at least 32 bytes past the 2 MiB.
    const Bytes beyond(ram() + 0x200000, ram() + 0x200020);

    run_pass();
    EXPECT_EQ(get(0x801FFF00u, 0x100), before_end);
    EXPECT_EQ(get(0x80000000u, 0x20), before_start);
    EXPECT_EQ(Bytes(ram() + 0x200000, ram() + 0x200020), beyond);
    EXPECT_EQ(get(0x80120000u, 2), (Bytes{0x88, 0x9f}));
    const std::string stats = debug("stats");
    EXPECT_NE(stats.find("\"glyph_pending\":2"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"msg_inplace_pending\":1"), std::string::npos);
}

TEST_F(TextXlateDispatch, VramPatchAppliesToEachExactlyMatchingUpload) {
    // The hex is 16-bit pixels, low byte first and row by row: the source is 1, 2 over 3, 4 and
    // the replacement 0x0a, 0x0b over 0x0c, 0x0d.
    std::string toml = "[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 2\n"
                       "src_hex = \"0100020003000400\"\nen_hex = \"0a000b000c000d00\"\n";
    t.file("a.toml", toml);
    t.load("en");
    // Static, so the pixels outlive the test: gr_init() is handed a bare pointer into them.
    static std::vector<u16> vram(1024 * 512);
    gr_init(vram.data());
    // Lays down a whole 64 by 64 block with the patch's source in it. The pixels have to be in
    // VRAM before text_xlate_vram_upload() is called, since it is told the rectangle and not the
    // data.
    auto upload = [](u16 first) {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) gr_vram_write(x, y, 0);
        gr_vram_write(10, 20, first), gr_vram_write(11, 20, 2), gr_vram_write(10, 21, 3), gr_vram_write(11, 21, 4);
        text_xlate_vram_upload(0, 0, 64, 64);
    };
    upload(1);
    EXPECT_EQ(gr_vram_read(10, 20), 0x0a);
    EXPECT_EQ(gr_vram_read(11, 21), 0x0d);
    upload(9);  // one pixel differs
    EXPECT_EQ(gr_vram_read(10, 20), 9);
    // One wrong pixel holds back the whole patch, so its neighbour keeps 2 as well.
    EXPECT_EQ(gr_vram_read(11, 20), 2);
    // Unlike labels and messages, a patch isn't done after its first use: the same picture sent
    // again is patched again.
    upload(1);
    EXPECT_EQ(gr_vram_read(11, 20), 0x0b);
    gr_vram_write(10, 20, 1), gr_vram_write(11, 20, 2);
    text_xlate_vram_upload(11, 20, 64, 64);  // the patch is not inside this upload
    EXPECT_EQ(gr_vram_read(10, 20), 1);
    // Two of the four calls matched, the first and the third.
    EXPECT_NE(debug("vpatch").find("\"applied\":2"), std::string::npos);
}

TEST_F(TextXlateDispatch, CaptureListsUntranslatedJapaneseAndRepliesStayInTheirBuffers) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    std::string toml;
    entry(toml, "82a082a282a482a6", "done");
    // After C++ and TOML unescaping the label's text is q, a quote and a backslash, the two
    // characters a JSON reply has to escape.
    toml += "[[glyph_label]]\naddr = 0x80130000\nsrc_hex = \"889f\"\nen = \"q\\\"\\\\\"\n";
    t.file("a.toml", toml);
    t.load("en");
    const Bytes kana = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45};
    place(0x80140000u, kana);
    place(0x80141000u, {0x82, 0xa0, 0x82, 0xa2, 0x82, 0xa4, 0x82, 0xa6});
    place(0x80142000u, {0x41, 0x42, 0x43, 0x44, 0x45});  // ASCII: not Japanese
    dispatch(0x80140000u);
    dispatch(0x80141000u);
    dispatch(0x80142000u);
    CPUState cpu{};
    cpu.gpr[4] = cpu.gpr[5] = cpu.gpr[6] = 0xFFFFFFFFu;
    // The same string a second time, now in the fourth argument register and from another pc. It
    // must join the first record and not make a new one.
    cpu.gpr[7] = 0x80140000u;
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = 0x80055550u;
    text_xlate_on_dispatch(&cpu, 0x80099990u);

    const std::string todo = debug("todo");
    // The count is 2 for the two dispatches, and pc and ra are those of the later one.
    EXPECT_NE(todo.find("\"addr\":\"80140000\",\"pc\":\"80099990\",\"ra\":\"80055550\",\"len\":6,\"count\":2"),
              std::string::npos) << todo;
    EXPECT_NE(todo.find("\"hex\":\"834183438345\""), std::string::npos);
    EXPECT_EQ(todo.find("82a082a2"), std::string::npos);  // translated: not in "todo"
    EXPECT_NE(debug("all").find("\"xl\":true,\"hex\":\"82a082a282a482a6\""), std::string::npos);
    EXPECT_EQ(debug("all").find("4142434445"), std::string::npos);

    for (const char *cmd : {"stats", "glyph", "vpatch", "todo", "all", "reload"}) EXPECT_TRUE(Json::valid(debug(cmd))) << cmd;
    for (const char *cmd : {"stats", "glyph", "vpatch", "todo", "all"}) {
        SCOPED_TRACE(cmd);
        // Every size from 0 to 20, where a reply is cut in its first characters, then steps of 37
        // up to 575.
        for (int size = 0; size <= 600; size += (size < 20 ? 1 : 37)) {
            // Sixteen bytes beyond the size given to the call are filled with '#' to catch a write
            // past it.
            std::vector<char> buf(static_cast<size_t>(size) + 16, '#');
            const int n = text_xlate_debug_json(cmd, size ? buf.data() : nullptr, size);
            // Called again with a real buffer at size 0 as well, where not even a NUL may be
            // written.
            text_xlate_debug_json(cmd, buf.data(), size);
            // The answer counts the characters without the NUL, so it is at most size - 1, and 0
            // when there is no room.
            EXPECT_LE(n, size > 0 ? size - 1 : 0);
            for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << size;
        }
    }
    EXPECT_NE(debug("glyph").find("\"en\":\"q\\\"\\\\\""), std::string::npos) << debug("glyph");
}

// The dispatch hook while memory runs out at each allocation in turn. It runs inside the
// dispatcher, which takes no exception: nothing is thrown, and a string whose capture or
// translation could not be had is left as it was (the register unchanged), never half written.
// The passes over labels, messages and separators likewise patch each item whole or leave it
// pending for the next pass.
TEST_F(TextXlateDispatch, ADispatchThatRunsOutOfMemoryLeavesWhatItCouldNotDo) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    std::string toml;
    entry(toml, "82a982ab82ad82af", "translated at last");  // longer than a string's own storage
    t.file("a.toml", toml);
    t.load("en");
    const u32 kTranslated = 0x80150000u, kCaptured = 0x80151000u;
    place(kTranslated, {0x82, 0xa9, 0x82, 0xab, 0x82, 0xad, 0x82, 0xaf});
    place(kCaptured, {0x83, 0x48, 0x83, 0x4a, 0x83, 0x4c});  // Japanese, not in the table
    // Forty bytes cover the translation: 18 characters make 36 bytes, and the NUL is the 37th.
    const Bytes untouched = get(kScratch, 40);
    CPUState cpu{};
    // Puts the scratch area and the registers back before each run, so that what the check finds
    // there comes from this run and not from an earlier one that succeeded.
    const auto call = [&] {
        put(kScratch, untouched);
        cpu = CPUState{};
        cpu.gpr[4] = kTranslated;
        cpu.gpr[5] = kCaptured;
        cpu.gpr[6] = cpu.gpr[7] = 0xFFFFFFFFu;
        cpu.gpr[29] = kSp;
        text_xlate_on_dispatch(&cpu, 0x80012340u);
    };
    int failures = 0;
    Bytes whole;
    qmtest::alloc_fail_in_turn(call, [&](bool failed, bool threw) {
        ASSERT_FALSE(threw);
        EXPECT_EQ(cpu.gpr[5], kCaptured);
        if (!failed) {
            EXPECT_EQ(cpu.gpr[4], kScratch);
            whole = get(kScratch, 40);
            return;
        }
        ++failures;
        // A run with a failed allocation may still have translated, for instance when it was the
        // capture that went without. If it didn't, neither the register nor the scratch area may
        // show a trace.
        if (cpu.gpr[4] != kScratch) {
            EXPECT_EQ(cpu.gpr[4], kTranslated);
            EXPECT_EQ(get(kScratch, 40), untouched);
        }
    });
    EXPECT_GT(failures, 2);
    // Once more with nothing failing, to compare with the bytes kept from the unfailed run.
    call();
    EXPECT_EQ(get(kScratch, 40), whole);  // what a translated run wrote was the whole string
    const std::string all = debug("all");
    EXPECT_NE(all.find("\"hex\":\"82a982ab82ad82af\""), std::string::npos) << all;
    // Both strings were recorded in the end, so an earlier failure didn't stop a later dispatch
    // from capturing them.
    EXPECT_NE(all.find("\"hex\":\"8348834a834c\""), std::string::npos) << all;

    // Labels, messages and separators: the run with nothing failing patches all three; any
    // other leaves each either patched whole or as it was.
    toml.clear();
    entry(toml, "889f88a088a2", "A", "nul", 0x80111000u);
    toml += "[[glyph_label]]\naddr = 0x80112000\nsrc_hex = \"889f88a0\"\nen = \"ABCD\"\nwidth = 7\n";
    toml += "[[msg_sep]]\naddr = 0x80113000\n";
    t.file("a.toml", toml);
    const struct {
        u32 addr;
        Bytes before, after;
    } items[] = {
        {0x80111000u, {0x88, 0x9f, 0x88, 0xa0, 0x88, 0xa2, 0x00, 0x77}, {0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0x00, 0x77}},
        {0x80112000u, {0x88, 0x9f, 0x88, 0xa0, 0x00, 0x00, 0x00, 0x77}, {0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x00, 0x77}},
        {0x80113000u, {0x40, 0x81}, {0xFF, 0xFF}},
    };
    // Puts the source bytes back and loads again. The first call also swaps in the tables just
    // written; later ones make every item pending again, without which the next run would find its
    // work done.
    const auto reset = [&] {
        for (const auto &item : items) put(item.addr, item.before);
        debug("reload");  // clears the patched marks
    };
    testing::internal::CaptureStderr();  // each reload's line
    reset();
    failures = 0;
    qmtest::alloc_fail_in_turn(run_pass, [&](bool failed, bool threw) {
        ASSERT_FALSE(threw);
        for (const auto &item : items) {
            const Bytes now = get(item.addr, item.before.size());
            if (!failed) {
                EXPECT_EQ(now, item.after) << std::hex << item.addr;
            } else {
                // With memory short, some items may be patched and others not, but no single item
                // may be half written.
                EXPECT_TRUE(now == item.before || now == item.after) << std::hex << item.addr;
            }
        }
        failures += failed;
        reset();
    });
    testing::internal::GetCapturedStderr();
    // At least two runs have to have failed, or the passes were hardly tested.
    EXPECT_GT(failures, 1);
}

// The debug replies need no memory: with each allocation failing in turn they are the same
// replies, and a reload that runs out loads nothing and says how many entries it has.
TEST_F(TextXlateDispatch, DebugRepliesOutOfMemoryAreWhole) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    std::string toml;
    entry(toml, "889f88a0", "K");
    toml += "[[glyph_label]]\naddr = 0x80120000\nsrc_hex = \"889f\"\nen = \"A\"\n";
    toml += "[[vram_patch]]\nx = 10\ny = 10\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n";
    t.file("a.toml", toml);
    t.load("en");
    place(0x80121000u, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45});
    dispatch(0x80121000u);
    std::vector<char> buf(4096);
    for (const char *cmd : {"stats", "glyph", "vpatch", "todo", "all"}) {
        SCOPED_TRACE(cmd);
        // Taken with memory available, as the text that each starved run must repeat exactly.
        const std::string whole = debug(cmd);
        qmtest::alloc_fail_in_turn([&] { text_xlate_debug_json(cmd, buf.data(), static_cast<int>(buf.size())); },
                                   [&](bool, bool threw) {
                                       ASSERT_FALSE(threw);
                                       EXPECT_EQ(std::string(buf.data()), whole);
                                   });
    }
    testing::internal::CaptureStderr();
    int emptied = 0;
    // Kept apart from the other commands because a reload reads the files and so does need memory.
    // The buffer was allocated beforehand, so its own allocation isn't among those that fail.
    qmtest::alloc_fail_in_turn([&] { text_xlate_debug_json("reload", buf.data(), static_cast<int>(buf.size())); },
                               [&](bool failed, bool threw) {
                                   ASSERT_FALSE(threw);
                                   const std::string reply = buf.data();
                                   if (!failed) {
                                       EXPECT_EQ(reply, "{\"reloaded\":true,\"entries\":1}");
                                       return;
                                   }
                                   // A starved reload may still come through whole or end up with
                                   // nothing, but its reply must be complete JSON text and give
                                   // one of these two counts.
                                   EXPECT_TRUE(reply == "{\"reloaded\":true,\"entries\":1}" ||
                                               reply == "{\"reloaded\":true,\"entries\":0}")
                                       << reply;
                                   emptied += reply == "{\"reloaded\":true,\"entries\":0}";
                               });
    const std::string lines = testing::internal::GetCapturedStderr();
    // At least one run has to have lost its tables, so that the empty reply was really seen.
    EXPECT_GT(emptied, 0);
    EXPECT_NE(lines.find("not loaded: out of memory"), std::string::npos);
}
