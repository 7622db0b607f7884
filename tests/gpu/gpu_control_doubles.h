// Recording doubles for the GPU's control side: the mod tick, interrupt raises, event-ring
// entries and the screen colour tables. The product's calls are wrapped (see CMakeLists.txt);
// the wrappers log and forward to the real functions, except that the colour-table doubles
// can hand out a table of their own that is not pass-through.
#pragma once
#include <string>
#include <vector>

#include "util/types.h"

namespace ctl {

extern std::vector<std::string> g_log;
// While set, color_lut_create answers the fake table.
extern bool g_fake_lut;
// What the fake table maps every pixel to.
constexpr u8 kFakeR = 11, kFakeG = 22, kFakeB = 33;

void reset();
// Log entries that start with prefix.
std::vector<std::string> entries(const std::string &prefix);

}  // namespace ctl
