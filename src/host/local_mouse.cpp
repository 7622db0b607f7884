// The local mouse policy's state machine and its host wiring. Times are nanoseconds on SDL's
// millisecond tick clock (event time stamps and "now" from the same clock); an event counts only
// while it is at most 250 ms old, not older than the last release and not older than the last
// event taken. Every failure path is the release step: capture off, hold ended, a reset event.
#include "host/local_mouse.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>

#include "core/time/cycles.h"
#include "host/host_frontend.h"
#include "host/host_savestate_menu.h"
#include "host/keybinds.h"
#include "host/player_devices.h"
#include "savestate/netplay/rewind.h"
#include "savestate/netplay/session.h"
#include "savestate/selfcheck.h"

namespace psx {

namespace {

constexpr u64 kFresh = 250000000ull;  // 250 ms

// The order test comes first because the times are unsigned: a stamp ahead of now would otherwise
// wrap in the subtraction. With now at 1250 ms, a stamp of 1000 ms still counts and one of 999 ms
// does not.
bool recent(u64 t, u64 now) { return now >= t && now - t <= kFresh; }

}  // namespace

// Gives the control's code in the keybinds numbering, so the result can be compared with bindings
// and passed to the suppression latch. Mouse buttons rely on the enumerators matching SDL's button
// numbers, which button_control casts directly: SDL's right button, 3, becomes 515. Escape and
// left Alt give their SDL scancodes, and anything else gives 0, the unbound code.
int mouse_control_code(MouseControl c) {
    switch (c) {
    case MOUSE_LEFT:
    case MOUSE_MIDDLE:
    case MOUSE_RIGHT:
    case MOUSE_X1:
    case MOUSE_X2: return 512 + static_cast<int>(c);
    case MOUSE_ESCAPE: return 41;
    case MOUSE_LEFT_ALT: return 226;
    default: return 0;
    }
}

// Takes a copy of the struct, so only the callbacks have to outlive the call. A refused policy
// leaves the state as it was, and a second one is refused until clear() has run. The release step
// at the end makes a reset the first event the new policy gets.
bool LocalMousePolicy::install(const PSXModMousePolicy *p) {
    if (p == nullptr || installed() || p->struct_size != 32 || p->hold_mode > 2 || !p->gate || !p->event || !p->sample)
        return false;
    policy_ = *p;
    release();
    return true;
}

void LocalMousePolicy::clear() {
    // Has to run before policy_ is emptied: dispatch does nothing without an event callback, so
    // the outgoing policy would miss its reset.
    release();
    policy_ = PSXModMousePolicy{};
    host_ = LocalMouseHost{};
    last_update_ = last_event_ = valid_from_ = 0;
    have_update_ = have_event_ = captured_ = hold_down_ = hold_latched_ = left_down_ = started_by_press_ = false;
    hold_active_ = bound_notice_ = capture_notice_ = false;
}

// Kinds sent by this class: 0 reset, 1 capture started, 2 motion, 3 hold started, 4 hold ended.
// Motion alone carries deltas, and kinds 0 and 4 are sent with time 0.
void LocalMousePolicy::dispatch(u32 kind, u64 time, double dx, double dy) {
    if (!policy_.event) return;
    const PSXModMouseEvent e{32, kind, time, dx, dy};
    policy_.event(&e);
}

MouseControl LocalMousePolicy::hold_control() const {
    return policy_.hold_mode == 1 ? MOUSE_RIGHT : policy_.hold_mode == 2 ? MOUSE_LEFT_ALT : MOUSE_NONE;
}

bool LocalMousePolicy::allowed() const {
    if (!installed() || !host_.live || !host_.focused || !host_.valid || !host_.analog) return false;
    if (host_.right_stick_deflected || host_.start_pressed) return false;
    // The gate is asked last, so it runs only when the host conditions already permit capture. It
    // gets the active-low pad word.
    return policy_.gate(host_.pad_word) != 0;
}

// Ends capture and hold from any state, and sends the reset even when nothing was captured.
// left_down_ and started_by_press_ stay as they are, so the button-up belonging to a press already
// taken can still be consumed later.
void LocalMousePolicy::release() {
    if (captured_ && capture) capture(user, false);
    valid_from_ = last_update_;
    have_event_ = captured_ = false;
    // A hold control that is still down is latched: it must go up before it can start another
    // hold.
    hold_latched_ = hold_down_;
    hold_active_ = false;
    dispatch(0, 0, 0.0, 0.0);
}

void LocalMousePolicy::end_hold(u64 time) {
    hold_active_ = false;
    dispatch(4, 0, 0.0, 0.0);
    // Only ever moves last_event_ forward, so ending a hold with an older time cannot readmit
    // events that were already overtaken.
    if (!have_event_ || time > last_event_) last_event_ = time;
    have_event_ = true;
}

// Equal times pass both lower bounds, since several SDL events can share one millisecond stamp.
bool LocalMousePolicy::valid_time(u64 t, u64 now) const {
    return recent(t, now) && t >= valid_from_ && (!have_event_ || t >= last_event_);
}

void LocalMousePolicy::update(u64 now, const LocalMouseHost &h) {
    const bool had = have_update_;
    const u64 before = last_update_;
    last_update_ = now;
    have_update_ = true;
    host_ = h;
    // A clock that ran backwards or a gap above 250 ms releases even if capture is still allowed.
    // last_update_ already holds now, so it becomes the new lower bound: after updates at 1000 and
    // 1300 ms, an event stamped 1290 ms is refused.
    if (had && (now < before || now - before > kFresh)) release();
    else if (!allowed()) release();
    if (h.hold_bound) {
        if (!bound_notice_ && notice) notice(user, "Mouse hold disabled: control is bound to P1");
        bound_notice_ = true;
        // Latching here keeps the hold off after the binding is removed, until the control has
        // been let go.
        if (captured_ && !hold_latched_) hold_latched_ = true;
        if (hold_active_) end_hold(now);
    } else {
        bound_notice_ = false;
    }
}

// Returns whether the event is consumed. The left button starts capture when pressed and ends it
// when let go, Escape ends it early, and the hold control is tracked but never consumed.
bool LocalMousePolicy::control(u64 t, u64 now, MouseControl c, bool down, bool repeat) {
    // Without this test MOUSE_NONE would equal hold_control() for a policy that has no hold.
    if (c == MOUSE_NONE) return false;
    if (c == MOUSE_LEFT) {
        const bool was_down = left_down_;
        // Recorded before any refusal, so a press that was refused cannot start capture later
        // while the button stays down.
        left_down_ = down;
        if (down) {
            if (repeat || was_down || captured_ || !installed() || !allowed()) return false;
            if (!valid_time(t, now)) {
                release();
                return false;
            }
            last_event_ = t;
            have_event_ = true;
            // Latched before capture is tried, so player 1's bindings do not also read this press.
            if (suppress) suppress(user, MOUSE_LEFT);
            started_by_press_ = true;
            if (capture && capture(user, true)) {
                captured_ = true;
                hold_latched_ = hold_down_;
                dispatch(1, t, 0.0, 0.0);
                return true;
            }
            // release() switches capture off only when captured_ is set, which has not happened
            // here, so a failed attempt is undone explicitly. A missing capture hook also counts
            // as failure.
            if (capture) capture(user, false);
            release();
            if (!capture_notice_ && notice) notice(user, "Mouse capture failed; native controls remain active");
            capture_notice_ = true;
            return true;
        }
        // Worked out before release(), which clears captured_ and moves valid_from_.
        const bool timely = captured_ && allowed() && valid_time(t, now) && now >= last_update_ &&
                            now - last_update_ <= kFresh;
        // Outlives an early end of capture: after Escape, the button-up of the press that started
        // it is still consumed.
        const bool taken = started_by_press_;
        started_by_press_ = false;
        if (captured_ || taken) {
            if (captured_ && capture) capture(user, false);
            release();
        }
        // Replaces the bound release() has just set. With the last update at 1010 ms and the
        // button-up stamped 1005 ms, a new press stamped 1007 ms is accepted instead of being
        // refused as older than 1010.
        if (timely) valid_from_ = t;
        return taken;
    }
    if (c == hold_control()) {
        const bool was_down = hold_down_;
        hold_down_ = down;
        if (down) {
            if (repeat || was_down || !captured_ || host_.hold_bound || hold_latched_) return false;
            if (!valid_time(t, now)) {
                release();
                return false;
            }
            last_event_ = t;
            have_event_ = true;
            hold_active_ = true;
            dispatch(3, t, 0.0, 0.0);
            return false;
        }
        hold_latched_ = false;
        // A stale time, such as the 0 passed by psx_local_mouse_begin, is replaced by that of the
        // last update.
        if (captured_ && hold_active_) end_hold(recent(t, now) ? t : last_update_);
        return false;
    }
    if (c == MOUSE_ESCAPE && down && captured_) {
        if (suppress) suppress(user, MOUSE_ESCAPE);
        release();
        return true;
    }
    return false;
}

// Makes up for a button-up that never arrived. It acts only from down to up, so it cannot start a
// capture.
void LocalMousePolicy::sync_left(u64 now, bool left_down) {
    if (left_down_ && !left_down) control(0, now, MOUSE_LEFT, false, false);  // time 0: stale
}

void LocalMousePolicy::motion(u64 t, u64 now, double dx, double dy) {
    if (!captured_) return;
    // The limit is checked along with finiteness, and a bad delta ends capture instead of being
    // dropped.
    const bool finite = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= 1e9 && std::fabs(dy) <= 1e9;
    if (!allowed() || !finite) return release();
    if (!valid_time(t, now)) return release();
    // Motion of zero length still advances the event order, though the policy is not told of it.
    last_event_ = t;
    have_event_ = true;
    if (dx != 0.0 || dy != 0.0) dispatch(2, t, dx, dy);
}

void LocalMousePolicy::sample(u64 now, u8 &rx, u8 &ry) {
    if (!captured_) return;
    if (!allowed()) return release();
    PSXModMouseSample s{16, 0, 0x80, 0x80};
    policy_.sample(now, &s);
    // The answer is checked before the narrowing casts below, where 256 would turn into 0, a full
    // deflection. An inactive sample leaves the pad's own bytes in place.
    if (s.struct_size != 16 || s.active > 1 || s.x >= 256 || s.y >= 256) return release();
    if (s.active) {
        rx = static_cast<u8>(s.x);
        ry = static_cast<u8>(s.y);
    }
}

bool sdl_relative_capture(void *, bool on) {
    // Switching off reports success whatever SDL returns; only a failed switch-on is a failure.
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0 || !on;
}

}  // namespace psx

