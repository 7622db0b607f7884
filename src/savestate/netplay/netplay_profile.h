// The title's netplay profile: how the game must be played over netplay (its simulation
// plugin, rollback and save-state support, allowed display aspects, renderer plugin and
// settings, title state digest). A title registers one record once; the rest of the program
// asks the queries below instead of reading it. Main (emulation) thread only, no lock.
#pragma once
#include "util/types.h"

extern "C" {

struct PSXModNetplayProfile {
    const char *name;     // also the simulation plugin's id; required
    const char *version;  // 1 to 63 characters
    s32 rollback_supported;
    s32 savestates_supported;
    s32 boot_skip;
    u32 aspect_mask;  // bit n allows aspect n (0: 4:3, 1: 16:9, 2: 21:9)
    const char *renderer_plugin;
    u64 (*state_digest)(void);
    s32 requires_texture_banks;
    const char *settings_package;
    const char *settings_feature;
    const char *renderer_option;
    const char *renderer_value;
};

// 1 registered (or the same record again), 0 refused. The registry keeps the pointer.
int psx_mod_register_netplay_profile(const PSXModNetplayProfile *profile);
const PSXModNetplayProfile *psx_mod_netplay_profile(void);
const char *psx_mod_netplay_version(const char *fallback);
int psx_mod_netplay_rollback_supported(void);
int psx_mod_netplay_savestates_supported(void);
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
u32 psx_mod_netplay_session_id(u32 seed);
int psx_mod_netplay_set_options_identity(const char *text);
// out holds 65 bytes.
int psx_mod_netplay_content_identity(const char *mods_fingerprint, char *out);
int psx_mod_netplay_set_aspect(int aspect);
int psx_mod_netplay_aspect(void);
int psx_mod_netplay_has_state_digest(void);
u64 psx_mod_netplay_state_digest(void);
int psx_mod_netplay_requires_texture_banks(void);
int psx_mod_netplay_renderer_allowed(int kind);

}  // extern "C"
