// The save-state menu image. The panel is drawn once per change of the open state, the
// selection or the slot files, never per present: the header with the title and the menu key,
// the three slot rows around the selection (thumbnail scaled from 128 × 96, date or "NEW SLOT",
// and under the date why a slot's state cannot be loaded, such as one of a newer release), and
// the footer legend with its button icons. s_dirty is true while the panel is up to date.
#include "host/savestate_menu_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "host/host_test_seams.h"
#include "host/hotkey_map.h"
#include "savestate/savestate.h"

namespace {

// Keeps a software-drawn panel for the save-state menu and hands out a pointer to it. Setting a
// new state or reporting changed slot files only clears s_dirty; the next image request while the
// menu is open sees that and runs redraw, which repaints s_panel from the background up and sets
// the flag again. Slot data comes through the function table s_slots, so a caller can replace the
// file-backed readers. The text, frame and button routines write straight into s_panel, so
// whatever is drawn with them from outside lasts until the next redraw.
constexpr int kW = 640, kH = 480, kSlots = 12, kThumbW = 128, kThumbH = 96;
// The slot rows: the first at row 58, one every 114 rows, each 108 rows high; the footer band
// from row 410. The rows between the last slot row and the footer stay empty.
constexpr int kRowTop = 58, kRowPitch = 114, kRowH = 108, kFooterTop = 410;
constexpr unsigned kSaveStateMenuAction = 6;

constexpr u32 kBackground = 0xFF0F1118u, kBand = 0xFF171B25u, kTitle = 0xFFFFD24Du, kLegend = 0xFFB8BDC8u,
              kRange = 0xFF7F8796u, kRowSelected = 0xFF2B2830u, kRow = 0xFF191D27u, kFrame = 0xFF303746u,
              kCaption = 0xFFE2E5EBu, kEmptyFill = 0xFF242A35u, kEmptyFrame = 0xFF3A4352u, kEmptyText = 0xFF707887u,
              kDateSelected = 0xFFFFFFFFu, kDate = 0xFFB2B8C2u, kDpad = 0xFFD7DCE6u, kCross = 0xFF5FA8FFu,
              kSquare = 0xFFFF7EB6u, kCircle = 0xFFFF6B6Bu, kCannotLoad = 0xFFFF6B6Bu;

// Codes 32 (space) to 90 ('Z'), one byte per row from the top, bit 0 leftmost.
constexpr u8 FONT8[59][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00},
    {0x36, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x36, 0x36, 0x7F, 0x36, 0x7F, 0x36, 0x36, 0x00},
    {0x0C, 0x3E, 0x03, 0x1E, 0x30, 0x1F, 0x0C, 0x00}, {0x00, 0x63, 0x33, 0x18, 0x0C, 0x66, 0x63, 0x00},
    {0x1C, 0x36, 0x1C, 0x6E, 0x3B, 0x33, 0x6E, 0x00}, {0x06, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x18, 0x0C, 0x06, 0x06, 0x06, 0x0C, 0x18, 0x00}, {0x06, 0x0C, 0x18, 0x18, 0x18, 0x0C, 0x06, 0x00},
    {0x00, 0x66, 0x3C, 0xFF, 0x3C, 0x66, 0x00, 0x00}, {0x00, 0x0C, 0x0C, 0x3F, 0x0C, 0x0C, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x06}, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00}, {0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x01, 0x00},
    {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00}, {0x0C, 0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x00},
    {0x1E, 0x33, 0x30, 0x1C, 0x06, 0x33, 0x3F, 0x00}, {0x1E, 0x33, 0x30, 0x1C, 0x30, 0x33, 0x1E, 0x00},
    {0x38, 0x3C, 0x36, 0x33, 0x7F, 0x30, 0x78, 0x00}, {0x3F, 0x03, 0x1F, 0x30, 0x30, 0x33, 0x1E, 0x00},
    {0x1C, 0x06, 0x03, 0x1F, 0x33, 0x33, 0x1E, 0x00}, {0x3F, 0x33, 0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x00},
    {0x1E, 0x33, 0x33, 0x1E, 0x33, 0x33, 0x1E, 0x00}, {0x1E, 0x33, 0x33, 0x3E, 0x30, 0x18, 0x0E, 0x00},
    {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x06},
    {0x18, 0x0C, 0x06, 0x03, 0x06, 0x0C, 0x18, 0x00}, {0x00, 0x00, 0x3F, 0x00, 0x00, 0x3F, 0x00, 0x00},
    {0x06, 0x0C, 0x18, 0x30, 0x18, 0x0C, 0x06, 0x00}, {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00},
    {0x3E, 0x63, 0x7B, 0x7B, 0x7B, 0x03, 0x1E, 0x00}, {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00},
    {0x3F, 0x66, 0x66, 0x3E, 0x66, 0x66, 0x3F, 0x00}, {0x3C, 0x66, 0x03, 0x03, 0x03, 0x66, 0x3C, 0x00},
    {0x1F, 0x36, 0x66, 0x66, 0x66, 0x36, 0x1F, 0x00}, {0x7F, 0x46, 0x16, 0x1E, 0x16, 0x46, 0x7F, 0x00},
    {0x7F, 0x46, 0x16, 0x1E, 0x16, 0x06, 0x0F, 0x00}, {0x3C, 0x66, 0x03, 0x03, 0x73, 0x66, 0x7C, 0x00},
    {0x33, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x33, 0x00}, {0x1E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},
    {0x78, 0x30, 0x30, 0x30, 0x33, 0x33, 0x1E, 0x00}, {0x67, 0x66, 0x36, 0x1E, 0x36, 0x66, 0x67, 0x00},
    {0x0F, 0x06, 0x06, 0x06, 0x46, 0x66, 0x7F, 0x00}, {0x63, 0x77, 0x7F, 0x7F, 0x6B, 0x63, 0x63, 0x00},
    {0x63, 0x67, 0x6F, 0x7B, 0x73, 0x63, 0x63, 0x00}, {0x1C, 0x36, 0x63, 0x63, 0x63, 0x36, 0x1C, 0x00},
    {0x3F, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x0F, 0x00}, {0x1E, 0x33, 0x33, 0x33, 0x3B, 0x1E, 0x38, 0x00},
    {0x3F, 0x66, 0x66, 0x3E, 0x36, 0x66, 0x67, 0x00}, {0x1E, 0x33, 0x07, 0x0E, 0x38, 0x33, 0x1E, 0x00},
    {0x3F, 0x2D, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00}, {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x3F, 0x00},
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00}, {0x63, 0x63, 0x63, 0x6B, 0x7F, 0x77, 0x63, 0x00},
    {0x63, 0x63, 0x36, 0x1C, 0x1C, 0x36, 0x63, 0x00}, {0x33, 0x33, 0x33, 0x1E, 0x0C, 0x0C, 0x1E, 0x00},
    {0x7F, 0x63, 0x31, 0x18, 0x4C, 0x66, 0x7F, 0x00},
};

