// The BIOS kernel's test programs (guest/tests/kernel) as a user runs them: psx-headless-run
// with QuillBIOS, each program to its end. Each calls one family of the kernel's services the
// way an SDK-built program's start-up and main loop do, and its TTY text says what it saw; the
// card program's card file, the CD program's disc and the drawing program's picture are checked
// from outside too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/disc_builder.h"
#include "headless_tool.h"

namespace {

namespace fs = std::filesystem;
using qmtest::build_dir;

// Runs small guest programs in a child process of the headless tool and compares the TTY text each
// one writes to a file with the exact text expected. run_bios builds the command line and collects
// the results, program finds the EXE in the build directory, and expect_program_text joins the two
// and checks that the program ended. Tests that need a pad script, card, disc or picture make a
// temporary directory of their own and pass the extra options through. The card and drawing tests
// then read the file the run left behind.
const std::string kShell = "QuillBIOS shell: booting the program\n";

// result carries the tool's exit code and its own output, which serves as the failure message; tty
// is the guest's text only.
struct BiosRun {
    qmtest::ChildResult result;
    std::string tty;
};

// The fixed options go in front of the caller's, so args starts with the program's path and may go
// on with further options. dir must exist and outlive the call, since the TTY file is written
// there and read back after the child has ended.
BiosRun run_bios(const fs::path &dir, std::vector<std::string> args) {
    const fs::path tty = dir / "out.txt";
    // Without this, a run that wrote no text could be judged by the text of an earlier run in the
    // same directory.
    fs::remove(tty);
    args.insert(args.begin(), {"--bios", (build_dir() / "quillbios.bin").string(), "--tty", tty.string(), "--frames",
                               "3000"});
    BiosRun r;
    r.result = qmtest::run_headless(args);
    r.tty = qmtest::read_text(tty);
    return r;
}

// "heap" becomes guest/kernel_heap.exe under the build directory.
std::string program(const char *name) { return (build_dir() / "guest" / (std::string("kernel_") + name + ".exe")).string(); }

// A bare program: the shell's line, then everything the program printed.
void expect_program_text(const char *name, const std::string &text, std::vector<std::string> extra = {}) {
    qmtest::TempDir dir;
    // The program's path goes first, ahead of options such as --card, as run_bios expects.
    extra.insert(extra.begin(), program(name));
    const BiosRun r = run_bios(dir.path(), extra);
    // A failed ASSERT leaves only this helper. The calling test goes on, so its later checks on a
    // card file may fail as a consequence.
    ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
    // Exit code 0 alone is not enough: the tool must also report that the program came to its end.
    EXPECT_NE(r.result.output.find("program ended after"), std::string::npos) << r.result.output;
    EXPECT_EQ(r.tty, kShell + text);
}

// The kernel's rand: x = x * 0x41C64E6D + 0x3039, (x >> 16) AND 0x7FFF.
std::string rand_line(unsigned seed) {
    // Works out the expected line on the host. With seed 1 the first step gives 0x41C67EA6, whose
    // upper half is 0x41C6, so the line starts with 16838.
    std::string s = "rand:";
    for (int i = 0; i < 3; ++i) {
        // The arithmetic relies on 32-bit unsigned wrap-around, and the full value, not the masked
        // one, is carried to the next step.
        seed = seed * 0x41C64E6Du + 0x3039u;
        s += " " + std::to_string((seed >> 16) & 0x7FFFu);
    }
    return s + "\n";
}

TEST(QuillBiosPrograms, HeapMemoryStringsAndUnknownFunctionNumbersAfterWhichTheProgramGoesOn) {
    // Kept apart because its length is expected too: the line after it prints the count that %n
    // stored. It has no newline, so size() counts just the characters between and including the
    // brackets.
    const std::string printf_line = "printf: [   42|42   |00042|+42| 42|ff|FF|0xff|10|010|q|str|ab|     abc|ab  |"
                                    "3000000000|%|     7|005|-17|00001234]";
    expect_program_text("heap",
                        "heap: three blocks aligned and apart in the heap\n"
                        "heap: a freed block is taken again: yes\n"
                        "heap: calloc zeroed 200 bytes\n"
                        "heap: realloc kept the contents: yes\n"
                        "heap: too large: malloc 00000000 calloc 00000000\n"
                        "heap: every block freed, the whole heap in one block: yes\n"
                        "heap: InitHeap drops every block: yes\n"
                        "strings: quillmere! 10 1 1 0\n"
                        "strings: strchr 3 strrchr 4 strstr 1 strpbrk 2 strspn 4 strcspn 2\n"
                        "strings: strtok a b c 1\n"
                        "strings: strtol -31 end '!', 511 35 5, atoi 123, todigit 7 15, case Qq\n"
                        "memory: memmove 0101234789 3456456789\n"
                        "memory: 1111000000001111 memcmp 1 memchr 0\n"
                        "sort: 1 2 3 5 7 9, 7 at 4, 4 absent\n" +
                            rand_line(1) + "setjmp: 7 after 2 passes\n" + printf_line + "\n" + "printf: " +
                            std::to_string(printf_line.size()) +
                            " characters before %n\n"
                            "system: date 20250129, 3, RAM 2048 KB\n"
                            "system: FlushCache returned\n"
                            // One line for each table and number, the first time only.
                            "QuillBIOS: no function B0h:5Eh\n"
                            "QuillBIOS: no function A0h:0Bh\n"
                            "QuillBIOS: no function C0h:1Eh\n"
                            "unknown: ffffffff ffffffff ffffffff ffffffff, going on\n"
                            "heap: done\n");
}

TEST(QuillBiosPrograms, AMainLoopOnTheVerticalBlankEvent) {
    // Frames waited and handler calls must both be ten, so a vertical blank that is lost or
    // delivered twice changes the text.
    expect_program_text("vsync_event",
                        "vsync event: handles f1000000 f1000001\n"
                        "vsync event: 10 frames waited, 10 counted by the handler, 0 left over\n"
                        "vsync event: waiting on a disabled event returns 0 at once, on a calling one 0\n"
                        "vsync event: user event after UnDeliverEvent 0, after DeliverEvent 1\n"
                        "vsync event: closed events stay quiet: 0\n"
                        "vsync event: done\n");
}

TEST(QuillBiosPrograms, AMainLoopOnAnInterruptChainEntry) {
    // The last check separates the entry from the interrupt: once dequeued the entry counts
    // nothing more, yet the event still arrives.
    expect_program_text("vsync_intrp",
                        "vsync intrp: the kernel's own acknowledge was 1\n"
                        "vsync intrp: 10 vertical blanks counted, second function given 5a\n"
                        "vsync intrp: root-counter event meanwhile: 0\n"
                        "vsync intrp: after SysDeqIntRP the count stays 0, the event came and was taken\n"
                        "vsync intrp: done\n");
}

TEST(QuillBiosPrograms, RootCounterEvents) {
    // The handler may see more than the five interrupts waited for, so the program prints
    // comparisons as yes or no where an exact number could vary.
    expect_program_text("rcnt",
                        "rcnt: SetRCnt 1 StartRCnt 1, counter 3 and 4: 0 0\n"
                        "rcnt: 5 target interrupts waited, the handler saw at least as many: yes, count below "
                        "target: yes\n"
                        "rcnt: stopped: 0 interrupts in three frames\n"
                        "rcnt: ResetRCnt starts the count again: yes\n"
                        "rcnt: done\n");
}

TEST(QuillBiosPrograms, PadsReadThroughThePadBuffers) {
    // This directory holds only the script; expect_program_text makes another one for the TTY
    // file.
    qmtest::TempDir dir;
    const fs::path script = dir.path() / "pad.txt";
    // Each step is a time and the buttons held from then on. Up clears bit 4 of 0xFF (EF) and
    // Cross bit 6 (BF), which prints as bfef; Circle alone clears bit 5 (DF) and prints as dfff.
    // PAD_dr swaps that to ffdf, below the empty port's ffff.
    const std::string steps = "0 cross+up\n40 cross\n80 circle\n";
    qmtest::write_file(script, std::vector<unsigned char>(steps.begin(), steps.end()));
    // Buttons active low: Up is bit 4 of the first byte, Cross bit 6 and Circle bit 5 of the
    // second; PAD_dr swaps port 1's two bytes and gives 0xFFFF for the empty port 2.
    expect_program_text("pad",
                        "pad: before the first poll: status ff ff\n"
                        "pad: port 1 status 00 id 41 buttons bfef, port 2 status ff\n"
                        "pad: port 1 status 00 id 41 buttons bfff, port 2 status ff\n"
                        "pad: port 1 status 00 id 41 buttons dfff, port 2 status ff\n"
                        "pad: after StopPAD the buffer stays 55\n"
                        "pad: PAD_init 2\n"
                        "pad: PAD_dr ffffffdf, stored ffffffdf\n"
                        "pad: done\n",
                        {"--pad-script", script.string()});
}

TEST(QuillBiosPrograms, TwoThreadsSwitchedWithChangeThread) {
    // The line m1m2m3m4mk fixes the order of output across the switches, so resuming the wrong
    // thread or the wrong place would show in it.
    expect_program_text("threads",
                        "threads: OpenTh ff000001\n"
                        "threads: m1m2m3m4mk\n"
                        "threads: CloseTh 1, then ChangeTh to it 0\n"
                        "threads: 3 more threads opened, then OpenTh refused\n"
                        "threads: done\n");
}

TEST(QuillBiosPrograms, ExceptionsLeaveThroughTheCustomExit) {
    // The two early exits differ in what they leave undone: with the hook the vertical-blank event
    // still came, while an entry that left through ReturnFromException kept it from arriving.
    expect_program_text("exc",
                        "exceptions: 3 interrupts left through the hook, the vertical-blank event came: 1\n"
                        "exceptions: default exit at a buffer of the kernel, later interrupts bypass the hook: yes\n"
                        "exceptions: an entry left through ReturnFromException 3 times, the event meanwhile: 0\n"
                        "exceptions: C0h:06h is the handler the vector leads to: yes\n"
                        "exceptions: a patched B0h entry answered 42 in 1 call\n"
                        "exceptions: system call 0 gives event 0, system call 9 gives event 1\n"
                        "exceptions: EnterCriticalSection 1 0, after ExitCriticalSection 1\n"
                        "exceptions: done\n");
}

// The card file's frames as the console's card format lays them out.
unsigned word(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24; }
// Byte 127 must be the XOR of bytes 0 to 126. A frame of zeros passes too, so this alone does not
// show that a frame holds an entry.
bool checksum_ok(const unsigned char *f) {
    unsigned char x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    return x == f[127];
}

TEST(QuillBiosPrograms, ACardSaveAndLoadThroughTheFileFunctions) {
    qmtest::TempDir dir;
    // The card does not exist before the run; the file checked below is what the tool wrote for
    // --card.
    const fs::path card = dir.path() / "card1.mcd";
    expect_program_text(
        "card",
        "card: format 1\n"
        "card: files after format:\n"
        "card: created as fd 2, close 2\n"
        "card: wrote 8192 bytes, read 8192 back, the same: yes\n"
        "card: from frame 5: 256 bytes, the same: yes; then 7296 to the end\n"
        "card: a read of 100 bytes: -1, error 16\n"
        "card: open a missing file -1 (error 2), create an existing one -1 (error 11)\n"
        "card: files with two: BESLXQ-07731KERNEL (8192 bytes) BESLXQ-07731SECOND (16384 bytes)\n"
        "card: rename 1, erase 1, open the old name -1\n"
        "card: files after rename and erase: BESLXQ-07731RENAMED (8192 bytes)\n"
        "card: asynchronous read 512, its event 1, the same: yes\n"
        "card: _card_info 1 (event 1), _card_read 1 status 1 event 1: MC, sector 0x400 0\n"
        "card: done\n",
        {"--card", card.string()});

    const std::vector<unsigned char> c = qmtest::read_bytes(card);
    // 16 blocks of 8192 bytes, or 1024 frames of 128. It has to be an ASSERT, because the checks
    // below index the buffer without bounds tests.
    ASSERT_EQ(c.size(), 131072u);
    // Gives a pointer into c, so c must not change while it is used. Block b starts at frame 64 *
    // b.
    const auto frame = [&](unsigned n) { return c.data() + 128u * n; };
    EXPECT_EQ(frame(0)[0], 'M');
    EXPECT_EQ(frame(0)[1], 'C');
    EXPECT_TRUE(std::equal(frame(0), frame(0) + 128, frame(63))) << "the header's copy in frame 63";
    // Frame 0 is the header; frames 1 to 15 each describe the block of the same number.
    for (unsigned b = 0; b < 16; ++b) EXPECT_TRUE(checksum_ok(frame(b))) << "directory frame " << b;
    // Block 1 holds the renamed save; blocks 2 and 3 the erased file, marked deleted.
    const unsigned char *d = frame(1);
    EXPECT_EQ(word(d), 0x51u);
    EXPECT_EQ(word(d + 4), 8192u);
    // 0xFFFF means that no block follows: the 8192 bytes fill exactly one.
    EXPECT_EQ(d[8] | d[9] << 8, 0xFFFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(d + 10)), "BESLXQ-07731RENAMED");
    // The erased file had 16384 bytes, so it took two blocks. Erasing changes the state's upper
    // digit from 5 to A and keeps the lower one, 1 for a first block and 3 for a last.
    EXPECT_EQ(word(frame(2)), 0xA1u);
    EXPECT_EQ(word(frame(3)), 0xA3u);
    // Links count from zero at block 1, so block 3 is stored as 2.
    EXPECT_EQ(frame(2)[8] | frame(2)[9] << 8, 2) << "the erased file's next block is block 3";
    for (unsigned b = 4; b < 16; ++b) EXPECT_EQ(word(frame(b)), 0xA0u) << "block " << b << " free";
    // The save's bytes in block 1: the title frame, then byte i = i * 7 + 3.
    const unsigned char *save = frame(64);
    // Frame 64 is byte 8192 of the card, the start of block 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(save), 2), "SC");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(save + 4)), "KERNEL TEST");
    unsigned wrong = 0;
    // Starts after the title, which has 64 bytes from offset 4. The cast keeps the low byte: at i
    // = 68 the sum is 479, or 0x1DF, and the card holds 0xDF. Mismatches are summed so that a bad
    // save gives one failure, not thousands.
    for (unsigned i = 68; i < 8192; ++i) wrong += save[i] != static_cast<unsigned char>(i * 7 + 3);
    EXPECT_EQ(wrong, 0u);
}

