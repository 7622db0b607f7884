// The PGXP tests' machine: booted headless (guest RAM and its mask are real), PGXP enabled with
// every setting at a known value, and helpers that put shadows where a test needs them.
#pragma once
#include <gtest/gtest.h>

#include "guest_harness/guest_harness.h"
#include "widescreen/pgxp.h"

namespace pgxp_test {

constexpr s32 kOne = 65536;
// 16.16 of a value in pixels.
inline s32 fx(double px) { return static_cast<s32>(px * 65536.0); }
inline u32 xy(int x, int y) { return static_cast<u32>(x & 0xFFFF) | static_cast<u32>(y & 0xFFFF) << 16; }

// One shadow as pgxp_debug_shadow reports it.
struct Shadow {
    int found = 0, live = 0, flags = 0;
    u32 raw = 0;
    s32 x = 0, y = 0;
    s16 z = 0;
};
Shadow mem_shadow(u32 address);
Shadow gpr_shadow(u32 reg);
Shadow gte_shadow(u32 reg);
u64 stat(int index);

// PGXP settings back at their start-up values (tolerance without limit, no fallback).
void reset_settings();

class PgxpTest : public ::testing::Test {
protected:
    guest_harness::Machine m;
    void SetUp() override;
    void TearDown() override;
    // A live memory shadow for `word` at `address` made through SXY2 and SWC2 (flags 3, or 7
    // with a depth).
    static void seed_memory(u32 address, u32 word, s32 x, s32 y, s16 z = 0);
};

}  // namespace pgxp_test

namespace pgxp_test {

// The pgxp_tri guest program: run by the interpreter, or (translated) by the binary's game
// unit when its text is registered as the game's own.
void run_pgxp_tri(guest_harness::Machine &m, bool translated);
// Both packets' vertex words have precise vertices from their memory shadows: x 100.5 for
// the first two, y exact; returns the packet addresses through the mailbox.
void expect_precise_packets(const guest_harness::Machine &m);

}  // namespace pgxp_test
