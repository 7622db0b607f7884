#pragma once

extern "C" {
// Ends a netplay run with a reason token and exits 0. Netplay never runs in this build.
void netplay_soft_exit(const char *reason);
}