// The program runs as a bare EXE beside the disc (a disc's own boot program would be taken for
// a compiled game), which holds the data file and the second program.
TEST(QuillBiosPrograms, ACdFileReadThroughOpenAndReadAndAProgramLoadedAndRun) {
    qmtest::TempDir dir;
    // 5000 bytes take three sectors of 2048, the last only partly filled, so the end of the file
    // is not a sector boundary.
    const std::vector<qmdisc::IsoInputFile> files = {
        {"CHILD.EXE", qmtest::read_bytes(program("child"))},
        {"DATA/FILE.BIN", qmdisc::pattern_bytes(5000)},
    };
    const fs::path iso = dir.path() / "disc.iso";
    // The image must be complete on the host before the tool starts with --disc.
    qmdisc::write_bytes(iso, qmdisc::build_iso_files("KERNELTEST", files).bytes);
    // The read of 20 bytes from 2040 crosses a sector edge: 8 bytes come from the first sector and
    // 12 from the second. The child's line stands before "Exec returned 1", so the parent must
    // survive the child and go on.
    expect_program_text("cdfile",
                        "cd file: fd 2 read 5000 bytes, the pattern: yes\n"
                        "cd file: 20 bytes from 2040: 20, the pattern: yes; the end at 5000, a read there -1\n"
                        "cd file: a missing file -1, error 2\n"
                        "cd file: listed FILE.BIN;1, 5000 bytes; more: none\n"
                        "cd file: cd 1, then by its bare name: 100 bytes, the pattern: yes\n"
                        "cd file: CdGetLbn matches the listing's, CdReadSector 1, the pattern: yes, status read\n"
                        "cd file: CdAsyncSeekL 1 (event 1), CdAsyncReadSector 1 (event 1), the pattern: yes, "
                        "CdAsyncGetStatus 1 (event 1)\n"
                        "cd file: Load 1, entry 80100000\n"
                        "child: running with 1 0\n"
                        "cd file: Exec returned 1\n"
                        "cd file: done\n",
                        {"--disc", iso.string()});
}

