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

const std::string kShell = "QuillBIOS shell: booting the program\n";

struct BiosRun {
    qmtest::ChildResult result;
    std::string tty;
};

BiosRun run_bios(const fs::path &dir, std::vector<std::string> args) {
    const fs::path tty = dir / "out.txt";
    fs::remove(tty);
    args.insert(args.begin(), {"--bios", (build_dir() / "quillbios.bin").string(), "--tty", tty.string(), "--frames",
                               "3000"});
    BiosRun r;
    r.result = qmtest::run_headless(args);
    r.tty = qmtest::read_text(tty);
    return r;
}

std::string program(const char *name) { return (build_dir() / "guest" / (std::string("kernel_") + name + ".exe")).string(); }

// A bare program: the shell's line, then everything the program printed.
void expect_program_text(const char *name, const std::string &text, std::vector<std::string> extra = {}) {
    qmtest::TempDir dir;
    extra.insert(extra.begin(), program(name));
    const BiosRun r = run_bios(dir.path(), extra);
    ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
    EXPECT_NE(r.result.output.find("program ended after"), std::string::npos) << r.result.output;
    EXPECT_EQ(r.tty, kShell + text);
}

// The kernel's rand: x = x * 0x41C64E6D + 0x3039, (x >> 16) AND 0x7FFF.
std::string rand_line(unsigned seed) {
    std::string s = "rand:";
    for (int i = 0; i < 3; ++i) {
        seed = seed * 0x41C64E6Du + 0x3039u;
        s += " " + std::to_string((seed >> 16) & 0x7FFFu);
    }
    return s + "\n";
}

TEST(QuillBiosPrograms, HeapMemoryStringsAndUnknownFunctionNumbersAfterWhichTheProgramGoesOn) {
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
    expect_program_text("vsync_event",
                        "vsync event: handles f1000000 f1000001\n"
                        "vsync event: 10 frames waited, 10 counted by the handler, 0 left over\n"
                        "vsync event: waiting on a disabled event returns 0 at once\n"
                        "vsync event: user event after UnDeliverEvent 0, after DeliverEvent 1\n"
                        "vsync event: closed events stay quiet: 0\n"
                        "vsync event: done\n");
}

TEST(QuillBiosPrograms, AMainLoopOnAnInterruptChainEntry) {
    expect_program_text("vsync_intrp",
                        "vsync intrp: the kernel's own acknowledge was 1\n"
                        "vsync intrp: 10 vertical blanks counted, second function given 5a\n"
                        "vsync intrp: root-counter event meanwhile: 0\n"
                        "vsync intrp: after SysDeqIntRP the count stays 0, the event came and was taken\n"
                        "vsync intrp: done\n");
}

TEST(QuillBiosPrograms, RootCounterEvents) {
    expect_program_text("rcnt",
                        "rcnt: SetRCnt 1 StartRCnt 1, counter 3 and 4: 0 0\n"
                        "rcnt: 5 target interrupts waited, the handler saw at least as many: yes, count below "
                        "target: yes\n"
                        "rcnt: stopped: 0 interrupts in three frames\n"
                        "rcnt: ResetRCnt starts the count again: yes\n"
                        "rcnt: done\n");
}

TEST(QuillBiosPrograms, PadsReadThroughThePadBuffers) {
    qmtest::TempDir dir;
    const fs::path script = dir.path() / "pad.txt";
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
    expect_program_text("threads",
                        "threads: OpenTh ff000001\n"
                        "threads: m1m2m3m4mk\n"
                        "threads: CloseTh 1, then ChangeTh to it 0\n"
                        "threads: 3 more threads opened, then OpenTh refused\n"
                        "threads: done\n");
}

TEST(QuillBiosPrograms, ExceptionsLeaveThroughTheCustomExit) {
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

}  // namespace
