// The command-vector table: for each of the 22 commands, cases at sf 0 and 1 and lm 0 and 1
// with their inputs, every data register they write and FLAG. Expected values are worked out
// by hand from the published descriptions of the GTE's arithmetic. The host-side command
// tests and the guest program that runs the same rows through the interpreter share it.
#pragma once
#include <string>
#include <vector>

#include "util/types.h"

namespace gtetest {

struct Reg {
    bool ctrl;
    u32 n;
    u32 v;
};

struct Vector {
    std::string name;
    u32 command;
    std::vector<Reg> in;
    std::vector<Reg> out;  // data registers written by the command
    u32 flag;
};

std::vector<Vector> command_vectors();

}  // namespace gtetest
