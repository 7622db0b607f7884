// The ".ranges" manifest: line and record rules, whole-manifest rules, provenance, and the
// delay-slot rule of the live-RAM match.
#include <cstdlib>
#include <string>

#include "core/bus/bus.h"
#include "overlay_fixture.h"

namespace overlay_test {
namespace {

// Values copied out of one parse, so the checks can run after the record array is freed. Only
// record zero is kept, and it stays all zero when the manifest is refused.
struct Parsed {
    bool valid;
    int count;
    u32 segment;
    int provenance;
    u64 pair;
    int has_pair;
    OverlayManifestFunction first;
};

// Goes through a real file because parse_manifest takes a path; the temporary folder lives until
// this function returns. A null record array is what counts as refusal, and free accepts that
// null.
Parsed parse_text(const std::string &text) {
    qmtest::TempDir dir;
    const auto p = dir.path() / "m.ranges";
    write_file(p, text);
    Parsed r{};
    OverlayManifestFunction *recs = parse_manifest(p.c_str(), &r.count, &r.pair, &r.has_pair, &r.provenance, &r.segment);
    r.valid = recs != nullptr;
    if (recs) r.first = recs[0];
    std::free(recs);
    return r;
}

TEST(Manifest, LineAndRecordRules) {
    // The two texts straddle the limit of sixteen ranges per function. Each R line adds the next
    // four bytes, and the copy taken at i == 15 holds sixteen of them, 80100000 up to 8010003F;
    // one more line makes the refused text.
    std::string seventeen = "F 80100000 0\n", sixteen;
    for (int i = 0; i < 17; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "R %08X 4\n", 0x80100000u + 4u * static_cast<u32>(i));
        seventeen += line;
        if (i == 15) sixteen = seventeen;
    }
    // One '#' and 159 letters make 160 characters before the newline. The case puts this after a
    // complete record, so the length alone refuses the manifest, even in a comment.
    const std::string long_comment = "#" + std::string(159, 'x') + "\n";
    struct Case {
        const char *name;
        std::string text;
        bool valid;
    };
    // Sharing a physical address is not enough for an entry to match its ranges. A0100000 and
    // 80100000 both mask to 00100000, yet that text is refused, while "S 00000000" lets entry
    // 00010000 go with range 80010000.
    const Case cases[] = {
        {"no final newline", "F 80100000 1234\nR 80100000 8", true},
        {"zero-length R", "F 80100000 0\nR 80100000 0\n", false},
        {"cut after F", "F 80100000 0\n", false},
        {"last record cut", "F 80100000 0\nR 80100000 8\nF 80100010 0\n", false},
        {"S after F", "F 80100000 0\nR 80100000 8\nS 80000000\n", false},
        {"two P", "P 1\nP 2\nF 80100000 0\nR 80100000 8\n", false},
        {"sixteen R", sixteen, true},
        {"seventeen R", seventeen, false},
        {"nine digits", "F 080100000 0\nR 80100000 8\n", false},
        {"third word", "F 80100000 0 1\nR 80100000 8\n", false},
        {"160-byte line", "F 80100000 0\nR 80100000 8\n" + long_comment, false},
        {"byte 0x80", "# caf\x80\nF 80100000 0\nR 80100000 8\n", false},
        {"R before F ignored", "R 80200000 8\nF 80100000 0\nR 80100000 8\n", true},
        {"KUSEG entry, KSEG0 ranges", "S 00000000\nF 00010000 0\nR 80010000 8\n", true},
        {"entry outside its ranges", "F 80100000 0\nR 80100004 8\n", false},
        {"entry segment differs", "F A0100000 0\nR 80100000 8\n", false},
        {"same entry twice", "F 80100000 0\nR 80100000 8\nF 80100000 0\nR 80100000 8\n", false},
        {"key glued to text", "Foo bar\nF 80100000 0\nR 80100000 8\n", true},
    };
    for (const Case &c : cases) EXPECT_EQ(parse_text(c.text).valid, c.valid) << c.name;