namespace {

struct HostMouse {
    psx::LocalMousePolicy policy;
    SDL_Window *window = nullptr;
    bool live = false;
};

void host_suppress(void *, psx::MouseControl c) { psx_keybinds_suppress_control(1, psx::mouse_control_code(c)); }
void host_notice(void *, const char *) {}

// Built on first use with its hooks already set, and shared by all the C entry points below.
HostMouse &host() {
    static HostMouse h = [] {
        HostMouse m;
        m.policy.capture = psx::sdl_relative_capture;
        m.policy.suppress = host_suppress;
        m.policy.notice = host_notice;
        return m;
    }();
    return h;
}

u64 now_ns() { return SDL_GetTicks64() * 1000000ull; }

bool hold_bound_to_p1(psx::MouseControl c) {
    const int code = psx::mouse_control_code(c);
    // Unbound rows hold 0, so a policy without a hold control would otherwise seem bound to each
    // of them.
    if (code == 0) return false;
    for (int row = 0; row < psx_keybinds_button_count(); ++row)
        if (psx_keybinds_get_button(1, row) == code || psx_keybinds_get_button_alt(1, row) == code) return true;
    return false;
}

// The window, binding and liveness part of the host view over v's pad bytes.
void host_update(HostMouse &h, psx::LocalMouseHost v) {
    // Only live, focused and hold_bound are replaced; the pad fields reach the policy as the
    // caller passed them.
    v.live = h.live ? 1 : 0;
    const u32 flags = h.window ? SDL_GetWindowFlags(h.window) : 0;
    v.focused = h.window && (flags & SDL_WINDOW_INPUT_FOCUS) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
    v.hold_bound = hold_bound_to_p1(h.policy.hold_control()) ? 1 : 0;
    h.policy.update(now_ns(), v);
}

bool on_window(const HostMouse &h, u32 window_id) { return h.window && SDL_GetWindowID(h.window) == window_id; }

psx::MouseControl button_control(u8 button) {
    return button >= 1 && button <= 5 ? static_cast<psx::MouseControl>(button) : psx::MOUSE_NONE;
}

psx::MouseControl key_control(int scancode) {
    return scancode == SDL_SCANCODE_ESCAPE ? psx::MOUSE_ESCAPE
           : scancode == SDL_SCANCODE_LALT ? psx::MOUSE_LEFT_ALT
                                           : psx::MOUSE_NONE;
}

// The suppression latch of a key (its scancode) or mouse button (512 + button) for player 1;
// a release clears it.
bool suppressed(int code, bool down) {
    // Read before the latch is cleared, so the release event itself is still reported as
    // suppressed.
    const bool latched = psx_keybinds_control_suppressed(1, code) != 0;
    if (!down) psx_keybinds_release_control(1, code);
    return latched;
}

}  // namespace

