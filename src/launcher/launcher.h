// The launcher: the program's start-up from the command line to psx_scheduler_run, the
// choice of disc and BIOS image, the push of the configuration into the subsystems, and the
// end of the run. main() only calls launcher_main.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/netplay_disc_expect.h"
#include "core/cpu/cpu_state.h"
#include "util/types.h"
#include "host/exe_dir.h"
#include "host/host_frontend.h"
#include "platform/file_read.h"

extern "C" {

// The whole run: the process exit status.
int launcher_main(int argc, char **argv);

// Box kinds of launcher_box and launcher_report.
enum : unsigned { LAUNCHER_BOX_WARNING = 0, LAUNCHER_BOX_INFORMATION = 1 };

// Ends the process after shutdown_runtime (the window closed, a pause loop's quit).
void launcher_exit(int status);

// The ordered shutdown shared by every normal end of a run.
void shutdown_runtime(void);

// The RAM reader of the guest cycle-scale gate: the little-endian value of size bytes at
// address (wrapped into RAM); 0 without RAM or for size 0.
u32 gcs_gate_read_ram(u32 address, u32 size);

}  // extern "C"

namespace QuillmereV4 {

std::filesystem::path resolve_existing_runtime_path(const char *name, const char *argv0);
std::filesystem::path anchor_on_exe_dir(const char *argv0, const std::filesystem::path &path);
std::filesystem::path find_upward(const std::filesystem::path &start, const std::filesystem::path &name);
std::filesystem::path sidecar_cfg_path(const char *argv0, const char *name);
std::filesystem::path read_cached_path(const char *argv0, const char *name);
void write_cached_path(const char *argv0, const char *name, const std::filesystem::path &path);
bool pick_runtime_file(const char *title, const char *filter_description, const char *pattern,
                       std::filesystem::path &out, const char *option_name);
// The box alone (unless headless or hidden), for text already printed.
void launcher_box(unsigned kind, const char *title, const std::string &text);
// "%s: %s\n" on stderr, then the box (unless headless or hidden).
void launcher_report(unsigned kind, const char *title, const std::string &text);
// Every failure and warning of the launch, also those the run goes on after: "title: text" on
// stderr, then a warning box (unless headless or hidden).
void launcher_warning(const char *title, const std::string &text);
// A failure that ends the start-up: line (its "quillmere: " text and line end) on stderr as it
// stands, then the same text in a box titled "<game> Could Not Start" (unless headless or
// hidden), so that a player who started the program without a terminal learns why; the box
// says before_text first when it is given (lines printed already that tell why). Returns 1, the
// run's exit status.
int launcher_refuse(const std::string &line, const std::string &before_text = {});
// The box alone, for a failure whose line is on stderr already.
void launcher_refusal_box(const std::string &line, const std::string &before_text = {});
// What the last file picker that chose nothing printed (why, and how to go on), for the refusal
// that follows it; empty when the last one chose a file.
const std::string &launcher_pick_failure();

// Disc state and selection.
std::string disc_key(const std::filesystem::path &path);
void launcher_disc_maps_fill(const std::vector<std::filesystem::path> &roster, const std::vector<std::string> &serials,
                             const std::vector<std::string> &fingerprints);
void launcher_netplay_disc_expect_set(const NetplayDiscExpect &expect);
NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path &disc);
std::string expected_serial_for_disc(const std::filesystem::path &disc, const std::string &default_serial);
int roster_index_for_disc(const std::vector<std::filesystem::path> &roster, const std::filesystem::path &path);
std::filesystem::path resolve_selected_disc(const std::vector<std::filesystem::path> &roster, int disc_number,
                                            const std::filesystem::path &selected);
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path &path);
bool validate_disc_for_launch(const std::filesystem::path &disc, const std::string &default_serial);
// The TOC fingerprint of the disc the session runs on, taken when a netplay session checks it
// (empty until then).
extern std::string g_session_disc_fp;

// BIOS state and selection.
extern std::string s_bundled_bios_rel;
extern std::string s_bios_exe_dir;
extern bool s_openbios_allowed;
extern std::string s_picker_game_name;
std::filesystem::path resolve_bios_path(const char *name, const char *argv0);
// The registered backend built from exactly this file, or null; *failure (when given) says why a
// file could not be read at all (its error stays 0 and its text empty when it was read).
const struct PSXBiosBackend *bios_backend_for_file(const std::filesystem::path &path, u32 *crc_out, u64 *length_out,
                                                   PlatformReadFailure *failure = nullptr);
std::string bios_accepted_images();
bool validate_bios_for_launch(const std::filesystem::path &path);
// The session's boot activates the chosen image again: false after the failure line; a later
// session of the process (a rematch) says which image it activated.
bool activate_session_bios(const std::filesystem::path &path, bool rematch);
// Why path cannot be the session's BIOS, in a few words ("file not found", "is a directory", its
// size, an unknown CRC); empty when it is a registered image or one a module can be built from.
std::string bios_refusal_reason(const std::filesystem::path &path);
// The one line (and box) saying that path was refused and why, and that the bundled BIOS runs.
void bios_note_fallback(const std::filesystem::path &path, const std::string &reason);

// The exit-trace file for a context at the end of the run; false when it cannot be opened.
bool write_exit_trace(const char *path, const CPUState *cpu);

}  // namespace QuillmereV4