int s_open = 0;
int s_selected = 0;
bool s_dirty = false;  // true while s_panel is up to date
// Callers of the image request get a pointer to this array, so it stays valid for the whole run,
// but the next redraw changes the pixels under it.
u32 s_panel[kW * kH];
u32 s_thumbs[kSlots][kThumbW * kThumbH];
int s_have_thumb[kSlots];
u64 s_redraws = 0;

const SaveStateMenuSlots k_files = {savestate_read_thumb, savestate_slot_mtime, savestate_slot_compatible};
SaveStateMenuSlots s_slots = k_files;

inline void put(int x, int y, u32 c) {
    if (x >= 0 && x < kW && y >= 0 && y < kH) s_panel[y * kW + x] = c;
}

// The far edge is taken from the unclipped start, so x = -5 and w = 10 fill columns 0 to 4. A zero
// or negative size draws nothing.
void fill(int x, int y, int w, int h, u32 c) {
    for (int r = std::max(y, 0); r < std::min(y + h, kH); ++r)
        for (int q = std::max(x, 0); q < std::min(x + w, kW); ++q) s_panel[r * kW + q] = c;
}

void disc(int cx, int cy, int radius, u32 c) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (dx * dx + dy * dy <= radius * radius) put(cx + dx, cy + dy, c);
}

