// Netplay's use of the SDL software present: re-presenting the last frame while a session stalls.
#pragma once

extern "C" {
// At most once per hold interval (the frame period within 8..33 ms).
void netplay_hold_last_present_tick(void);
}
