// Mod controller sources and pad transforms through the host's pad sampling into the serial
// port: neutral and digital states, the per-frame cache, removal, validation with its rate of
// messages, and a NeGcon transform. Player 1 is a keyboard player on a synthetic key state.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "devices/sio/sio.h"
#include "host/host_test_seams.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/mod_pad_ext.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"

namespace {

// Counts calls of both callbacks below, so a test can tell a cached or skipped call from one that
// really ran.
int g_calls = 0;
PSXModControllerState g_give{};
int g_return = 0;
// Answers g_return and writes *s only when that is nonzero; on 0 the caller's state is left
// untouched.
int source(PSXModControllerState *s) {
    ++g_calls;
    if (g_return) *s = g_give;
    return g_return;
}

PSXModPadOutput g_out{};
int g_pass = 0;     // answer 0 without writing
int g_decline = 0;  // write g_out, then answer 0
// Leaves through one of three ways: g_pass returns before *out is touched, g_decline returns 0
// after writing g_out, and otherwise the written g_out is answered with 1. The call is counted in
// all three.
int transform(const PSXModPadFrame *, PSXModPadOutput *out) {
    ++g_calls;
    if (g_pass) return 0;
    *out = g_out;
    return g_decline ? 0 : 1;
}

class ModPads : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Both hints must come before SDL_Init, which reads them: the dummy driver needs no
        // display, and without signal handlers SDL does not turn an interrupt into a quit event.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    // Resets the callback switches but not g_give or g_out, which keep the values of an earlier
    // test; each test fills the one it uses.
    void SetUp() override {
        std::memset(keys_, 0, sizeof keys_);
        host_set_keyboard_state(keys_);
        psx_keybinds_reset_player(1);
        sio_init();
        g_players[0].kind = 1;
        g_players[0].mode = 1;
        g_calls = 0;
        g_return = 0;
        g_pass = 0;
        g_decline = 0;
        // One test leaves 2 (forced digital) here and TearDown does not undo it, so later tests
        // rely on this reset.
        g_mod_controller_mode_override[0] = -1;
    }
    void TearDown() override {
        psx_mod_set_controller_source(0, nullptr);
        psx_mod_set_pad_transform(0, nullptr);
        PSXModControllerState s;
        // A removed source still owes one neutral frame. A new frame is begun and sampled here to
        // use it up; otherwise the next test could receive it.
        mod_controller_source_begin_frame();
        mod_controller_source_sample(0, &s, nullptr);  // the removal frame
        PSXModPadFrame f{44, 0, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0};
        PSXModPadOutput o;
        mod_pad_transform_run(0, &f, nullptr, &o);
        g_players[0] = PlayerInput{};
        // keys_ dies with the fixture, so the host must not be left with a pointer to it.
        host_set_keyboard_state(nullptr);
    }
    // One frame of slot 0 through the sampling pipeline with the host's adapters: the pad the
    // serial port is handed.
    static int capture(void *, unsigned slot, PsxNetPad *pad, int guard) {
        return capture_pad_slot_view(static_cast<int>(slot), pad, guard != 0, false);
    }
    static int run_transform(void *, unsigned slot, const PSXModPadFrame *frame, const PSXModPadOutput *initial,
                             PSXModPadOutput *out) {
        return mod_pad_transform_run(slot, frame, initial, out);
    }
    PsxNetPad frame() {
        // Without a new frame, a second call in the same test would get the source's cached state
        // instead of the g_give just set.
        mod_controller_source_begin_frame();
        const PadExtHooks hooks{nullptr, nullptr, capture, pad_ext_source_sample, pad_ext_source_release,
                                pad_ext_source_resolve, nullptr, nullptr, nullptr, run_transform, nullptr};
        PsxNetPad pad{};
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(pad_ext_resolve(&hooks, 0, &pad), 1);
        return pad;
    }
    // Takes one value for all four axes, so it suits centred pads; tests with differing sticks
    // check the axes themselves.
    void expect_pad(const PsxNetPad &pad, u16 buttons, int type, u8 stick) {
        EXPECT_EQ(pad.buttons, buttons);
        EXPECT_EQ(pad.type, type);
        for (u8 v : pad.axes) EXPECT_EQ(v, stick);
    }
    // Indexed by SDL scancode; all zero means that player 1 holds no key.
    u8 keys_[512];
};

