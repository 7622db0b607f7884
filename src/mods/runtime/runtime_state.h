// The runtime record shared by the mod runtime's units. Nothing outside src/mods/runtime and
// the disc layer includes it: everything else goes through mod_runtime.h.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "util/types.h"
#include "mods/package/mod_package_manager.h"
#include "mods/registry/mod_plugin_registry.h"
#include "mods/resolution/mod_resolution.h"

namespace QuillmereV4::runtime {

struct RuntimeMods {
    // Data sectors appended after the disc; data points at count x 2336 bytes a plan resource owns.
    struct DiscExtent {
        u32 lba = 0;
        u32 count = 0;
        const u8 *data = nullptr;
    };
    // A CD audio track appended by a plugin: from resource bytes, or mirroring stock sectors.
    struct AudioTrack {
        u32 lba = 0;
        u32 count = 0;
        u32 stock_lba = 0;
        const u8 *data = nullptr;
    };
    using SectorIndex = std::map<u32, std::vector<u64>>;

    std::vector<DiscExtent> extents;
    std::vector<AudioTrack> audio_tracks;
    u32 extent_base = 0;
    bool activating = false;
    ModPackageManager manager;
    ModResolution plan;
    ModResolution offered_plan;
    // Per sector, the indices into plan.writes / plan.overlays that touch it, in plan order.
    SectorIndex raw_write_index;
    SectorIndex user_write_index;
    SectorIndex raw_overlay_index;
    SectorIndex user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    std::string disc_sha256;
    std::filesystem::path disc_path;
    std::filesystem::path effective_disc_path;
    u32 entry_pc = 0;
    bool strict_preparation = false;
    bool initialized = false;
    bool main_writes_done = false;
    // The entry point found a guard that did not match: the writes stay out until a state
    // load passes the guard check again.
    bool main_writes_rejected = false;
    bool disc_patches_enabled = false;
    bool disc_patches_failed = false;
    bool own_view = false;
    const ModResolution::Plugin *current_plugin = nullptr;
    CPUState *current_cpu = nullptr;
    bool finish_requested = false;
};

// The record, constructed on first use (inline: guest dispatch asks for it on every step).
inline RuntimeMods &state() {
    static RuntimeMods record;
    return record;
}

// The physical entry address whose next dispatch applies the executable writes, or
// kNoEntryWatch while there is nothing to apply (not initialised, or already done). Guest
// dispatch compares against it alone; refresh_entry_watch keeps it in step with the record.
inline constexpr u32 kNoEntryWatch = 0xFFFFFFFFu;
extern u32 g_entry_watch;
inline void refresh_entry_watch(const RuntimeMods &s) {
    g_entry_watch = (s.initialized && !s.main_writes_done) ? s.entry_pc : kNoEntryWatch;
}

// Hooks of the committed plan's plugins, by physical address; plugin points into the plan
// (none for the game's own netplay hooks).
struct ActiveFunctionEntryHook {
    u32 address = 0;
    ModEntryCallback entry = nullptr;
    ModFilterCallback filter = nullptr;
    const ModResolution::Plugin *plugin = nullptr;
};
struct ActiveInstructionHook {
    u32 address = 0;
    u32 expected_word = 0;
    ModEntryCallback callback = nullptr;
    const ModResolution::Plugin *plugin = nullptr;
};
// The tables guest dispatch searches, each sorted by address (stable: plan order, then
// registration order, at one address).
std::vector<ActiveFunctionEntryHook> &active_function_entry_hooks();
std::vector<ActiveFunctionEntryHook> &active_guest_functions();
std::vector<ActiveInstructionHook> &active_instruction_hooks();
std::vector<ActiveFunctionEntryHook> &game_netplay_entry_hooks();

// Leaves no plan in force: hooks, extents, audio tracks, both plans, the sector indexes, the
// derived disc and the executable-write and disc-patch states are emptied, own view ends and
// the last error is cleared. The manager, the disc identity and the entry watch stay.
void clear_plan(RuntimeMods &s);

// Empties the active hook tables and republishes their counts (the game's netplay hooks stay).
void clear_function_entry_hooks();

// Sets the hook context for one plugin callback and puts the previous one back at the end.
class HookContextScope {
  public:
    HookContextScope(const ModResolution::Plugin *plugin, CPUState *cpu)
        : saved_plugin_(state().current_plugin), saved_cpu_(state().current_cpu),
          saved_finished_(state().finish_requested) {
        state().current_plugin = plugin;
        state().current_cpu = cpu;
        state().finish_requested = false;
    }
    ~HookContextScope() {
        state().current_plugin = saved_plugin_;
        state().current_cpu = saved_cpu_;
        state().finish_requested = saved_finished_;
    }
    HookContextScope(const HookContextScope &) = delete;
    HookContextScope &operator=(const HookContextScope &) = delete;

  private:
    const ModResolution::Plugin *saved_plugin_;
    CPUState *saved_cpu_;
    bool saved_finished_;
};

// Applies the committed plan's disc writes and overlays for lba to buf (a raw 2352-byte sector,
// whose Form 1 user data also gets the user-view changes, or 2048 bytes of user data), whether
// or not the CD-ROM side is enabled. Every guard of every pass is checked before any byte
// changes: a failed guard leaves buf as read and turns disc patching off for the process.
void patch_committed_disc_sector(u32 lba, bool raw, u8 *buf, u32 len);

// The stock image file behind disc_path (a CUE sheet's first FILE); empty with last_error set.
std::filesystem::path raw_image_path();

// The decoder a derived disc is built with: QUILLMERE_XDELTA3 when set and not empty, else
// "xdelta3" beside the mods folder, else the system's /usr/bin/xdelta3 when it is executable
// (the path beside the program when neither exists, for the missing-decoder message).
std::filesystem::path xdelta3_decoder_path();
// A regular file of the derived disc's size.
bool valid_cached_disc(const std::filesystem::path &path, const ModResolution::DerivedDisc &disc);
// Runs decoder -f -n -d -s stock patch output; true when it exits 0, else last_error is set.
bool run_xdelta_decode(const std::filesystem::path &decoder, const std::filesystem::path &stock,
                       const std::filesystem::path &patch, const std::filesystem::path &output);

// The derived-disc step of an installation: out is the disc to mount, empty when the plan has
// no derived disc: the derived image, or for a stock disc given as a CUE sheet, a copy of the
// sheet beside the image that names it in place of the sheet's first file and keeps the other
// files. False with last_error set.
bool build_derived_disc(const ModResolution &plan, std::filesystem::path &out);

}  // namespace QuillmereV4::runtime
