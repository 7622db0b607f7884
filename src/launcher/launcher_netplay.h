// The launcher's netplay glue: the start-failure report and the session start barrier.
#pragma once

extern "C" {
// Prints "quillmere: netplay start failed (code) — text (slot=.. bind=.. peer=..)".
void netplay_start_failure(int code, int slot, const char *bind, const char *peer);
// Waits until the session admits its first tick; returns at once while netplay is inactive,
// which it always is in this build. forced_buttons: a button word to stage, or -1.
void netplay_barrier_admit(int forced_buttons);
}