TEST_F(ModPads, SourcesPresentNeutralDigitalAndCachedStates) {
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    EXPECT_EQ(psx_mod_set_controller_source(2, source), 0);
    expect_pad(frame(), 0xFFFF, 1, 0x80);  // a source answering 0: released, centred, analogue

    g_return = 1;
    // Buttons are active low: 0xFFFF is nothing held, and 0xBFFF has only bit 14 clear, one button
    // down. The sticks are given as 0x00 so that the expected 0x80 can only come from centring.
    g_give = {28, 0xBFFF, 0x00, 0x00, 0x00, 0x00, 0};
    expect_pad(frame(), 0xBFFF, 0, 0x80);  // analog 0: centred sticks on a digital pad
    // Four different stick values, so that swapped axes would show: the last one, 0x40, must
    // arrive in axes[3].
    g_give = {28, 0xBFFF, 0x10, 0x20, 0x30, 0x40, 1};
    const PsxNetPad analog = frame();
    EXPECT_EQ(analog.type, 1);
    EXPECT_EQ(analog.axes[3], 0x40);
    // The source still reports analog 1 with moved sticks; the override wins, giving type 0 and
    // centred axes.
    g_mod_controller_mode_override[0] = 2;
    expect_pad(frame(), 0xBFFF, 0, 0x80);  // a mod forcing digital mode

    g_give = {28, 0xFFFE, 0x10, 0x20, 0x30, 0x40, 1};
    g_calls = 0;
    mod_controller_source_begin_frame();
    PSXModControllerState a{}, b{};
    ASSERT_EQ(mod_controller_source_sample(0, &a, nullptr), 1);
    // Changed between two samples of one frame: b must still carry 0xFFFE, not 0x1234.
    g_give.buttons = 0x1234;
    ASSERT_EQ(mod_controller_source_sample(0, &b, nullptr), 1);
    EXPECT_EQ(g_calls, 1) << "the second sample of a frame comes from the cache";
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

    // Removal: one neutral frame reported as removed, then no source.
    ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
    mod_controller_source_begin_frame();
    int removed = 0;
    ASSERT_EQ(mod_controller_source_sample(0, &a, &removed), 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(a.buttons, 0xFFFFu);
    mod_controller_source_begin_frame();
    // removed still holds 1 from the sample before, so reading 0 afterwards shows that the call
    // writes it even when there is no source.
    EXPECT_EQ(mod_controller_source_sample(0, &a, &removed), 0);
    EXPECT_EQ(removed, 0);
}

TEST_F(ModPads, InvalidStatesAreNeutralAndReportedEvery600) {
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    g_return = 1;
    // Only the buttons are wrong: 0x1FFFF has bit 16 set, beyond a 16-bit pad word.
    g_give = {28, 0x1FFFF, 0x80, 0x80, 0x80, 0x80, 1};
    testing::internal::CaptureStderr();
    // Messages come with the first invalid state and every 600th after it: 1, 601 and 1201. The
    // loop ends exactly on the third. Each pass begins a frame, since a cached sample would not
    // call the source again.
    for (int i = 0; i < 1201; ++i) {
        mod_controller_source_begin_frame();
        PSXModControllerState s{};
        ASSERT_EQ(mod_controller_source_sample(0, &s, nullptr), 1);
        ASSERT_EQ(s.buttons, 0xFFFFu);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string head = "quillmere: mod controller source (player 0) returned an invalid state (struct_size 28, "
                             "expected 28; buttons 0x1ffff lx 128 ly 128 rx 128 ry 128 analog 1); delivering neutral (";
    EXPECT_EQ(err, head + "1 so far)\n" + head + "601 so far)\n" + head + "1201 so far)\n");
}

TEST_F(ModPads, ANegconTransformAndItsValidation) {
    // allowed_types is a bit mask indexed by type: 0x8 is 1 << 3, so type 3 is the only one this
    // transform may give.
    const PSXModPadTransform negcon{24, 0x8, 3, 0, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &negcon), 1);
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_analog(0), 3) << "the slot presents a NeGcon from the next device refresh";

    // The right stick is 0x80 here, so 0x11 in axes[2] shows that the first NeGcon value has taken
    // its place.
    g_out = {40, 0xFFF7, 3, 0x40, 0x80, 0x80, 0x80, 0x11, 0x22, 0x33};
    const PsxNetPad pad = frame();
    EXPECT_EQ(pad.buttons, 0xFFF7);
    EXPECT_EQ(pad.type, 3);
    EXPECT_EQ(pad.axes[0], 0x40);  // the twist, then the three NeGcon values
    EXPECT_EQ(pad.axes[2], 0x11);

    // Type 1 would need mask bit 0x2, which 0x8 lacks. The run still answers 1, but with a neutral
    // output: buttons 0xFFFF instead of 0xFFF7, and type 3 instead of 1.
    g_out.type = 1;  // not an allowed type
    testing::internal::CaptureStderr();
    PSXModPadFrame f{44, 0, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 3, 0, 0, 0};
    PSXModPadOutput out{};
    ASSERT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere: mod pad transform (player 0) returned an invalid frame (struct_size 40, type 1, buttons "
              "0xfff7); delivering neutral (1 so far)\n");
    const PSXModPadOutput neutral{40, 0xFFFF, 3, 0x80, 0x80, 0x80, 0x80, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&out, &neutral, sizeof out), 0);

    // g_out still holds the refused type 1, but the callback returns before writing it. The
    // initial output has a different value in each stick and NeGcon field, so a misplaced one
    // would fail the comparison.
    g_pass = 1;  // 0: the working output passes through
    const PSXModPadOutput initial{40, 0xFFF0, 3, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(mod_pad_transform_run(0, &f, &initial, &out), 1);
    EXPECT_EQ(std::memcmp(&out, &initial, sizeof out), 0);

    // Each record breaks one rule: a short struct_size, a null callback, type 4 refused although
    // its bit 0x10 is set, and an initial type 1 outside the mask 0x8.
    struct Bad {
        PSXModPadTransform record;
        const char *line;
    } const bad[] = {
        {{20, 0x8, 3, 0, transform}, "struct_size 20 (expected 24), callback set, allowed_types 0x8, initial_type 3"},
        {{24, 0x8, 3, 0, nullptr}, "struct_size 24 (expected 24), callback NULL, allowed_types 0x8, initial_type 3"},
        {{24, 0x10, 4, 0, transform}, "struct_size 24 (expected 24), callback set, allowed_types 0x10, initial_type 4"},
        {{24, 0x8, 1, 0, transform}, "struct_size 24 (expected 24), callback set, allowed_types 0x8, initial_type 1"},
    };
    for (const Bad &b : bad) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_pad_transform(0, &b.record), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("quillmere: mod pad transform (player 0) rejected: ") + b.line + "\n");
    }
    EXPECT_EQ(mod_pad_transform_initial_type(0), 3) << "a refused record leaves the transform in place";
}

