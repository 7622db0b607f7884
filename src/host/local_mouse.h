// The local mouse policy: a mod turns the host mouse into player 1's right stick (mouse look).
// The mouse is captured (relative mode) while the left button is held; motion and hold gestures
// go to the mod as timestamped events and the mod answers the stick bytes once per sampled
// frame. Any doubt (a stale time stamp, focus loss, a menu, Start, the real right stick, a
// digital pad, the mod's gate) ends the capture and tells the mod with a reset event.
#pragma once
#include "util/types.h"

union SDL_Event;
struct SDL_Window;

extern "C" {

// Event kinds: 0 reset, 1 capture began, 2 motion, 3 hold began, 4 hold ended.
struct PSXModMouseEvent {
    u32 struct_size;  // 32
    u32 kind;
    u64 time;  // ns; 0 for kinds 0 and 4
    double dx, dy;
};
struct PSXModMouseSample {
    u32 struct_size;  // 16
    u32 active;       // 0 or 1
    u32 x, y;         // 0..255
};
// A mod's policy: hold mode 0 none, 1 right mouse button, 2 Left Alt; all three functions set.
struct PSXModMousePolicy {
    u32 struct_size;  // 32
    u32 hold_mode;
    int (*gate)(u32 pad_word);
    void (*event)(const PSXModMouseEvent *event);
    void (*sample)(u64 time_ns, PSXModMouseSample *sample);
};
static_assert(sizeof(PSXModMouseEvent) == 32 && sizeof(PSXModMouseSample) == 16 && sizeof(PSXModMousePolicy) == 32);

// The conditions under which the mouse may drive the stick: all ten must be 0.
struct PadExtLiveState {
    u32 reserved, headless, netplay, netplay_resim, selfcheck_locked, selfcheck_resim, render_pass, savestate_menu,
        rewind, input_guard;
};
int pad_ext_live(const PadExtLiveState *state);
int local_mouse_live(void);

// Registers the one policy; a second or a malformed one is refused with a line.
int psx_mod_set_local_mouse_policy(const PSXModMousePolicy *policy);
int psx_local_mouse_installed(void);
// Once per host frame before the events are drained.
void psx_local_mouse_begin(SDL_Window *window, int live);
// 1 when the host must swallow the event.
int psx_local_mouse_event(const SDL_Event *event);
// The fold step of player 1's pad: mouse look into the right stick bytes.
void psx_local_mouse_pad(bool valid, bool analog, u16 buttons, u8 *rx, u8 *ry);
// Ends the capture (menus, device refreshes, pad overrides).
void psx_local_mouse_reset(void);
// Removes the policy and forgets the window (start-up and shutdown).
void psx_local_mouse_clear(void);
}

namespace psx {

enum MouseControl : u32 {
    MOUSE_NONE = 0,
    MOUSE_LEFT = 1,
    MOUSE_MIDDLE = 2,
    MOUSE_RIGHT = 3,
    MOUSE_X1 = 4,
    MOUSE_X2 = 5,
    MOUSE_ESCAPE = 6,
    MOUSE_LEFT_ALT = 7,
};
// The keybind control code of a control (buttons 513..517, Escape 41, Left Alt 226).
int mouse_control_code(MouseControl c);
// The host's capture: SDL's relative mouse mode (global in SDL2). Turning it off always
// succeeds; turning it on answers whether SDL took it.
bool sdl_relative_capture(void *user, bool on);

// The host's view handed to update.
struct LocalMouseHost {
    u32 pad_word = 0xFFFF;
    u8 live = 0, focused = 0, valid = 0, analog = 0, right_stick_deflected = 0, start_pressed = 0, hold_bound = 0;
};

class LocalMousePolicy {
  public:
    void *user = nullptr;
    bool (*capture)(void *user, bool on) = nullptr;
    void (*suppress)(void *user, MouseControl control) = nullptr;
    void (*notice)(void *user, const char *text) = nullptr;

    bool install(const PSXModMousePolicy *policy);
    bool installed() const { return policy_.event != nullptr; }
    void reset() { release(); }
    void clear();
    void dispatch(u32 kind, u64 time, double dx, double dy);
    MouseControl hold_control() const;
    bool allowed() const;
    bool captured() const { return captured_; }
    void update(u64 now, const LocalMouseHost &host);
    bool valid_time(u64 event_time, u64 now) const;
    bool control(u64 event_time, u64 now, MouseControl c, bool down, bool repeat);
    void sync_left(u64 now, bool left_down);
    void motion(u64 event_time, u64 now, double dx, double dy);
    void sample(u64 now, u8 &rx, u8 &ry);
    const LocalMouseHost &host() const { return host_; }
    // Clears the host view's pad-valid and analogue bytes until the next pad sample.
    void forget_pad() { host_.valid = host_.analog = 0; }

  private:
    void release();
    void end_hold(u64 time);
    PSXModMousePolicy policy_{};
    LocalMouseHost host_{};
    u64 last_update_ = 0, last_event_ = 0, valid_from_ = 0;
    bool have_update_ = false, have_event_ = false, captured_ = false, hold_down_ = false, hold_latched_ = false,
         left_down_ = false, started_by_press_ = false, hold_active_ = false, bound_notice_ = false,
         capture_notice_ = false;
};

}  // namespace psx
