// Pad scripts of psx-headless-run: what the pad at port 1 holds from which frame on.
//
// One step a line: FRAME BUTTONS [LX LY RX RY]. FRAME counts vertical blanks from the start of
// the run, ascending; BUTTONS is a hexadecimal word of pressed buttons in the console's bit
// order (0x4000 is Cross) or button names joined by "+" (select, l3, r3, start, up, right,
// down, left, l2, r2, l1, r1, triangle, circle, cross, square), or "-" for none. With the four
// stick bytes (0-255, 128 centred) the pad is an analog pad for that step, else a digital one.
// "#" starts a comment.
#pragma once
#include <string>
#include <vector>

#include "util/types.h"

struct PadStep {
    unsigned long frame = 0;
    u16 pressed = 0;  // active high
    bool analog = false;
    u8 sticks[4] = {0x80, 0x80, 0x80, 0x80};  // lx, ly, rx, ry
};

// The steps of script text; false with a message naming the line when the text is not one.
bool parse_pad_script(const std::string &text, std::vector<PadStep> &steps, std::string &error);

// Puts a step on the pad at port 1.
void apply_pad_step(const PadStep &step);
