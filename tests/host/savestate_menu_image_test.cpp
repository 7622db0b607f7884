// The save-state menu panel with stub thumbnails and slot times: which rows show around the
// selection, the texts each row and the header carry, the drawing kit's rules, redraws only on
// change, and a checksum of the whole panel.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_test_seams.h"
#include "host/savestate_menu_image.h"

namespace {

constexpr u32 kTitle = 0xFFFFD24Du, kFrame = 0xFF303746u, kCaption = 0xFFE2E5EBu, kRange = 0xFF7F8796u,
              kLegend = 0xFFB8BDC8u, kEmptyText = 0xFF707887u, kDateSelected = 0xFFFFFFFFu, kDate = 0xFFB2B8C2u;

// Slots 1 and 6 (indices 0 and 5) have a file: a thumbnail of one colour without alpha and a
// time; the rest are empty.
int stub_thumb(int slot, u32 *px, int w, int h) {
    if (slot != 0 && slot != 5) return 0;
    for (int i = 0; i < w * h; ++i) px[i] = slot == 0 ? 0x00336699u : 0x00996633u;
    return 1;
}
int stub_mtime(int slot, time_t *out) {
    if (slot != 0 && slot != 5) return 0;
    *out = 1700000000 + slot * 3600;  // 2023-11-14 22:13 UTC, and five hours later
    return 1;
}
const SaveStateMenuSlots k_stub = {stub_thumb, stub_mtime, nullptr};

class SaveStateMenuImage : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        psx_savestate_menu_set_slots(&k_stub);
    }
    void TearDown() override {
        psx_savestate_menu_set_state(0, 0);
        psx_savestate_menu_set_slots(nullptr);
    }
    static const u32 *panel() {
        const u32 *px = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        return px;
    }
    static u32 at(int x, int y) { return panel()[y * 640 + x]; }
    // True when exactly text (scale 1, colour) is drawn at (x, y): drawing it again changes
    // nothing, and erasing its pixels leaves none of that colour in its cells. The panel is
    // redrawn afterwards.
    static bool shows(unsigned x, unsigned y, const char *text, u32 colour) {
        const u32 *p = panel();
        const size_t n = std::strlen(text);
        std::vector<u32> before;
        for (unsigned r = y; r < y + 8; ++r) before.insert(before.end(), p + r * 640 + x, p + r * 640 + x + 8 * n);
        draw_text(x, y, text, colour, 1);
        std::vector<u32> again;
        for (unsigned r = y; r < y + 8; ++r) again.insert(again.end(), p + r * 640 + x, p + r * 640 + x + 8 * n);
        draw_text(x, y, text, 0, 1);
        bool left = false;
        for (unsigned r = y; r < y + 8; ++r)
            for (unsigned c = x; c < x + 8 * n; ++c) left |= p[r * 640 + c] == colour;
        psx_savestate_menu_note_slots_changed();
        return before == again && !left;
    }
};

TEST_F(SaveStateMenuImage, RowsFollowTheSelection) {
    struct Case {
        int selected;
        const char *range;
        int first_shown, highlighted_row;
    };
    for (const Case &c : {Case{0, "01-03 / 12", 1, 0}, Case{5, "05-07 / 12", 5, 1}, Case{11, "10-12 / 12", 10, 2}}) {
        SCOPED_TRACE(c.selected);
        EXPECT_EQ(psx_savestate_menu_set_state(1, c.selected), c.selected);
        EXPECT_TRUE(shows(24, 42, c.range, kRange));
        for (int k = 0; k < 3; ++k) {
            const bool hi = k == c.highlighted_row;
            char caption[16];
            std::snprintf(caption, sizeof caption, "SLOT %02d", c.first_shown + k);
            EXPECT_TRUE(shows(46, 76 + 114 * k, caption, hi ? kTitle : kCaption)) << k;
            EXPECT_EQ(at(28, 58 + 114 * k), hi ? kTitle : kFrame) << k;
            EXPECT_EQ(at(524, 140 + 114 * k + 1) == kTitle, hi) << k;  // "SELECT" only there
        }
    }
}

TEST_F(SaveStateMenuImage, SlotsShowThumbnailAndDateOrNew) {
    psx_savestate_menu_set_state(1, 0);  // rows: slots 1 (file), 2 and 3 (empty)
    EXPECT_EQ(at(146, 61), 0xFF336699u);  // scaled thumbnail, alpha forced opaque
    EXPECT_EQ(at(281, 162), 0xFF336699u);
    EXPECT_TRUE(shows(306, 100, "2023-11-14 22:13", kDateSelected));
    EXPECT_TRUE(shows(197, 104 + 114, "NEW", kEmptyText));
    EXPECT_TRUE(shows(306, 100 + 114, "NEW SLOT", kDate));
    psx_savestate_menu_set_state(1, 5);
    EXPECT_TRUE(shows(306, 100 + 114, "2023-11-15 03:13", kDateSelected));
    EXPECT_TRUE(shows(432, 18, "F7 MENU", kLegend));
}

