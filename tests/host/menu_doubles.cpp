/*
 * Replaces the dialogs, on-screen messages, save-state calls, clock and SDL message box around the
 * menu with scripted versions for tests. Calls are recorded in shared globals, and tests preset
 * other globals to choose the replies. The __wrap_ functions follow the linker's --wrap naming, so
 * they take effect only where the test is linked with that option for the symbol. The clock must
 * be put in place with install_clock, and clear() resets much of the shared state between tests.
 */
#include "menu_doubles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/host_pacing.h"
#include "host_pads.h"
#include "platform/platform_test_seams.h"

namespace menudbl {
std::vector<std::string> g_toasts, g_requests;
std::set<int> g_existing_slots;
bool g_accept = false, g_title_blocked = false;
int g_pad_opens = 0;
int g_presents = 0;
u64 g_now = 0;
std::function<void(int)> g_on_sleep;
int g_sleeps = 0;
std::deque<std::string> g_answers;
std::vector<Box> g_boxes;
int g_sdl_boxes = 0, g_sdl_button = -1;
Uint32 s_sdl_flags[16];
int s_sdl_flag_count = 0;
std::vector<Uint32> sdl_button_flags() { return std::vector<Uint32>(s_sdl_flags, s_sdl_flags + s_sdl_flag_count); }

// Answers are matched by button label. With "No" queued and buttons "Yes", "No" it returns 1. An
// empty queue or an unknown label gives -1, and an unknown label is still used up.
int scripted_dialog(const char *title, const char *message, const char *const *buttons, int count) {
    Box b{title, message, {}};
    for (int i = 0; i < count; ++i) b.buttons.push_back(buttons[i]);
    g_boxes.push_back(b);
    if (g_answers.empty()) return -1;
    const std::string want = g_answers.front();
    g_answers.pop_front();
    for (int i = 0; i < count; ++i)
        if (want == buttons[i]) return i;
    return -1;
}

namespace {
u64 counter() { return g_now; }
// 1000 ticks a second makes one tick of g_now a millisecond.
u64 frequency() { return 1000; }
void sleep_ms(u32 ms) {
    // Time moves on without waiting, and before the hook runs, so the hook sees the new time. Its
    // argument counts from 0, and sleeps without a hook are not counted.
    g_now += ms;
    if (g_on_sleep) g_on_sleep(g_sleeps++);
}
}  // namespace

void init_sdl() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");  // a hidden test window never has focus
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
}

// Leaves g_now, g_pad_opens and the SDL message box globals alone, so a test that counts those
// needs its own starting value.
void clear() {
    g_toasts.clear();
    g_requests.clear();
    g_existing_slots.clear();
    g_accept = g_title_blocked = false;
    g_on_sleep = nullptr;
    g_sleeps = 0;
    g_answers.clear();
    g_boxes.clear();
    g_presents = 0;
}

void install_clock(u64 start_ms) {
    g_now = start_ms;
    // Static, so the address handed over stays valid after this returns.
    static const HostClock clock = {counter, frequency, sleep_ms};
    host_clock_set(&clock);
}

void release_pads() {
    hostpads::release();
    // Drops events still queued, so the next test does not receive them.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}
}  // namespace menudbl

extern "C" {
SDL_GameController *__real_SDL_GameControllerOpen(int index);
SDL_GameController *__wrap_SDL_GameControllerOpen(int index) {
    ++menudbl::g_pad_opens;
    // The controller is really opened; the wrapper only adds the count.
    return __real_SDL_GameControllerOpen(index);
}
void __wrap_host_osd_push(const char *text, u32) { menudbl::g_toasts.push_back(text); }
void __wrap_present_sdl_hold_last(void) { ++menudbl::g_presents; }
int __wrap_SDL_ShowMessageBox(const SDL_MessageBoxData *box, int *buttonid) {
    ++menudbl::g_sdl_boxes;
    // Capped at the size of s_sdl_flags, so flags past the sixteenth button are not kept.
    menudbl::s_sdl_flag_count = std::min(box->numbuttons, 16);
    for (int i = 0; i < menudbl::s_sdl_flag_count; ++i) menudbl::s_sdl_flags[i] = box->buttons[i].flags;
    *buttonid = menudbl::g_sdl_button;
    return 0;
}
int __wrap_savestate_title_blocked(void) { return menudbl::g_title_blocked; }
int __wrap_savestate_slot_exists(int slot) { return menudbl::g_existing_slots.count(slot) ? 1 : 0; }
int __wrap_savestate_request_save(int slot) {
    // Recorded before the reply, so a refused request shows up too, as "save 3" for slot 3.
    menudbl::g_requests.push_back("save " + std::to_string(slot));
    return menudbl::g_accept;
}
int __wrap_savestate_request_load(int slot) {
    menudbl::g_requests.push_back("load " + std::to_string(slot));
    return menudbl::g_accept;
}
}
