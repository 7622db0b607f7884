// Pad byte scripts: what each controller kind answers to polls and configuration commands,
// with the ACK on every byte but the last.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sio_harness.h"

using namespace siotest;

namespace {

// One select period of a script. The test runs `before`, sends `tx` through transaction() on
// `port`, and compares the replies. transaction() gives one reply per byte sent, so `rx` must be
// as long as `tx`, and it must not be empty when `ack` is left empty.
struct Step {
    std::function<void()> before;  // host actions first (may be empty)
    std::vector<u8> tx;
    std::vector<u8> rx;
    std::vector<int> ack;  // empty: ACK on every reply byte but the last
    int port = 0;
};

// A named script. `setup` runs once on a fresh port, the steps then run in order on the same pad,
// and `check` looks at what they left behind. Configuration mode, lock and motor map carry over
// from step to step, so the order of steps matters.
struct PadCase {
    const char *name;
    std::function<void()> setup;
    std::vector<Step> steps;
    std::function<void()> check;  // may be empty
};

// Byte 3 decides: 1 enters configuration, 0 leaves it. The command is nine bytes long, but a
// digital pad still answers with five, so the last four then read 0xFF and the ACK stops after
// byte 3.
const std::vector<u8> k_enter_config = {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<u8> k_leave_config = {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The leave command gets this F3 reply too, because the pad is still in configuration while it
// answers.
const std::vector<u8> k_config_ok = {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<u8> k_poll8 = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// For example, n = 5 gives {1, 1, 1, 1, 0}. n must be at least 1, since back() on an empty vector
// is undefined.
std::vector<int> acks_but_last(size_t n) {
    std::vector<int> a(n, 1);
    a.back() = 0;
    return a;
}

// The button word goes out low byte first, so 0xBEEF shows up in replies as 0xEF, 0xBE. The two
// bytes differ, so a swapped order would fail the comparison.
void connect0() {
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xBEEF);
}

// The table is built on the first call, which comes from a test body, so the byte vectors above
// already exist when the rows copy them.
const std::vector<PadCase> &pad_cases() {
    static const std::vector<PadCase> cases = {
        {"digital poll", connect0, {{{}, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, {}}}, {}},
        {"analog poll reports right stick first",
         [] {
             // Four different values make the order visible: the last pair, 0x30 and 0x40, is
             // expected in reply bytes 5 and 6, and the first pair, 0x10 and 0x20, after it.
             connect0();
             sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
         },
         {{{}, k_poll8, {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x30, 0x40, 0x10, 0x20}, {}}},
         {}},
        {"0x43 enters configuration; identity F3 even for a digital pad",
         connect0,
         {{{}, {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, {}},
          {{}, k_poll8, {0xFF, 0xF3, 0x5A, 0xEF, 0xBE, 0x80, 0x80, 0x80, 0x80}, {}},
          {{}, k_leave_config, k_config_ok, {}},
          {{}, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, {}}},
         {}},
        {"0x44 locks analog: a digital request waits, a NeGcon request applies",
         connect0,
         {{{}, k_enter_config, {0xFF, 0x41, 0x5A, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF}, {1, 1, 1, 1, 0, 0, 0, 0, 0}},
          {{}, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00}, k_config_ok, {}},
          {[] { sio_request_pad_type(0, 3); }, k_leave_config, k_config_ok, {}},  // waits: in configuration
          {[] {
               // The request for type 3 made before the leave command has not been applied: the
               // pad is still analog and still locked.
               EXPECT_EQ(sio_get_pad_analog(0), 1);
               EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
               // The lock now holds back this request for a digital pad, so the poll that follows
               // still answers 0x73 with nine bytes. Only the later request for type 3 gets
               // through and turns the identity into 0x23.
               sio_request_pad_type(0, 0);
           },
           k_poll8,
           {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x80, 0x80, 0x80, 0x80},
           {}},
          {[] { sio_request_pad_type(0, 3); }, k_poll8, {0xFF, 0x23, 0x5A, 0xEF, 0xBE, 0x80, 0x00, 0x00, 0x00}, {}}},
         [] { EXPECT_EQ(sio_get_pad_mode_locked(0), 0) << "entering NeGcon drops the lock"; }},
        {"0x4D maps poll bytes to the motors",
         [] {
             // An analog pad answers in nine bytes from the start, so here the enter command is
             // acknowledged up to its last byte, unlike in the digital case above.
             connect0();
             sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
         },
         {{{}, k_enter_config, {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x80, 0x80, 0x80, 0x80}, {}},
          {{}, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}},
          {{}, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {}},
          {{}, k_leave_config, k_config_ok, {}},
          {{}, {0x01, 0x42, 0x00, 0x40, 0xFF, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x80, 0x80, 0x80, 0x80}, {}}},
         [] {
             // Each 0x4D reply holds the map that was in force before it: all 0xFF the first time,
             // then the 0x00, 0x01 just written. With that map, poll byte 3 (0x40) drives the
             // small motor and byte 4 (0xFF) the large one.
             u8 small = 0, large = 0;
             sio_get_pad_rumble(0, &small, &large);
             EXPECT_EQ(small, 0x40);
             EXPECT_EQ(large, 0xFF);
         }},
        {"JogCon reports steering and its direction",
         [] {
             // Steering is the first stick value minus 0x80, sent as a signed 16-bit number, low
             // byte first. 0x90 gives 0x0010, sent as 10 00 and followed by 01; 0x70 gives -16, or
             // 0xFFF0, sent as F0 FF and followed by 02.
             connect0();
             sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
         },
         {{{}, k_poll8, {0xFF, 0xE3, 0x5A, 0xEF, 0xBE, 0x00, 0x00, 0x00, 0x00}, {}},
          {[] { sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80); },
           k_poll8,
           {0xFF, 0xE3, 0x5A, 0xEF, 0xBE, 0x10, 0x00, 0x01, 0x00},
           {}},
          {[] { sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80); },
           k_poll8,
           {0xFF, 0xE3, 0x5A, 0xEF, 0xBE, 0xF0, 0xFF, 0x02, 0x00},
           {}}},
         {}},
        {"NeGcon answers 0x43 with 0x23 and no ACK, and polls twist then its three bytes",
         [] {
             // The twist is the first stick value, 0x66. The refused 0x43 ends only its own select
             // period, so the poll in the next step is answered in full.
             connect0();
             sio_set_pad_type(0, 3, 0x66, 0x80, 0x80, 0x80);
             sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
         },
         {{{}, {0x01, 0x43, 0x00}, {0xFF, 0x23, 0xFF}, {1, 0, 0}},
          {{}, k_poll8, {0xFF, 0x23, 0x5A, 0xEF, 0xBE, 0x66, 0x11, 0x22, 0x33}, {}}},
         {}},
        {"legacy configuration answers 0x43 but never enters it",
         [] {
             // Here the first 0x43 is already answered with F3, yet the five-byte poll at the end
             // still gets the digital 0x41. The case's check sets the option back to 0 so that the
             // cases after it run without it.
             connect0();
             sio_set_legacy_cfg(1);
         },
         {{{}, k_enter_config, k_config_ok, {}},
          {{}, {0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}, {}},
          {{}, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}, {}}},
         [] { sio_set_legacy_cfg(0); }},
        {"configuration commands are refused outside configuration mode",
         connect0,
         {{{}, {0x01, 0x45, 0x00}, {0xFF, 0xFF, 0xFF}, {1, 0, 0}}},
         {}},
        {"a pad that is not configuration-capable answers only polls",
         [] {
             // The address byte is still acknowledged; it is the command byte that reads 0xFF
             // without ACK, hence {1, 0, 0}.
             connect0();
             sio_set_pad_config_capable(0, 0);
         },
         {{{}, {0x01, 0x43, 0x00}, {0xFF, 0xFF, 0xFF}, {1, 0, 0}}},
         {}},
        {"each port answers for its own pad",
         [] { sio_set_pad_connected(1, 1); },
         {{{}, {0x01, 0x42}, {0xFF, 0xFF}, {0, 0}, 0},
          {{}, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}, {}, 1}},
         {}},
        {"bytes beyond the reply read FF without ACK",
         connect0,
         {{{}, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xEF, 0xBE, 0xFF}, {1, 1, 1, 1, 0, 0}}},
         {}},
    };
    return cases;
}

