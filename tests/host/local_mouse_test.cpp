// The local mouse policy: the state machine on a fake clock with recording callbacks (stale
// events, the mod's sample, the host conditions, the hold bound to player 1), and the host
// wiring on SDL's dummy video driver, where relative mode is on only while captured.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include "host/keybinds.h"
#include "host/local_mouse.h"

namespace {

// Policy times are in nanoseconds, so this is one millisecond and 250 * kMs is 250,000,000.
constexpr u64 kMs = 1000000ull;

// The policy's callbacks are plain function pointers with no user pointer, so what they record and
// what they answer live in globals.
std::vector<u32> g_kinds;
std::vector<std::string> g_notices;
// The last two values are the stick x and y that sampler hands back. 0xC0 and 0x40 lie on either
// side of the 0x80 the tests start from, so an applied sample is easy to tell from an untouched
// stick.
PSXModMouseSample g_answer{16, 1, 0xC0, 0x40};
int g_gate = 1;
int g_capture_ok = 1;
std::vector<int> g_captures;

int gate(u32) { return g_gate; }
void sink(const PSXModMouseEvent *e) { g_kinds.push_back(e->kind); }
void sampler(u64, PSXModMouseSample *s) { *s = g_answer; }

// The leading 32 is the struct_size that registration expects, as the rejection text in the last
// test shows.
const PSXModMousePolicy kPolicy{32, 0, gate, sink, sampler};

// Only turning capture on can fail. A release succeeds whatever g_capture_ok says, and both kinds
// of call are recorded.
bool fake_capture(void *, bool on) {
    g_captures.push_back(on ? 1 : 0);
    return !on || g_capture_ok;
}
void fake_notice(void *, const char *text) { g_notices.emplace_back(text); }

// A host state in which a capture may start and continue. Tests change one field of it at a time,
// so a capture that ends can be put down to that field.
psx::LocalMouseHost live_host() {
    psx::LocalMouseHost h;
    h.live = h.focused = h.valid = h.analog = 1;
    return h;
}

class MousePolicy : public ::testing::Test {
  protected:
    // The globals outlive each test while p is built anew, so they are put back here. Callbacks
    // are set before any install or press can need them.
    void SetUp() override {
        g_kinds.clear();
        g_notices.clear();
        g_captures.clear();
        g_answer = {16, 1, 0xC0, 0x40};
        g_gate = 1;
        g_capture_ok = 1;
        p.capture = fake_capture;
        p.notice = fake_notice;
    }
    // Installs policy and captures with a left press at now.
    void capture_at(u64 now, const PSXModMousePolicy &policy = kPolicy) {
        ASSERT_TRUE(p.install(&policy));
        // A press carries no host state of its own, so the conditions have to be supplied by an
        // update first.
        p.update(now, live_host());
        ASSERT_TRUE(p.control(now, now, psx::MOUSE_LEFT, true, false));
        ASSERT_TRUE(p.captured());
        // Drops whatever starting the capture reported, so tests compare only the events that
        // follow.
        g_kinds.clear();
    }
    psx::LocalMousePolicy p;
};

TEST_F(MousePolicy, StaleEventsEndTheCapture) {
    const u64 t0 = 1000 * kMs;
    capture_at(t0);
    // The first time is when the event happened and the second is now. This one is 10 ms old and
    // is passed on as kind 2.
    p.motion(t0 + 10 * kMs, t0 + 20 * kMs, 3.0, -1.0);
    EXPECT_EQ(g_kinds, std::vector<u32>{2});
    p.update(t0 + 270 * kMs, live_host());
    p.motion(t0 + 15 * kMs, t0 + 270 * kMs, 1.0, 0.0);  // 255 ms old
    EXPECT_FALSE(p.captured());
    // One 2 for the accepted motion, then a single 0 for the end of the capture. The late motion
    // adds no second 2.
    EXPECT_EQ(g_kinds, (std::vector<u32>{2, 0}));
    EXPECT_EQ(g_captures.back(), 0);

    // An update more than 250 ms after the previous one ends a capture too.
    psx::LocalMousePolicy q;
    q.capture = fake_capture;
    ASSERT_TRUE(q.install(&kPolicy));
    q.update(t0, live_host());
    ASSERT_TRUE(q.control(t0, t0, psx::MOUSE_LEFT, true, false));
    // One millisecond over the limit, with no event in between, so the gap between the updates is
    // what ends the capture.
    q.update(t0 + 251 * kMs, live_host());
    EXPECT_FALSE(q.captured());
}

TEST_F(MousePolicy, TheModsSampleIsCheckedAndTheHostConditionsEndTheCapture) {
    capture_at(1000 * kMs);
    u8 rx = 0x80, ry = 0x80;
    // 255 and 0 are the two ends of a stick byte, and both must be accepted unchanged.
    g_answer = {16, 1, 255, 0};
    p.sample(1001 * kMs, rx, ry);
    EXPECT_EQ(rx, 255);
    EXPECT_EQ(ry, 0);
    EXPECT_TRUE(p.captured());
    // 300 does not fit in a stick byte. Such a sample ends the capture instead of being clamped or
    // wrapped.
    g_answer.x = 300;
    p.sample(1002 * kMs, rx, ry);
    EXPECT_FALSE(p.captured());
    EXPECT_EQ(g_kinds, std::vector<u32>{0});

    struct Case {
        const char *what;
        void (*change)(psx::LocalMouseHost &);
    } const cases[] = {
        {"Start pressed", [](psx::LocalMouseHost &h) { h.start_pressed = 1; }},
        {"the real right stick moved", [](psx::LocalMouseHost &h) { h.right_stick_deflected = 1; }},
        {"a digital pad", [](psx::LocalMouseHost &h) { h.analog = 0; }},
        {"focus lost", [](psx::LocalMouseHost &h) { h.focused = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh policy for each case, so a capture ended by one condition cannot hide the next
        // one failing to end it.
        psx::LocalMousePolicy q;
        q.capture = fake_capture;
        ASSERT_TRUE(q.install(&kPolicy));
        q.update(2000 * kMs, live_host());
        ASSERT_TRUE(q.control(2000 * kMs, 2000 * kMs, psx::MOUSE_LEFT, true, false));
        psx::LocalMouseHost h = live_host();
        c.change(h);
        // Only 10 ms after the last update, far inside the 250 ms limit, so the changed field must
        // be the cause.
        q.update(2010 * kMs, h);
        EXPECT_FALSE(q.captured());
    }
    psx::LocalMousePolicy gated;
    ASSERT_TRUE(gated.install(&kPolicy));
    // Closed after install has succeeded, so the refusal comes at the press and not at
    // registration.
    g_gate = 0;
    gated.update(0, live_host());
    EXPECT_FALSE(gated.control(0, 0, psx::MOUSE_LEFT, true, false)) << "the mod's gate says no";
}

TEST_F(MousePolicy, AHoldBoundToPlayerOneNeverStarts) {
    // Differs from kPolicy only in its second field, 2 instead of 0.
    const PSXModMousePolicy alt{32, 2, gate, sink, sampler};
    capture_at(1000 * kMs, alt);
    psx::LocalMouseHost h = live_host();
    h.hold_bound = 1;
    p.update(1001 * kMs, h);
    // The binding is still there on this second update, yet the check below allows just one
    // notice.
    p.update(1002 * kMs, h);
    EXPECT_EQ(g_notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
    // The press is not taken, even though the mouse is captured at this point.
    EXPECT_FALSE(p.control(1003 * kMs, 1003 * kMs, psx::MOUSE_LEFT_ALT, true, false));
    EXPECT_TRUE(g_kinds.empty()) << "no hold began";

    // Unbound: a hold press starts one and its release ends it.
    p.update(1004 * kMs, live_host());
    // Lets go of the press made while the control was bound, so the next press counts as a new
    // one. This release reports nothing, as the exact list below shows.
    p.control(1005 * kMs, 1005 * kMs, psx::MOUSE_LEFT_ALT, false, false);
    p.control(1006 * kMs, 1006 * kMs, psx::MOUSE_LEFT_ALT, true, false);
    p.control(1007 * kMs, 1007 * kMs, psx::MOUSE_LEFT_ALT, false, false);
    // Kind 3 is the start of a hold and kind 4 its end.
    EXPECT_EQ(g_kinds, (std::vector<u32>{3, 4}));

    // Escape while captured is swallowed and ends the capture; a failed capture shows its notice once.
    EXPECT_TRUE(p.control(1008 * kMs, 1008 * kMs, psx::MOUSE_ESCAPE, true, false));
    EXPECT_FALSE(p.captured());
    // The left button has been down since capture_at, so it is released to make the presses below
    // new ones.
    p.control(1009 * kMs, 1009 * kMs, psx::MOUSE_LEFT, false, false);
    g_capture_ok = 0;
    // Two separate clicks, pressed at 1010 and 1012 ms and released 1 ms later. Each press is
    // still taken although the capture fails.
    for (u64 t : {1010 * kMs, 1012 * kMs}) {
        EXPECT_TRUE(p.control(t, t, psx::MOUSE_LEFT, true, false));
        EXPECT_FALSE(p.captured());
        p.control(t + kMs, t + kMs, psx::MOUSE_LEFT, false, false);
    }
    EXPECT_EQ(g_notices.back(), "Mouse capture failed; native controls remain active");
    // One notice for the bound control and one for the failed capture, although the capture was
    // tried twice.
    EXPECT_EQ(g_notices.size(), 2u);
}

TEST(LocalMouseHost, RelativeModeOnlyWhileCaptured) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // This test does not use the fixture, so it resets the globals it depends on itself.
    g_kinds.clear();
    g_answer = {16, 1, 0xC0, 0x40};
    g_gate = 1;
    psx::LocalMousePolicy p;
    // The real SDL capture replaces the fake, so SDL's own relative mode flag can be checked after
    // each step.
    p.capture = psx::sdl_relative_capture;
    ASSERT_TRUE(p.install(&kPolicy));
    const u64 t = 5000 * kMs;
    p.update(t, live_host());
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    ASSERT_TRUE(p.control(t, t, psx::MOUSE_LEFT, true, false));
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
    // Letting go of the left button ends the capture, which must also turn relative mode off.
    p.control(t + kMs, t + kMs, psx::MOUSE_LEFT, false, false);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    ASSERT_TRUE(p.control(t + 2 * kMs, t + 2 * kMs, psx::MOUSE_LEFT, true, false));
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
    psx::LocalMouseHost h = live_host();
    h.start_pressed = 1;
    // The left button is still down here, so it is Start that ends the capture.
    p.update(t + 3 * kMs, h);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);

    // Through the host functions: a dummy window never has input focus, so a press is not
    // taken and relative mode stays off.
    SDL_Window *w = SDL_CreateWindow("mouse", 0, 0, 320, 240, 0);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    // The host functions keep a registered policy of their own, apart from p. It is cleared before
    // use and again at the end so that no registration carries over.
    psx_local_mouse_clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere: local mouse policy rejected (null/invalid, struct_size 0 expected 32, or one is already "
              "registered)\n");
    ASSERT_EQ(psx_mod_set_local_mouse_policy(&kPolicy), 1);
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&kPolicy), 0) << "only one policy";
    psx_local_mouse_begin(w, 1);
    u8 rx = 0x80, ry = 0x80;
    psx_local_mouse_pad(true, true, 0xFFFF, &rx, &ry);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    // The event names the window given to begin and carries a current timestamp, which leaves the
    // missing focus as the reason it is not taken.
    e.button.windowID = SDL_GetWindowID(w);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.timestamp = SDL_GetTicks();
    EXPECT_EQ(psx_local_mouse_event(&e), 0);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    // Still the starting value and not sampler's 0xC0, as nothing was captured when the pad was
    // read.
    EXPECT_EQ(rx, 0x80);
    psx_local_mouse_clear();
    EXPECT_EQ(psx_local_mouse_installed(), 0);
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