// k is the place on screen (0 to 2) and slot the zero-based slot shown there. Vertical positions
// are those of the first row plus t, so row 2 starts at 58 + 228 = 286.
void draw_row(int k, int slot) {
    const int t = kRowPitch * k;
    const bool selected = slot == s_selected;
    fill(28, kRowTop + t, 584, kRowH, selected ? kRowSelected : kRow);
    stroke_rect(28, kRowTop + t, 584, kRowH, selected ? kTitle : kFrame);
    char text[96];
    std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
    draw_text(46, static_cast<unsigned>(76 + t), text, selected ? kTitle : kCaption, 1);
    if (s_have_thumb[slot]) {
        const u32 *src = s_thumbs[slot];
        // Nearest-pixel scaling, multiplied before dividing to stay in integers. The last column
        // reads 135 * 128 / 136 = 127 and the last row 101 * 96 / 102 = 95, so the source is not
        // overrun. The alpha byte is forced to full whatever the thumbnail holds.
        for (int y = 0; y < 102; ++y)
            for (int x = 0; x < 136; ++x)
                put(146 + x, 61 + t + y, src[(y * kThumbH / 102) * kThumbW + x * kThumbW / 136] | 0xFF000000u);
    } else {
        fill(146, 61 + t, 136, 102, kEmptyFill);
        stroke_rect(146, 61 + t, 136, 102, kEmptyFrame);
        draw_text(197, static_cast<unsigned>(104 + t), "NEW", kEmptyText, 1);
    }
    time_t when = 0;
    struct tm local {};
    // A failure at any of the three steps leaves the slot undated, and text is then filled with
    // NEW SLOT. This is separate from the thumbnail: a slot with a time but no readable picture
    // shows its date beside the NEW box.
    const bool dated = s_slots.slot_mtime(slot, &when) && localtime_r(&when, &local) &&
                       std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0;
    if (!dated) std::snprintf(text, sizeof text, "NEW SLOT");
    draw_text(306, static_cast<unsigned>(100 + t), text, selected ? kDateSelected : kDate, 1);
    // A state this build would refuse (a newer release's, another BIOS's) says so before a load is tried.
    char reasons[256];
    // Only dated slots are asked, and a table without this function shows no refusals. The reasons
    // buffer is read only after a refusal.
    if (dated && s_slots.slot_compatible && !s_slots.slot_compatible(slot, reasons, sizeof reasons)) {
        draw_text(306, static_cast<unsigned>(116 + t), "CANNOT LOAD:", kCannotLoad, 1);
        draw_text(306, static_cast<unsigned>(128 + t), savestate_refusal_text(reasons), kCannotLoad, 1);
    }
    if (selected) draw_text(524, static_cast<unsigned>(140 + t), "SELECT", kTitle, 1);
}

// Paints from back to front, since later calls overwrite earlier ones: the footer band has to be
// filled before the buttons and their captions.
void redraw() {
    std::fill(s_panel, s_panel + kW * kH, kBackground);
    fill(0, 0, kW, 46, kBand);
    draw_text(24, 14, "SAVE STATES", kTitle, 2);
    char label[32];
    host_keymap_label(kSaveStateMenuAction, label, sizeof label);
    char header[96];
    std::snprintf(header, sizeof header, "%s MENU", label[0] ? label : "F7");
    draw_text(432, 18, header, kLegend, 1);
    // All twelve thumbnails are read, not just the three shown, which is affordable once per
    // change but not per present.
    for (int i = 0; i < kSlots; ++i) s_have_thumb[i] = s_slots.read_thumb(i, s_thumbs[i], kThumbW, kThumbH);
    // m is the one-based number of the top row's slot. Selection 5 (SLOT 06) gives 5, so the rows
    // show 05 to 07 with the selection in the middle. Selection 0 gives 1 and selection 11 gives
    // 10: at the ends the highlight moves to the top or bottom row and the window stays inside 01
    // to 12.
    const int m = std::clamp(s_selected, 1, 10);
    char range[32];
    std::snprintf(range, sizeof range, "%02d-%02d / %02d", m, m + 2, kSlots);
    draw_text(24, 42, range, kRange, 1);
    for (int k = 0; k < 3; ++k) draw_row(k, m - 1 + k);
    fill(0, kFooterTop, kW, kH - kFooterTop, kBand);
    draw_psx_button(32, 'd');
    draw_text(56, 428, "SLOT", kCaption, 1);
    draw_psx_button(132, 'x');
    draw_text(156, 428, "LOAD", kCaption, 1);
    draw_psx_button(230, 's');
    draw_text(254, 428, "SAVE", kCaption, 1);
    draw_psx_button(328, 'o');
    draw_text(352, 428, "BACK", kCaption, 1);
    draw_text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kLegend, 1);
    s_dirty = true;
    ++s_redraws;
}

}  // namespace