// fresh_port() before each case keeps pad state from leaking between rows, while the steps within
// a row build on each other.
TEST(SioPad, ByteScripts) {
    for (const PadCase &c : pad_cases()) {
        SCOPED_TRACE(c.name);
        fresh_port();
        c.setup();
        int n = 0;
        for (const Step &s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            // Calling an empty std::function throws, so the optional hooks are tested first.
            if (s.before) s.before();
            const auto r = transaction(s.tx, s.port);
            EXPECT_EQ(rx_of(r), s.rx);
            // The default list takes its length from the expected replies, so a wrong number of
            // replies fails here as well.
            EXPECT_EQ(acks_of(r), s.ack.empty() ? acks_but_last(s.rx.size()) : s.ack);
        }
        if (c.check) c.check();
    }
}

// Pads 2, -1 and 5 lie outside the two ports. The connected count shows that none of these calls
// landed on pad 0 or 1.
TEST(SioPad, SettersIgnoreOtherPadsAndGettersAnswerNeutral) {
    fresh_port();
    sio_set_pad_connected(2, 1);
    sio_set_pad_state_slot(-1, 0x1234);
    sio_set_pad_type(5, 1, 0, 0, 0, 0);
    EXPECT_EQ(sio_get_pad_connected(0) + sio_get_pad_connected(1) + sio_get_pad_connected(2), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(7), 0xFFFF);
    u8 sticks[4] = {};
    sio_get_pad_sticks(3, sticks);
    // All four values at centre AND to 0x80. The array starts at zero, so a getter that wrote
    // nothing would give 0.
    EXPECT_EQ(sticks[0] & sticks[1] & sticks[2] & sticks[3], 0x80);
    // Starting at 9 shows that the getter really writes both outputs: the OR is 0 only if both
    // were set to 0.
    u8 small = 9, large = 9;
    sio_get_pad_rumble(0, &small, &large);  // not connected
    EXPECT_EQ(small | large, 0);
}

// The pads start out different on purpose, one a JogCon and one analog with every button bit low,
// so that equal results can only come from the canonicalize call.
TEST(SioPad, NetplayCanonicalStateIsTwoDigitalPads) {
    fresh_port();
    sio_set_pad_type(0, 2, 0x90, 0x80, 0x80, 0x80);
    sio_set_pad_analog(1, 1, 0x00, 0x00, 0x00, 0x00);
    sio_set_pad_state_slot(1, 0x0000);
    sio_netplay_canonicalize_session_pads();
    for (int pad = 0; pad < 2; ++pad) {
        EXPECT_EQ(sio_get_pad_connected(pad), 1);
        EXPECT_EQ(sio_get_pad_analog(pad), 0);
        EXPECT_EQ(sio_get_pad_buttons_slot(pad), 0xFFFF);
    }
    // Remembered analog type 1: the guest's switch to analog mode makes an analog pad.
    transaction(k_enter_config);
    // The pad takes 0x44 only in configuration mode, so the enter command has to come first.
    transaction({0x01, 0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
}

}  // namespace