// A transform that writes its output and then answers 0 has declined: the pad passes on as it
// was, and what it wrote (a type it may not give, buttons all held) never reaches the guest.
TEST_F(ModPads, ATransformThatDeclinesAfterWritingPassesThePadOn) {
    const PSXModPadTransform negcon{24, 0x8, 3, 0, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &negcon), 1);
    refresh_player_devices();
    // Buttons and sticks all differ from the idle pad, so anything leaking through would show
    // below.
    g_out = {40, 0x0000, 1, 0x11, 0x22, 0x33, 0x44, 0x300, 0, 0};
    g_decline = 1;
    testing::internal::CaptureStderr();
    const PsxNetPad pad = frame();
    // Type 1 would be reported as invalid if the output were checked; silence shows that a
    // declined output is not validated.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Shows that the transform did run, so the unchanged pad is not due to a skipped call.
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    for (u8 v : pad.axes) EXPECT_EQ(v, 0x80);

    // The frame's buttons (0xFFFE) differ from those of initial (0xFFF0), which tells the two
    // fallbacks apart: a given initial wins, and only a null one makes the output come from the
    // frame.
    const PSXModPadFrame f{44, 0, 0xFFFE, 0x80, 0x80, 0x80, 0x80, 3, 0, 0, 0};
    const PSXModPadOutput initial{40, 0xFFF0, 3, 1, 2, 3, 4, 5, 6, 7};
    PSXModPadOutput out{};
    ASSERT_EQ(mod_pad_transform_run(0, &f, &initial, &out), 1);
    EXPECT_EQ(std::memcmp(&out, &initial, sizeof out), 0);
    // out still holds initial from the call before, so matching from_frame proves that it was
    // rewritten.
    ASSERT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 1);
    const PSXModPadOutput from_frame{40, 0xFFFE, 3, 0x80, 0x80, 0x80, 0x80, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&out, &from_frame, sizeof out), 0);
}

}  // namespace
