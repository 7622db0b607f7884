#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "util/types.h"

struct PsxWindowFullscreen;

namespace inputdbl {
// Toasts pushed, dialogs and notices shown (title or text), volume steps, menus opened.
extern std::vector<std::string> g_toasts, g_notices, g_dialogs, g_menus;
extern std::vector<int> g_volume;
extern int g_dialog_answer;
// The last pad word noted to the self-check for each slot (the self-check is told as well).
extern std::map<int, u16> g_noted;
// When set, stands for the window's mode switch (given the record and the mode asked for; its
// answer is the switch's); otherwise the real switch runs.
extern std::function<int(PsxWindowFullscreen *, int)> g_window_switch;
void clear();
}  // namespace inputdbl
