// The launcher's netplay glue: the session's mod commit, the start-failure report and the
// session start barrier.
#pragma once
#include <filesystem>

// Commits the mods of a netplay run in place of the offline commit: the title profile's plan
// (its aspect from the host offer, else from the configured video aspect), the host's
// negotiated offer, this machine's own selection for a LAN session, or the own-view subset.
// False after printing why the launch stops.
bool netplay_commit_mods(const std::filesystem::path &disc, int video_aspect_num, int video_aspect_den);

extern "C" {
// Prints "quillmere: netplay start failed (code) — text (slot=.. bind=.. peer=..)".
void netplay_start_failure(int code, int slot, const char *bind, const char *peer);
// Waits until the session admits its first tick; returns at once while netplay is inactive,
// which it always is in this build. forced_buttons: a button word to stage, or -1.
void netplay_barrier_admit(int forced_buttons);
}
