// Recording doubles for the neighbours of the code guard, kernel bless, the function trace
// and compiled game code (linked in with --wrap). Every call is logged in order; the ones
// with a behaviour knob fall back to the product's placeholder when the knob is unset.
#pragma once
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "util/types.h"

namespace guard_doubles {

struct Call {
    std::string name;
    u32 a = 0, b = 0;
    bool operator==(const Call &) const = default;
};

// All recorded calls, in order.
std::vector<Call> &calls();
// The names of the recorded calls, in order, optionally only those named in filter.
std::vector<std::string> names(const std::vector<std::string> &filter = {});
// How often name was called.
int count(const std::string &name);

// Knobs, cleared by reset().
extern int parity_armed;   // -1: the placeholder's answer
extern int vsync_answer;   // -1: the placeholder's answer
extern int ram_dispatch;   // -1: the placeholder's answer; else the answer, with `pc` = 0

void reset();

}  // namespace guard_doubles
