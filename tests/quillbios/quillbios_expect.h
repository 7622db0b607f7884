// What QuillBIOS's demo program must leave behind, shared by the tests that boot the image
// through its different builds (symbols, discovery, BIOS module).
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "util/types.h"
#include "quillbios_layout.h"

namespace quillbios_test {

// Compares what a finished boot left in guest memory with a fixed table of result words and the
// exact TTY text. The readers peek the emulated machine's current memory and take no CPU state, so
// expect_demo_results belongs after the scheduler has returned and before another boot. The checks
// do not stop at the first mismatch, so one run reports each wrong word.
inline constexpr const char *kShellLine = "QuillBIOS shell: booting the program\n";
inline constexpr const char *kDemoText =
    "QuillBIOS demo: kernel 20250129, -42!ok\n"
    "QuillBIOS demo: events 2, threads 11, syscalls 1\n"
    "QuillBIOS demo: done\n";

// word is an index into the result block, not a byte offset: word 4 lies 16 bytes in.
struct Expect {
    u32 word;
    u32 value;
    const char *what;
};

// What the demo leaves in its result block (see guest/bios/demo/demo.c).
inline const Expect kResults[] = {
    {0, QB_RESULT_MAGIC, "the demo ran to its end"},
    {1, 0x20250000u | QB_KERNEL_VERSION, "GetSystemInfo(0): the kernel's date from its patched slot"},
    {2, 9, "A0 strcpy/strcat/strlen"},
    {3, 3, "A0 strcmp: equal, and less"},
    {4, 5, "A0 strchr"},
    {5, 'Q', "A0 toupper"},
    {6, 1, "A0 memset/memcpy/memcmp"},
    {7, QB_EVENT_HANDLE | 1u, "B0 OpenEvent takes the first free EvCB"},
    {8, 1, "WaitEvent on the vertical-blank event, first"},
    {9, 1, "WaitEvent on the vertical-blank event, second"},
    {10, 1, "at least two vertical blanks were delivered"},
    {11, 1, "the handler event was called on each"},
    {12, 0, "TestEvent after WaitEvent consumed the arrival"},
    {13, 0, "DeliverEvent with another spec leaves the event alone"},
    {14, 1, "DeliverEvent marks it; TestEvent takes it once"},
    {15, 1, "EnterCriticalSection: enabled before, then disabled"},
    {16, QB_THREAD_HANDLE | 1u, "OpenThread"},
    {17, 1, "ChangeThread: the second thread ran and switched back"},
    {18, 11, "ChangeThread again: the thread's code ended and the caller resumed"},
    {19, 1, "CloseThread"},
    {20, 1, "a generic system call reached the kernel's handler, which delivered its event"},
    {21, 0, "once"},
    {22, 1, "DeliverEvent calls the handler of a call event once"},
    {23, 2, "two interrupts left through the custom exit, the later ones by the default exit"},
};

// A file that cannot be opened gives an empty vector, with no error raised.
inline std::vector<u8> read_file(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline u32 word(u32 addr) {
    u32 v = 0;
    psx_peek_word(addr, &v);
    return v;
}

// The guest's count may exceed the buffer, so the length is held to QB_TTY_CAPACITY.
inline std::string tty_buffer() {
    const u32 n = word(QB_TTY_COUNT_ADDR);
    std::string s(n < QB_TTY_CAPACITY ? n : QB_TTY_CAPACITY, '\0');
    for (u32 i = 0; i < s.size(); ++i) {
        // Memory is peeked by aligned words and the byte shifted out in little-endian order: an
        // address ending in binary 10 takes bits 16 to 23.
        u32 w = word((QB_TTY_TEXT_ADDR + i) & ~3u);
        s[i] = static_cast<char>(w >> (8 * ((QB_TTY_TEXT_ADDR + i) & 3u)));
    }
    return s;
}

// The result block and the TTY text as the demo leaves them; the shell's line is missing when
// the shell was skipped.
inline void expect_demo_results(bool shell_ran) {
    for (const Expect &e : kResults)
        EXPECT_EQ(word(QB_RESULT_ADDR + 4 * e.word), e.value) << "result word " << e.word << ": " << e.what;
    // The whole text must match, so an extra line from the kernel fails the check as well.
    EXPECT_EQ(tty_buffer(), (shell_ran ? std::string(kShellLine) : std::string()) + kDemoText);
}

}  // namespace quillbios_test