extern "C" {

// The last row ends at 58 + 228 + 108 = 394, so the free band is rows 394 to 409. Either pointer
// may be null.
void psx_savestate_menu_notice_rows(int *top, int *bottom) {
    if (top) *top = kRowTop + 2 * kRowPitch + kRowH;
    if (bottom) *bottom = kFooterTop;
}

const u8 *osd_font8_glyph(int c) {
    // Has to come before the range test, since 'a' is 97 and would turn into '?'; as 65 it picks
    // entry 33 of the table.
    if (c >= 'a' && c <= 'z') c -= 32;
    if (c < 32 || c > 90) c = '?';
    return FONT8[c - 32];
}

void draw_text(unsigned x, unsigned y, const char *text, u32 colour, unsigned scale) {
    if (!text) return;
    for (; *text; ++text) {
        const u8 *glyph = osd_font8_glyph(static_cast<unsigned char>(*text));
        for (unsigned r = 0; r < 8; ++r)
            for (unsigned b = 0; b < 8; ++b) {
                if (!(glyph[r] >> b & 1)) continue;
                if (scale == 1) {
                    if (x + b < kW && y + r < kH) s_panel[(y + r) * kW + x + b] = colour;
                    continue;
                }
                // At scale 2 each glyph pixel becomes a 2 × 2 block: for text at (24, 14), bit 3
                // of glyph row 1 covers columns 30 and 31 of rows 16 and 17.
                const unsigned px = x + b * scale, py = y + r * scale;
                for (unsigned dy = 0; dy < 2; ++dy)
                    for (unsigned dx = 0; dx < 2; ++dx)
                        if (px + dx < kW && py + dy < kH) s_panel[(py + dy) * kW + px + dx] = colour;
            }
        x += 8 * scale;
    }
}

// A one-pixel frame inside the given rectangle: x = 28 and width = 584 put the sides at columns 28
// and 611. Parts beyond the panel are left out, so a frame running past the right edge has no
// right side.
void stroke_rect(unsigned x, int y, unsigned width, int height, u32 colour) {
    if (width == 0 || height <= 0) return;
    const unsigned right = std::min<unsigned>(x + width, kW);
    const int rows[2] = {y, y + height - 1};
    for (int r : rows)
        if (r >= 0 && r < kH)
            for (unsigned q = x; q < right; ++q) s_panel[r * kW + q] = colour;
    for (int r = std::max(y, 0); r < std::min(y + height, kH); ++r) {
        if (x < kW) s_panel[r * kW + x] = colour;
        if (x + width <= kW) s_panel[r * kW + x + width - 1] = colour;
    }
}

// The rows are fixed to the footer; only the column can be chosen. A kind other than 'x', 's' and
// 'o' draws the d-pad.
void draw_psx_button(unsigned x, char kind) {
    const int X = static_cast<int>(x);
    switch (kind) {
    case 'x':
        for (int d = 0; d <= 10; ++d) {  // 11 steps of the brush across the 12-pixel square
            fill(X + 3 + d, 427 + d, 2, 2, kCross);
            fill(X + 13 - d, 427 + d, 2, 2, kCross);
        }
        break;
    case 's':
        fill(X + 3, 427, 13, 2, kSquare);
        fill(X + 3, 438, 13, 2, kSquare);
        fill(X + 3, 427, 2, 13, kSquare);
        fill(X + 14, 427, 2, 13, kSquare);
        break;
    case 'o':
        disc(X + 9, 433, 8, kCircle);
        // Covering the middle with the footer colour leaves a ring, so the icon needs the band
        // behind it.
        disc(X + 9, 433, 5, kBand);
        break;
    default:
        fill(X + 7, 426, 5, 15, kDpad);
        fill(X + 2, 431, 15, 5, kDpad);
        break;
    }
}

int psx_savestate_menu_set_state(int open, int slot) {
    const int clamped = std::clamp(slot, 0, kSlots - 1);
    const int o = open != 0 ? 1 : 0;
    // Closing is a change too, so the panel is stale at every opening and the slot data is read
    // anew then.
    if (o != s_open || clamped != s_selected) s_dirty = false;
    s_open = o;
    s_selected = clamped;
    return clamped;
}

void psx_savestate_menu_note_slots_changed(void) { s_dirty = false; }

int psx_savestate_menu_needs_present(void) { return s_open; }

int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height) {
    if (!s_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    // Drawing waits until here, so several changes between two requests cost one redraw, and a
    // closed menu costs none.
    if (!s_dirty) redraw();
    if (pixels) *pixels = s_panel;
    if (width) *width = kW;
    if (height) *height = kH;
    return 1;
}

// The table is copied, and null brings back the file readers. The panel is not marked stale, so
// one already drawn stays until a state change or a slot notice. Of the three functions only
// slot_compatible may be null.
void psx_savestate_menu_set_slots(const SaveStateMenuSlots *slots) { s_slots = slots ? *slots : k_files; }

u64 psx_savestate_menu_redraw_count(void) { return s_redraws; }

}  // extern "C"