// The boot leaves VRAM black, so a program that draws without clearing shows what it drew and
// nothing else.
TEST(QuillBiosPrograms, ABareProgramDrawingWithoutClearingShowsOnlyWhatItDrew) {
    qmtest::TempDir dir;
    const fs::path png = dir.path() / "out.png";
    // Calls run_bios directly, so the picture and the TTY text come from the same run.
    const BiosRun r = run_bios(dir.path(), {program("draw"), "--png", png.string()});
    ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
    EXPECT_EQ(r.tty, kShell + "draw: gpu_sync 0, status ready\ndraw: done\n");
    const qmtest::Picture p = qmtest::read_png(png);
    ASSERT_EQ(p.w, 320);
    ASSERT_EQ(p.h, 240);
    // Each pixel adds to at most one tally; a black one adds to none, so a hole in a drawn area
    // shows up as a tally that is too low.
    unsigned red = 0, blue = 0, other = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const unsigned c = p.rgb_at(x, y);
            // The upper bounds are exclusive: x 30 to 129 and y 40 to 89 make 100 x 50 pixels, and
            // the image below is 4 x 2.
            const bool in_rect = x >= 30 && x < 130 && y >= 40 && y < 90;
            const bool in_image = x >= 200 && x < 204 && y >= 150 && y < 152;
            // Place and colour must both fit. The right colour one pixel outside its area falls
            // through to other, which must stay zero.
            if (in_rect && c == 0xF80000u) ++red;
            else if (in_image && c == 0x0000F8u) ++blue;
            else if (c != 0) ++other;
        }
    EXPECT_EQ(red, 100u * 50u);
    EXPECT_EQ(blue, 8u);
    EXPECT_EQ(other, 0u) << "pixels the program did not draw";
}

}  // namespace