    // The length 8 is the very last character of the text, so reading it back shows that an
    // unterminated final line is parsed whole.
    const Parsed whole = parse_text("F 80100000 1234\nR 80100000 8");
    EXPECT_EQ(whole.count, 1);
    EXPECT_EQ(whole.first.crc, 0x1234u);
    EXPECT_EQ(whole.first.range_len[0], 8u);
    // A stray R line must not be carried into the function that follows, hence one range and not
    // two.
    const Parsed ignored = parse_text("R 80200000 8\nF 80100000 0\nR 80100000 8\n");
    EXPECT_EQ(ignored.first.range_count, 1);
    const Parsed kuseg = parse_text("S 00000000\nP 00000000DEADBEEF\nF 00010000 0\nR 80010000 8\n");
    EXPECT_EQ(kuseg.segment, 0u);
    EXPECT_EQ(kuseg.first.entry, 0x00010000u);
    EXPECT_EQ(kuseg.has_pair, 1);
    EXPECT_EQ(kuseg.pair, 0xDEADBEEFull);
    // The file asks for segment 0 but is refused for its F without an R. Parsed starts zeroed, so
    // 0x80000000 can only come from the parser, which reports that default and not the file's
    // value on failure.
    const Parsed invalid = parse_text("S 00000000\nF 00010000 0\n");
    EXPECT_EQ(invalid.count, 0);
    EXPECT_EQ(invalid.segment, 0x80000000u);
}

// Provenance never decides validity here: an unknown kind or a repeated line, even an identical
// one, yields -1 while the functions still parse. No line at all yields 0, and a carriage return
// before the newline is tolerated.
TEST(Manifest, ProvenanceKinds) {
    const std::string body = "F 80100000 0\nR 80100000 8\n";
    const struct {
        std::string head;
        int kind;
    } cases[] = {
        {"", 0},
        {"# quillmere overlay provenance hosted-v1\n", 1},
        {"# quillmere overlay provenance hosted-v1\r\n", 1},
        {"# quillmere overlay provenance orphan-v1\n", 2},
        {"# quillmere overlay provenance other-v1\n", -1},
        {"# quillmere overlay provenance hosted-v1\n# quillmere overlay provenance hosted-v1\n", -1},
    };
    for (const auto &c : cases) {
        const Parsed p = parse_text(c.head + body);
        EXPECT_TRUE(p.valid) << c.head;
        EXPECT_EQ(p.provenance, c.kind) << c.head;
    }
}

TEST_F(OverlayTest, DelaySlotRule) {
    constexpr u32 kJrRa = 0x03E00008u, kNop = 0u;
    struct Case {
        const char *name;
        std::vector<u32> words;
        u32 range_len;  // bytes from 0x80100000
        bool ok;
    };
    // The instruction fields decide these cases. 0x41000001 has opcode 0x10 with rs = 8, a
    // coprocessor branch, while 0x40026000 has the same opcode with rs = 0, a plain move. Likewise
    // 0x04020001 and 0x04010001 differ only in rt, 2 being a branch-likely form.
    const Case cases[] = {
        {"jump with its slot", {kJrRa, kNop}, 8, true},
        {"branch-likely", {0x50000001u, kNop}, 8, false},
        {"COP branch rs = 8", {0x41000001u, kNop}, 8, false},
        {"COP move is fine", {0x40026000u, kNop}, 8, true},
        {"REGIMM rt = 2", {0x04020001u, kNop}, 8, false},
        {"REGIMM rt = 1", {0x04010001u, kNop}, 8, true},
        {"slot outside the ranges", {kJrRa, kNop}, 4, false},
        {"branch in a slot", {kJrRa, kJrRa, kNop}, 12, false},
    };
    for (const Case &c : cases) {
        // All words go to RAM even when the range is shorter. With range_len 4 the nop is present
        // at 0x80100004 but not covered, so the refusal depends on coverage and not on what the
        // slot holds.
        for (size_t i = 0; i < c.words.size(); ++i) psx_host_write_word(0x80100000u + 4 * static_cast<u32>(i), c.words[i]);
        const u32 start = 0x80100000u, len = c.range_len;
        EXPECT_EQ(ranges_delay_slots_hashed(&start, &len, 1) == 1, c.ok) << c.name;
    }
    // A slot in a second range counts as inside.
    psx_host_write_word(0x80100000u, kJrRa);
    psx_host_write_word(0x80100004u, kNop);
    // The slot's range is listed before the jump's, so the lookup cannot rely on ranges being in
    // address order. With a count of zero the answer is 0, not a vacuous success.
    const u32 starts[2] = {0x80100004u, 0x80100000u}, lens[2] = {4, 4};
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 2), 1);
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lens, 0), 0);
}

}  // namespace
}  // namespace overlay_test
