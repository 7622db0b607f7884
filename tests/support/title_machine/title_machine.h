// Emberwatch run in process: QuillBIOS booted from reset through its built-in unit with the
// title's disc in the drive, the title's game unit (compiled with its native instructions
// counted) linked in, for a number of vertical blanks. What each test watches comes through the
// frame hook and the dispatcher double (title_dispatch_double.cpp).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" u64 g_counted_native_insns;

namespace title_test {

std::filesystem::path title_dir();  // <build>/title
std::filesystem::path image(const char *extension);  // <build>/title/emberwatch.<extension>
std::vector<u8> read_file(const std::filesystem::path &path);

// Vertical blanks from reset until the title's game loop runs: QuillBIOS's boot, the title's
// loading and its opening movie (about 160 of them).
constexpr unsigned long kBootFrames = 360;

struct RunOptions {
    std::filesystem::path disc = image("cue");
    std::string card;             // the card in slot 1; empty: none
    unsigned long frames = 300;   // vertical blanks
    // Called at every vertical blank with its number (1, 2, ...), inside the run.
    void (*on_frame)(unsigned long frame) = nullptr;
};

// Boots and runs; false (with a line on stderr) when the machine cannot be set up.
bool run(CPUState &cpu, const RunOptions &options);

// The pad at port 1: buttons pressed (active high), from the next frame on.
void press(u16 buttons);

u32 ram_word(u32 addr);
// The displayed picture's pixel as 0xRRGGBB.
u32 pixel(u32 x, u32 y);
// The expected 0xRRGGBB of a 15-bit title colour.
constexpr u32 rgb_of(u32 c15) { return ((c15 & 31u) << 19) | (((c15 >> 5) & 31u) << 11) | (((c15 >> 10) & 31u) << 3); }

// What the dispatcher double saw (title_dispatch_double.cpp).
struct Watch {
    bool shadow = false;          // replay every compiled title dispatch in the interpreter
    u64 interp_overlay = 0;       // interpreted instructions of dispatches into the overlay area
    u64 interp_other = 0;         // interpreted instructions of every other dispatch
    u32 segments = 0;             // compiled segments replayed cleanly or not
    u32 unusable = 0;             // recordings that could not be replayed (an interrupt inside)
    u32 diverged = 0;
    u32 first_target = 0, first_reg = 0, first_expected = 0, first_actual = 0;
    u32 entries_reached[256] = {}, entries_reached_n = 0;    // function entries the run dispatched
    u32 entries_replayed[256] = {}, entries_replayed_n = 0;  // those with a clean replay
};
extern Watch g_watch;

}  // namespace title_test
