#pragma once
#include <string>
#include <vector>

namespace inputdbl {
// Toasts pushed, dialogs and notices shown (title or text), volume steps, menus opened.
extern std::vector<std::string> g_toasts, g_notices, g_dialogs, g_menus;
extern std::vector<int> g_volume;
extern int g_dialog_answer;
void clear();
}  // namespace inputdbl