extern "C" {

// Live only when every field is zero, the reserved one included. A null state counts as not live.
int pad_ext_live(const PadExtLiveState *s) {
    if (s == nullptr) return 0;
    const u32 all = s->reserved | s->headless | s->netplay | s->netplay_resim | s->selfcheck_locked |
                    s->selfcheck_resim | s->render_pass | s->savestate_menu | s->rewind | s->input_guard;
    return all == 0 ? 1 : 0;
}

int local_mouse_live(void) {
    // The initialisers are positional, so their order must follow the fields of PadExtLiveState.
    const PadExtLiveState s{0,
                            g_headless != 0,
                            psx_netplay_active() != 0,
                            psx_netplay_is_resimulating() != 0,
                            psx_selfcheck_input_locked() != 0,
                            psx_selfcheck_resim_active() != 0,
                            g_psx_render_pass_active != 0,
                            savestate_menu_open,
                            psx_rewind_is_open() != 0,
                            savestate_input_guard_active() != 0};
    return pad_ext_live(&s);
}

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy *policy) {
    if (host().policy.install(policy)) return 1;
    std::fprintf(stderr,
                 "quillmere: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 policy ? policy->struct_size : 0u, 32u);
    return 0;
}

int psx_local_mouse_installed(void) { return host().policy.installed() ? 1 : 0; }

// Brings the policy up to date with the window, then compares its idea of the left button and the
// hold control with SDL's polled state. Only missing releases are supplied, never presses.
void psx_local_mouse_begin(SDL_Window *window, int live) {
    HostMouse &h = host();
    if (!h.policy.installed()) return;
    // Runs while h.window is still the old one, so a capture does not carry over to another
    // window.
    if (window != h.window) h.policy.reset();
    h.window = window;
    h.live = live != 0;
    host_update(h, h.policy.host());
    const u64 now = now_ns();
    h.policy.sync_left(now, (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0);
    const psx::MouseControl hold = h.policy.hold_control();
    bool held = false;
    if (hold == psx::MOUSE_LEFT_ALT) {
        const u8 *keys = host_keyboard_state();
        held = keys && keys[SDL_SCANCODE_LALT];
    } else if (hold == psx::MOUSE_RIGHT) {
        held = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK) != 0;
    }
    if (hold != psx::MOUSE_NONE && !held) h.policy.control(0, now, hold, false, false);
}

int psx_local_mouse_event(const SDL_Event *event) {
    if (event == nullptr) return 0;
    HostMouse &h = host();
    const SDL_Event &e = *event;
    // Key and button events still pass through the latch when no policy is installed; otherwise a
    // suppressed control would stay suppressed after its release.
    if (!h.policy.installed()) {
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP)
            return suppressed(e.key.keysym.scancode, e.type == SDL_KEYDOWN);
        if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP)
            return suppressed(512 + e.button.button, e.type == SDL_MOUSEBUTTONDOWN);
        return 0;
    }
    host_update(h, h.policy.host());
    const u64 now = now_ns(), t = static_cast<u64>(e.common.timestamp) * 1000000ull;
    switch (e.type) {
    case SDL_WINDOWEVENT:
        if (on_window(h, e.window.windowID) &&
            (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
             e.window.event == SDL_WINDOWEVENT_FOCUS_LOST))
            h.policy.reset();
        return 0;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const psx::MouseControl c = key_control(e.key.keysym.scancode);
        const bool down = e.type == SDL_KEYDOWN;
        const bool consumed =
            c != psx::MOUSE_NONE && on_window(h, e.key.windowID) && h.policy.control(t, now, c, down, e.key.repeat != 0);
        // suppressed() stands first because its call clears the latch on release; with the
        // operands swapped, a consumed event would skip it.
        return suppressed(e.key.keysym.scancode, down) || consumed;
    }
    case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID || !on_window(h, e.motion.windowID)) return 0;
        h.policy.motion(t, now, e.motion.xrel, e.motion.yrel);
        return 0;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const psx::MouseControl c = button_control(e.button.button);
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        if (c == psx::MOUSE_NONE || e.button.which == SDL_TOUCH_MOUSEID) return 0;
        // A press must belong to this window, but a release is accepted from any, so letting go
        // elsewhere still ends capture.
        const bool consumed = (!down || on_window(h, e.button.windowID)) && h.policy.control(t, now, c, down, false);
        return suppressed(512 + e.button.button, down) || consumed;
    }
    default: return 0;
    }
}