// A slot whose state this build would refuse says so under its date, in a player's words from
// the slot's reasons; a slot it can load and an empty one carry no such line.
int stub_compatible(int slot, char *reason, size_t size) {
    std::snprintf(reason, size, "%s", slot == 0 ? "version=10(want 7..9)" : "");
    return slot == 0 ? 0 : 1;
}

TEST_F(SaveStateMenuImage, SlotsThisBuildCannotLoadAreMarked) {
    constexpr u32 kCannotLoad = 0xFFFF6B6Bu;
    const SaveStateMenuSlots marked = {stub_thumb, stub_mtime, stub_compatible};
    psx_savestate_menu_set_slots(&marked);
    psx_savestate_menu_set_state(1, 0);  // rows: slot 1 (refused), 2 and 3 (empty)
    EXPECT_TRUE(shows(306, 116, "CANNOT LOAD:", kCannotLoad));
    EXPECT_TRUE(shows(306, 128, "MADE BY A NEWER RELEASE", kCannotLoad));
    const auto marks_in_row = [](int k) {
        int n = 0;
        for (int y = 116 + 114 * k; y < 136 + 114 * k; ++y)
            for (int x = 306; x < 600; ++x) n += at(x, y) == kCannotLoad;
        return n;
    };
    EXPECT_EQ(marks_in_row(1), 0);
    psx_savestate_menu_set_state(1, 5);  // rows: slots 5, 6 (loadable) and 7
    for (int k = 0; k < 3; ++k) EXPECT_EQ(marks_in_row(k), 0) << k;
}

TEST_F(SaveStateMenuImage, RedrawsOnlyOnChange) {
    EXPECT_EQ(psx_savestate_menu_overlay_image(nullptr, nullptr, nullptr), 0);  // closed
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    EXPECT_EQ(psx_savestate_menu_set_state(1, 40), 11);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    const u64 n = psx_savestate_menu_redraw_count();
    EXPECT_EQ(psx_savestate_menu_overlay_image(nullptr, nullptr, nullptr), 1);  // redraws
    EXPECT_EQ(psx_savestate_menu_redraw_count(), n + 1);
    EXPECT_EQ(psx_savestate_menu_set_state(1, 40), 11);
    panel();
    EXPECT_EQ(psx_savestate_menu_redraw_count(), n + 1);
    EXPECT_EQ(psx_savestate_menu_set_state(1, -3), 0);
    panel();
    psx_savestate_menu_note_slots_changed();
    panel();
    EXPECT_EQ(psx_savestate_menu_redraw_count(), n + 3);
}

TEST_F(SaveStateMenuImage, TextIsCapitalsAndUnknownCharactersAreQuestionMarks) {
    psx_savestate_menu_set_state(1, 0);
    // Rows 300..307 after drawing one text on a fresh panel.
    auto drawn = [](const char *text) {
        psx_savestate_menu_note_slots_changed();
        panel();
        draw_text(300, 300, text, 0xFF010203u, 1);
        std::vector<u32> rows(panel() + 300 * 640, panel() + 308 * 640);
        psx_savestate_menu_note_slots_changed();
        return rows;
    };
    EXPECT_EQ(drawn("save [x]~"), drawn("SAVE ?X??"));
    EXPECT_NE(drawn("SAVE"), drawn("SAVF"));
    // The title's scale 2 paints 2 × 2 blocks 2 pixels apart.
    EXPECT_EQ(at(24 + 2 * 2, 14), kTitle);  // 'S' row 0 = 0x1E: bits 1..4
    EXPECT_EQ(at(24 + 2 * 2 + 1, 14 + 1), kTitle);
    // Clipped at the right and bottom edges without wrapping. The rows of 'W' are 0x63, 0x63,
    // 0x63, 0x6B, 0x7F, 0x77, 0x63, 0x00: at x = 636 only bits 0 and 1 (columns 636 and 637)
    // land inside; bits 5 and 6 (641, 642) and the whole second 'W' are dropped, not carried
    // into the first columns of the next row. At y = 476 only glyph rows 0..3 fit.
    constexpr u32 kMark = 0xFF010203u;
    std::vector<u32> want(panel(), panel() + 640 * 480);
    for (int y = 476; y < 480; ++y) want[y * 640 + 636] = want[y * 640 + 637] = kMark;
    want[479 * 640 + 639] = kMark;  // row 3, 0x6B: bit 3 too
    const auto first_difference = [&want](const u32 *p) {
        const auto at = std::mismatch(want.begin(), want.end(), p).first;
        const long i = at - want.begin();
        return at == want.end() ? std::string("none") : std::to_string(i % 640) + "," + std::to_string(i / 640);
    };
    draw_text(636, 476, "WW", kMark, 1);
    EXPECT_EQ(first_difference(panel()), "none");
    // A null text draws nothing.
    draw_text(0, 0, nullptr, kMark, 1);
    EXPECT_EQ(first_difference(panel()), "none");
}

TEST_F(SaveStateMenuImage, PanelChecksumIsStable) {
    psx_savestate_menu_set_state(1, 5);
    const u32 *p = panel();
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(p), 640 * 480 * 4);
    EXPECT_EQ(crc, 3081227700u) << crc;
}

}  // namespace
