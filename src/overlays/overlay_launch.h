// The overlay subsystem's start-up: where captured overlay code is stored, the shard cache and
// its identity, the native blocklist, the compiler tier and the outside builder's command.
// Runs once on the launch thread, before the disc and the BIOS are chosen.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "util/types.h"

extern "C" {
// Backend codes: 1 "gcc", 2 "auto" (never a result), 3 "tcc", 4 "auto-no-gcc" (a preference
// only; it resolves to 3).
int overlay_backend_resolve(const char *preference, int gcc_toolchain);
const char *overlay_backend_name(unsigned code);
int overlay_backend_active(void);

// Shutdown of the run, in this order (the capture and compile services).
void autocompile_shutdown(void);
// Why the autocompile pipeline runs degraded, or null while it is not.
const char *autocompile_degraded_reason(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
void overlay_capture_write_json(void);
}

namespace QuillmereV4 {

struct GameConfig;

// What the launcher hands over, all from the loaded game configuration.
struct OverlaySetupInputs {
    std::filesystem::path exe_dir;  // the executable's folder
    std::filesystem::path project_root;
    std::string game_id;
    bool capture_history = false;
    std::string capture_persist_dir;
    u32 config_hash = 0;
    std::vector<u32> native_block;
    std::string backend_preference;
    std::string game_config_path;  // empty: none
    bool gcc_command_set = false;
    std::string gcc_command;
    bool tcc_command_set = false;
    std::string tcc_command;
};

// The inputs as the game's configuration gives them: game, loaded from game_config_path, for the
// executable in exe_dir.
OverlaySetupInputs overlay_setup_inputs(const GameConfig &game, const std::filesystem::path &exe_dir,
                                        const std::string &game_config_path);

// The set-up; throws std::runtime_error("overlay capture path exceeds runtime limit") when no
// capture store path fits.
void run_overlay_setup(const OverlaySetupInputs &in);

// base joined with text, or text alone when it is absolute.
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path &base, const std::string &text);
// The value between double quotes, each double quote and backslash in it preceded by a backslash
// (autocompile_split_command reads it back byte for byte).
std::string quote_argument(const std::string &text);
// The default builder command for "gcc" or "tcc" with the toolchain in <exe>/overlay_toolchain.
std::string build_default_autocompile_command(const std::string &compiler, const std::filesystem::path &exe_dir,
                                              const std::string &capture_store, const std::string &game_config_path,
                                              const std::string &gcc_path);

}  // namespace QuillmereV4
