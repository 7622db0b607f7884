// Emberwatch as anyone runs it: psx-headless-run with QuillBIOS booting the title's disc.
// The start frame is the same picture from the sheet, the ISO and the CHD; a pad script moves
// the camera, saves and switches the overlay, and a second run loads the save; the card file
// holds a real save.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "headless_tool.h"
#include "title_layout.h"
#include "title_machine/title_machine.h"

namespace {

namespace fs = std::filesystem;
using qmtest::build_dir;
using qmtest::Picture;
using qmtest::read_png;
using qmtest::read_text;
using qmtest::run_headless;
using title_test::kBootFrames;

// Frame counts are given from the end of the boot, so a change to kBootFrames moves the run
// lengths along with it.
std::string after_boot(unsigned long vblanks) { return std::to_string(kBootFrames + vblanks); }

// Takes red from the low five bits and puts each channel at the top of its byte, leaving the low
// three bits zero: 0x001F becomes 0xF80000 and 0x7FFF becomes 0xF8F8F8. Probes compare the result
// exactly with the PNG's pixels.
constexpr unsigned rgb_of(unsigned c15) {
    return ((c15 & 31u) << 19) | (((c15 >> 5) & 31u) << 11) | (((c15 >> 10) & 31u) << 3);
}

fs::path image(const char *ext) { return build_dir() / "title" / (std::string("emberwatch.") + ext); }

struct TitleOutput {
    qmtest::ChildResult result;
    std::string tty;
    Picture picture;
};

// Old outputs are removed first, so a run that writes nothing cannot pass on the previous run's
// files. The results are read into memory before returning, which lets callers reuse one folder.
// Callers check the exit code before they look at the text or the picture.
TitleOutput run_title(const fs::path &dir, const fs::path &disc, const std::vector<std::string> &extra,
                      const std::string &frames = after_boot(160)) {
    const fs::path png = dir / "out.png", tty = dir / "out.txt";
    fs::remove(png);
    fs::remove(tty);
    std::vector<std::string> args = {"--bios", (build_dir() / "quillbios.bin").string(), "--disc", disc.string(),
                                     "--frames", frames, "--png", png.string(), "--tty", tty.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    TitleOutput r;
    r.result = run_headless(args);
    r.tty = read_text(tty);
    r.picture = read_png(png);
    return r;
}

// The match is tied to the line's end but not to its start, so line may also be the tail of a
// longer one.
bool has_line(const std::string &tty, const std::string &line) { return tty.find(line + "\n") != std::string::npos; }

// Probes of the start frame: the camera at its start, stage 1, no card.
void expect_start_frame(const Picture &p) {
    // A failed ASSERT leaves only this helper, not the test that called it; it keeps the probes
    // below from reading a picture of another size.
    ASSERT_EQ(p.w, EW_SCREEN_W);
    ASSERT_EQ(p.h, EW_SCREEN_H);
    struct Probe {
        int x, y;
        unsigned rgb;
        const char *what;
    };
    const Probe probes[] = {
        {2, 2, rgb_of(EW_COLOUR_PANEL), "HUD panel"},
        {100, 40, rgb_of(EW_COLOUR_SKY), "sky"},
        {EW_MARKER_X + 7, EW_MARKER_Y + 7, rgb_of(EW_COLOUR_STAGE1), "stage 1 marker"},
        {EW_MAP_X + 4, EW_MAP_Y + 4, rgb_of(EW_COLOUR_MAP), "map"},
        {EW_MAP_CX, EW_MAP_CY + 14, rgb_of(EW_COLOUR_MAP_DOT), "camera on the map"},
        {EW_STATUS_X + 2, EW_STATUS_Y + 2, rgb_of(EW_COLOUR_IDLE), "card status"},
        {40, 100, rgb_of(EW_RGB(31, 27, 0)), "yellow pyramid"},
        {290, 120, rgb_of(EW_RGB(27, 0, 27)), "magenta pyramid"},
        {160, 230, rgb_of(EW_COLOUR_GROUND), "ground below the nearest tiles"},
    };
    for (const Probe &probe : probes)
        EXPECT_EQ(p.rgb_at(probe.x, probe.y), probe.rgb) << probe.what << " at (" << probe.x << ", " << probe.y << ")";
    // The ground grid's texture and the cube's, whatever their texels there.
    const std::array<unsigned, 7> grid = {0x302818, 0x407020, 0x487820, 0x386818, 0x589028, 0x609830, 0x508828};
    EXPECT_NE(std::find(grid.begin(), grid.end(), p.rgb_at(20, 200)), grid.end()) << std::hex << p.rgb_at(20, 200);
    // The cube's pixel need only differ from both flat backdrops, which shows that something was
    // drawn over them.
    for (const unsigned flat : {rgb_of(EW_COLOUR_SKY), rgb_of(EW_COLOUR_GROUND)}) EXPECT_NE(p.rgb_at(160, 140), flat);
}

TEST(TitleRun, BootsFromTheSheetTheIsoAndTheChdToTheSameStartFrame) {
    qmtest::TempDir dir;
    // Holds the sheet's picture, since "cue" comes first in the loop; the other two images are
    // compared with it byte for byte.
    std::vector<unsigned char> first;
    for (const char *ext : {"cue", "iso", "chd"}) {
        SCOPED_TRACE(ext);
        // The run must last until the title has printed its frame 60 line, which is checked below.
        const TitleOutput r = run_title(dir.path(), image(ext), {}, after_boot(70));
        ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
        EXPECT_TRUE(has_line(r.tty, "QuillBIOS: reading SYSTEM.CNF")) << r.tty;
        EXPECT_TRUE(has_line(r.tty, "QuillBIOS: starting SLXQ_077.31 at 0x80010000")) << r.tty;
        EXPECT_TRUE(has_line(r.tty, "EMBERWATCH: running")) << r.tty;
        EXPECT_TRUE(has_line(r.tty, "EMBERWATCH: frame 60 stage 1 cam 0 -900 yaw 0 work 9168ECC4")) << r.tty;
        expect_start_frame(r.picture);
        if (first.empty()) first = r.picture.rgb;
        else EXPECT_TRUE(r.picture.rgb == first) << "the picture differs from the sheet's";
    }
}

// A card file's frames as the console's card format lays them out.
struct Card {
    std::vector<unsigned char> bytes;
    // A frame is 128 bytes and a block 64 frames, so block b starts at frame 64 * b: block 1 at
    // byte 8192. There is no bounds check; the file's size must be asserted first.
    const unsigned char *frame(unsigned n) const { return bytes.data() + 128u * n; }
    // Little-endian. The top byte is made unsigned before its shift because 0x80 or more there
    // would not fit an int, as in -300, stored as D4 FE FF FF.
    static unsigned word(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24; }
    // The last byte of a frame is the XOR of the 127 before it.
    static bool checksum_ok(const unsigned char *f) {
        unsigned char x = 0;
        for (int i = 0; i < 127; ++i) x ^= f[i];
        return x == f[127];
    }
};

TEST(TitleRun, APadScriptMovesSavesAndSwitchesAndASecondRunStartsFromTheSave) {
    qmtest::TempDir dir;
    const fs::path script = dir.path() / "pad.txt", card = dir.path() / "card1.mcd";
    // Vertical blanks counted from 140 before the game loop runs.
    const auto at = [](unsigned long v) { return std::to_string(kBootFrames - 140 + v); };
    // Each line replaces the whole pad state until the next, so r1 at 200 also releases up. Fifty
    // blanks of up take the camera from -900 to -300, 12 units each, and ten of r1 turn it to yaw
    // 160. The save comes before Cross, so it records stage 1.
    const std::string text = "# forward for 50 frames, turn right for 10, save, switch the overlay,\n"
                             "# then ahead for 10 frames with the analog pad's left stick\n" +
                             at(150) + " up\n" + at(200) + " r1\n" + at(210) + " -\n" + at(215) + " triangle\n" +
                             at(225) + " -\n" + at(240) + " cross\n" + at(250) + " -\n" + at(255) +
                             " - 128 0 128 128\n" + at(265) + " -\n";
    qmtest::write_file(script, std::vector<unsigned char>(text.begin(), text.end()));

    // The default length ends 160 blanks after the boot; the script's last line falls at 265 - 140
    // = 125, leaving 35 for the title to settle.
    const TitleOutput first = run_title(dir.path(), image("cue"), {"--pad-script", script.string(), "--card", card.string()});
    ASSERT_EQ(first.result.exit_code, 0) << first.result.output;
    EXPECT_TRUE(has_line(first.tty, "EMBERWATCH: no save loaded (card 3)")) << first.tty;
    EXPECT_TRUE(has_line(first.tty, "EMBERWATCH: save 1 at cam 0 -300: card 0")) << first.tty;
    EXPECT_TRUE(has_line(first.tty, "EMBERWATCH: overlay OVL/STAGE2.BIN (1428 bytes) at 0x80100000")) << first.tty;
    const Picture &a = first.picture;
    ASSERT_EQ(a.w, EW_SCREEN_W);
    EXPECT_EQ(a.rgb_at(EW_MARKER_X + 7, EW_MARKER_Y + 7), rgb_of(EW_COLOUR_STAGE2));
    EXPECT_EQ(a.rgb_at(EW_STATUS_X + 2, EW_STATUS_Y + 2), rgb_of(EW_COLOUR_SAVED));
    const size_t analog = first.tty.find("EMBERWATCH: pad 1 analog\n");
    EXPECT_NE(analog, std::string::npos) << first.tty;
    // The search starts at the analog line, so the pad must turn digital again after it, once the
    // script stops giving stick values.
    EXPECT_NE(first.tty.find("EMBERWATCH: pad 1 digital\n", analog), std::string::npos) << first.tty;
    // 600 units ahead with the D-pad, then on with the stick for as many of its ten frames as
    // the title saw (it draws a frame in one or two vertical blanks).
    EXPECT_EQ(a.rgb_at(EW_MAP_CX, EW_MAP_CY + 2), rgb_of(EW_COLOUR_MAP_DOT)) << "the camera 750 units ahead";
    EXPECT_EQ(a.rgb_at(EW_MAP_CX, EW_MAP_CY + 14), rgb_of(EW_COLOUR_MAP)) << "no longer at the start";

    // The card: header frame, directory frames, the save's title, icon and data frames.
    Card c{qmtest::read_bytes(card)};
    // All the frame reads below depend on this size: 16 blocks of 8192 bytes.
    ASSERT_EQ(c.bytes.size(), 131072u);
    EXPECT_EQ(c.frame(0)[0], 'M');
    EXPECT_EQ(c.frame(0)[1], 'C');
    EXPECT_TRUE(Card::checksum_ok(c.frame(0)));
    unsigned saves = 0, block = 0;
    // Directory frame b describes block b, so the index of the frame found is also the save's
    // block. With no match block stays 0, and the assert on saves ends the test before it is used.
    for (unsigned b = 1; b <= 15; ++b) {
        EXPECT_TRUE(Card::checksum_ok(c.frame(b))) << "directory frame " << b;
        if (Card::word(c.frame(b)) == 0x51) ++saves, block = b;
    }
    ASSERT_EQ(saves, 1u);
    const unsigned char *dir_frame = c.frame(block);
    // One block, 64 frames of 128 bytes; the two 0xFF bytes after it say that no further block
    // follows.
    EXPECT_EQ(Card::word(dir_frame + 4), 8192u);
    EXPECT_EQ(dir_frame[8], 0xFF);
    EXPECT_EQ(dir_frame[9], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(dir_frame + 10)), EW_SAVE_NAME);
    const unsigned char *title = c.frame(block * 64);
    EXPECT_EQ(title[0], 'S');
    EXPECT_EQ(title[1], 'C');
    EXPECT_EQ(title[2], 0x11) << "a static icon of one frame";
    EXPECT_EQ(title[3], 1) << "one block";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(title + 4), 4), "\x82\x64\x82\x6c") << "Shift-JIS title";
    const std::vector<unsigned char> icon = qmtest::read_bytes(build_dir() / "title" / "art" / "ICON.TIM");
    // A TIM of 20 bytes of headers, a 32-byte palette, a 12-byte image header and 128 bytes of
    // bitmap, which fill one card frame exactly. The offsets 20, 52 and 64 below follow from this.
    ASSERT_EQ(icon.size(), 192u);
    EXPECT_TRUE(std::equal(icon.begin() + 20, icon.begin() + 52, title + 0x60)) << "the icon's palette";
    EXPECT_TRUE(std::equal(icon.begin() + 64, icon.end(), c.frame(block * 64 + 1))) << "the icon's bitmap";
    const unsigned char *data = c.frame(block * 64 + 2);
    EXPECT_EQ(Card::word(data), EW_SAVE_MAGIC);
    EXPECT_EQ(Card::word(data + 4), 0u);
    EXPECT_EQ(Card::word(data + 8), static_cast<unsigned>(-300));

    // No pad script this time: the position, yaw and stage can come only from the card the first
    // run left.
    const TitleOutput second = run_title(dir.path(), image("cue"), {"--card", card.string()});
    ASSERT_EQ(second.result.exit_code, 0) << second.result.output;
    EXPECT_TRUE(has_line(second.tty, "EMBERWATCH: loaded save 1: cam 0 -300 yaw 160 stage 1")) << second.tty;
    EXPECT_TRUE(has_line(second.tty, "EMBERWATCH: frame 0 stage 1 cam 0 -300 yaw 160 work AC83761B")) << second.tty;
    const Picture &b = second.picture;
    ASSERT_EQ(b.w, EW_SCREEN_W);
    EXPECT_EQ(b.rgb_at(EW_STATUS_X + 2, EW_STATUS_Y + 2), rgb_of(EW_COLOUR_LOADED));
    // The saved -300 is 600 units on from the start's -900, and its dot is probed ten rows higher,
    // at +4 instead of +14.
    EXPECT_EQ(b.rgb_at(EW_MAP_CX, EW_MAP_CY + 4), rgb_of(EW_COLOUR_MAP_DOT)) << "the saved position from the start";
    // The first run ended on stage 2, so this marker shows that the stage came from the save.
    EXPECT_EQ(b.rgb_at(EW_MARKER_X + 7, EW_MARKER_Y + 7), rgb_of(EW_COLOUR_STAGE1)) << "the saved stage";
}

}  // namespace
