// Doubles for the host menu tests: a fake host clock whose waits run the test's script, toasts
// and save-state requests recorded through wrapped calls, counters at the gamepad open call and
// the paused present, and virtual gamepads.
#pragma once
#include <SDL2/SDL.h>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "util/types.h"

namespace menudbl {
extern std::vector<std::string> g_toasts, g_requests;
extern std::set<int> g_existing_slots;
extern bool g_accept, g_title_blocked;
extern int g_pad_opens;
// Re-presents of the paused picture (the SDL renderer's hold-last present, wrapped).
extern int g_presents;
// Fake time in milliseconds; each wait adds its length, then calls g_on_sleep with the number
// of waits before it (reset by clear).
extern u64 g_now;
extern std::function<void(int)> g_on_sleep;
extern int g_sleeps;

// A scripted message box: records each box shown and presses the button whose text is next in
// g_answers ("" or an exhausted list closes the box, -1).
struct Box {
    std::string title, message;
    std::vector<std::string> buttons;
};
extern std::deque<std::string> g_answers;
extern std::vector<Box> g_boxes;
// SDL's own message box (wrapped): the boxes it was asked to show and the button id it answers,
// and the key flags of each button of the last one (kept without allocating: the boxes are also
// shown while allocations fail).
extern int g_sdl_boxes, g_sdl_button;
std::vector<Uint32> sdl_button_flags();
int scripted_dialog(const char *title, const char *message, const char *const *buttons, int count);

void init_sdl();
void clear();
void install_clock(u64 start_ms);
// Resets the slots, detaches the test's pads and drops queued events.
void release_pads();
}  // namespace menudbl
