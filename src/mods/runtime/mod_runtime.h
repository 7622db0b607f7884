// The mod runtime: the one process-wide record of the mods in force for this run. Start-up
// initialises it over the mods root beside the program, commits the plan for the chosen disc
// and switches the disc layer on; guest dispatch, disc reads and state loads then read it.
// Until an initialisation has succeeded every entry point answers "nothing to do".
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "util/types.h"
#include "mods/resolution/mod_resolution.h"

namespace QuillmereV4 {

// Starts over: scans root, loads its state.toml, reports ignored manifests and inactive
// selections, provisions the HD texture plugin's pack folders and fingerprints the game's
// executable. False with the manager's message when the scan or state.toml fails. A root
// beside the program is kept in the player's folder where the program's cannot be written
// (its bundled packages are still read beside the program, and a state.toml there is the
// player's starting selection, copied to the player's folder).
bool mod_runtime_initialize(const std::filesystem::path &root, const std::string &game_id, u32 entry_pc,
                            const std::filesystem::path &exe_path, std::string *error = nullptr);

void mod_runtime_set_netplay_content_negotiation(bool enabled);
bool mod_runtime_netplay_content_negotiation();

// The installed plan's fingerprint; empty without one.
const std::string &mod_runtime_fingerprint();
const std::filesystem::path &mod_runtime_root();
// The derived disc the run mounts instead of the chosen one; empty when the stock disc is used.
const std::filesystem::path &mod_runtime_effective_disc_path();

// Identifies the disc (once per path), prepares media, resolves the selection and installs
// the plan. True when installed, or when the runtime is not initialised.
bool mod_runtime_commit(const std::filesystem::path &disc_path, std::string *error = nullptr, bool offline = true);
bool mod_runtime_prepare_resources(const std::filesystem::path &disc_path, std::string *error = nullptr);
// Verifies everything that can be verified, then publishes the plan and its sector indexes.
// On failure the installed plan stays; only the offered plan and the last error change.
bool install_plan(ModResolution plan, bool offline, bool netplay, std::string *error = nullptr);
bool mod_runtime_prepare_for_launcher(const std::filesystem::path &disc_path, std::string *error = nullptr);
bool mod_runtime_try_prepare_cached(const std::filesystem::path &path);

void mod_runtime_set_session_plan_fp(const std::string &fingerprint);
const std::string &mod_runtime_session_plan_fp();
// The plan fingerprint resolved without the disc identity, so that machines holding different
// image files of one disc agree; empty unless every resource is verified media.
std::string mod_runtime_plan_fingerprint_portable();
bool mod_runtime_verify_session_plan_fp(std::string *error = nullptr);

// A whole file of the effective disc by ISO-9660 path, patched: bytes holds whole 2048-byte
// sectors, *size the exact size. max_size 0 sets no limit. On failure error is
// "<path>: <reason>" and bytes is empty.
bool mod_runtime_read_disc_file_sectors(const std::string &path, u32 max_size, std::vector<u8> &bytes, u32 *lba,
                                        u32 *size, std::string *error = nullptr);

// The image fingerprint: SHA-256 of a CHD's raw sectors, of a CUE sheet's data file, or of
// the file itself, as 64 lowercase hex digits. An empty path succeeds with out empty.
bool sha256_file(const std::filesystem::path &path, std::string &out, std::string *error = nullptr);

// The folder for per-user caches: LOCALAPPDATA, else XDG_CACHE_HOME, else $HOME/.cache, else
// the system's temporary folder.
std::filesystem::path mod_local_app_data();
// Where media preparers write what they make: mod_local_app_data()/quillmere/imports.
std::filesystem::path mod_runtime_imports_root();

}  // namespace QuillmereV4

extern "C" {
// Switches on the CD-ROM side of the disc layer (after the commit).
void mod_runtime_enable_disc_patches(void);
// Re-checks and re-applies the plan's main-executable writes after a state load.
void mod_runtime_on_savestate_loaded(void);
}