void psx_local_mouse_pad(bool valid, bool analog, u16 buttons, u8 *rx, u8 *ry) {
    HostMouse &h = host();
    if (!h.policy.installed() || rx == nullptr || ry == nullptr) return;
    psx::LocalMouseHost v = h.policy.host();
    v.valid = valid ? 1 : 0;
    v.analog = analog ? 1 : 0;
    v.right_stick_deflected = *rx != 0x80 || *ry != 0x80;
    // The pad word is active-low, so a clear bit 3 means Start is down: 0xFFF7 reads as pressed.
    v.start_pressed = (buttons & 0x0008u) == 0;
    v.pad_word = buttons;
    host_update(h, v);
    // Sampled after host_update, so a deflected stick or Start has already released capture and
    // the pad's bytes stay untouched.
    h.policy.sample(now_ns(), *rx, *ry);
}

void psx_local_mouse_reset(void) {
    HostMouse &h = host();
    h.policy.reset();
    h.policy.forget_pad();
}

void psx_local_mouse_clear(void) {
    HostMouse &h = host();
    // Runs first, while the policy can still be sent its reset. The hooks from host() are kept, so
    // another policy can be installed afterwards.
    h.policy.clear();
    h.window = nullptr;
    h.live = false;
}

}  // extern "C"
