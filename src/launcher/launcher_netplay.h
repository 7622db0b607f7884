// The launcher's netplay glue: the session's mod commit, the start-failure report and the
// session start barrier.
#pragma once
#include <filesystem>

#include "savestate/netplay/config.h"

// Commits the mods of a netplay run in place of the offline commit: the title profile's plan
// (its aspect from the host offer, else from the configured video aspect), the host's
// negotiated offer, this machine's own selection for a LAN session, or the own-view subset.
// False after printing why the launch stops.
bool netplay_commit_mods(const std::filesystem::path &disc, int video_aspect_num, int video_aspect_den);

// A netplay run whose title profile allows fixed aspects: after the plugins activate, the
// display aspect becomes the profile's choice (4:3, 16:9 or 21:9), said in a line.
void netplay_fix_profile_aspect();
// The session record before the start: the local pad that feeds it when not chosen (player 1's
// when it has a source, else player 2's, else player 1's), two seats, and with negotiated content
// the mod plan fingerprint, its last eight digits marked with a guest cycle scale other than 1.
void netplay_prepare_session(PsxNetplayConfig &config, int p1_source, int p2_source);

// A started session's admission before the guest runs: the peers' start handshake, then either
// back to the lobby when that was asked for (the game session torn down, its mod plan ended,
// the lobby left: true, the run ends) or lockstep play with vsync, idle skipping and movie
// skipping off (false); a rematch reports how its admission went. Never reached in this build,
// where no session starts.
bool netplay_admission(bool rematch);

extern "C" {
// Prints "quillmere: netplay start failed (code) — text (slot=.. bind=.. peer=..)" for the
// session configuration that could not start.
void netplay_start_failure(int code, const PsxNetplayConfig *config);
// Waits until the session admits its first tick; returns at once while netplay is inactive,
// which it always is in this build. forced_buttons: a button word to stage, or -1.
void netplay_barrier_admit(int forced_buttons);
// The local viewport's aspect mode from game.toml: 0 none, 1 16:9, 2 21:9, 3 adaptive, 4 fixed.
extern int g_netplay_local_viewport_aspect;
// With on (a netplay run) and a split-screen local viewport whose aspect mode is set, turns the
// local viewport on for the local port and fixes the display aspect its mode names; otherwise
// turns the local viewport off. Netplay is never on in this build.
void apply_netplay_local_viewport_aspect(int on);
// Closes the game session but keeps the lobby (cadence, netplay, rewind, cards, audio,
// controllers, renderers and windows), ready for the next session.
void teardown_game_session_keep_lobby(void);
}
