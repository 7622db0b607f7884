#pragma once

extern "C" {
// Ends a netplay run with a reason token and exits 0. Netplay never runs in this build.
void netplay_soft_exit(const char *reason);
// The player's text of the reason the session ended with, kept for the run's end; empty before
// a soft exit and for reasons without one.
const char *netplay_soft_exit_text(void);
}
