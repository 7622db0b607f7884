// Levers for the tests and benchmarks of host/: the guest machine, the SPU output, the keyboard,
// the mouse, the menu boxes and the save-state files replaced by scripted sources; switches and
// state read once forgotten again; and readings of internal state. The program never calls
// these; they are kept out of the subsystem's own headers, which declare only its interface.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>

#include "util/types.h"
#include "host/post_load_probe.h"

namespace QuillmereV4 {

// A function returning the executable's path (empty for failure) for exe_dir_from_argv's first
// step; null restores readlink("/proc/self/exe").
void launcher_set_self_exe_reader(std::string (*reader)());

}  // namespace QuillmereV4

extern "C" {

// Where the audio pumps take the SPU's output from; null restores the SPU itself.
struct HostAudioSpuPort {
    void (*catch_up)(void);
    u32 (*available)(void);
    int (*pop)(s16 *stereo_frames, int n);
    void (*drop)(u32 n);
    void (*flush)(void);
};
void host_audio_set_spu_port(const HostAudioSpuPort *port);
// Forgets the cached legacy choice and the pump's baselines.
void host_audio_forget_state(void);

// Forgets the host frame's environment values read once.
void host_frame_forget_env(void);

// Forgets the hotkey actions' environment values read once and their toggles.
void host_hotkey_actions_reset(void);

// Forgets the window icon's search result.
void psx_window_icon_path_forget(void);

// What the loading decisions read of the guest machine; null restores the machine's own answers.
struct HostLoadProbes {
    int (*game_started)(void);
    int (*load_in_progress)(void);
    int (*savestate_cd_wait)(void);
    int (*data_read_active)(void);
    int (*boot_turbo)(void);
    u32 (*decode_count)(void);
    int (*xa_stream_active)(void);
};
void host_load_accel_set_probes(const HostLoadProbes *probes);
// The hand-off back to the state at start (runs, release, mute, ring).
void host_handoff_forget_state(void);

// Ends the toast and the volume bar at once.
void host_osd_clear(void);

// The runtime performance report's interval in ms and benchmark window (0:0 when none).
void runtime_perf_config(u32 *interval_ms, u64 *bench_start, u64 *bench_end);
// Forgets its switches.
void runtime_perf_reset(void);

// Forgets when the last netplay hold present was made.
void netplay_hold_last_forget(void);

// The number of bindings a hotkey action holds (0..4).
int host_keymap_binding_count(unsigned action);

// Dynamic resolution: the last sample's reason ("" for none), hold in seconds and
// representativeness; whether it is on.
void dynres_last_sample(const char **reason, double *hold, int *representative);
int psx_dynres_enabled(void);

// The bindings file path in use.
const char *psx_keybinds_path(void);
// Source of the mouse button state for the mouse controls; null restores SDL_GetMouseState.
typedef u32 (*KeybindsMouseStateFn)(void);
void psx_keybinds_set_mouse_state(KeybindsMouseStateFn fn);

// The function every menu box goes through (the default shows an SDL message box over the game
// window); null restores the default.
typedef int (*KestrixDialogFn)(const char *title, const char *message, const char *const *buttons, int count);
void kestrix_set_dialog(KestrixDialogFn fn);

// Forgets PSX_HOLD_PADS.
void env_pad_hold_forget(void);

// A 512-entry keyboard state the players read instead of SDL's (null restores).
void host_set_keyboard_state(const u8 *state);

// The post-load probe: whether it is armed; the emulation's counters and state replaced (null
// restores them).
int post_load_probe_active(void);
typedef void (*PostLoadProbeReader)(PostLoadProbeCounters *counters, PostLoadProbeSnapshot *snapshot);
void post_load_probe_set_reader(PostLoadProbeReader reader);

// Where the save-state panel reads the slots' thumbnails, times and whether each can be loaded
// (a null slot_compatible: every slot can); null restores the files.
struct SaveStateMenuSlots {
    int (*read_thumb)(int slot, u32 *pixels, int width, int height);
    int (*slot_mtime)(int slot, time_t *out);
    int (*slot_compatible)(int slot, char *reason, size_t size);
};
void psx_savestate_menu_set_slots(const SaveStateMenuSlots *slots);
// Redraws since start (the panel is drawn once per change, not per present).
u64 psx_savestate_menu_redraw_count(void);

}  // extern "C"
