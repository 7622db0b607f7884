// Save-state slots and requests: twelve slots per game, BIOS and disc, their thumbnail and
// HD-residency side files, the one-time move of older slot files into per-BIOS folders, and
// the save and load requests that savestate_poll serves at a safe resume PC.
#pragma once
#include <cstddef>
#include <ctime>

#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
enum : int { SAVESTATE_SLOTS = 12, SAVESTATE_THUMB_W = 128, SAVESTATE_THUMB_H = 96 };

void savestate_configure(const char *root, u32 bios_checksum, u32 entry_pc, const char *bios_token,
                         u32 openbios_wordsum);
void savestate_set_title_blocked(int blocked);
int savestate_title_blocked(void);
const char *savestate_dir(void);
const char *savestate_root_dir(void);
const char *savestate_bios_token(void);
u32 savestate_openbios_wordsum(void);
void savestate_get_integrity(u32 *bios_checksum, u32 *entry_pc);

int savestate_slot_path(int slot, char *buf, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, time_t *out);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, u32 *pixels, int width, int height);
int savestate_read_slot(int slot, u8 **out, size_t *out_len);
int savestate_write_slot(int slot, const u8 *data, size_t len);
int savestate_slot_compatible(int slot, char *reason, size_t size);

int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const u8 *data, size_t len);
int savestate_pending(void);
void savestate_status_json(char *buf, size_t size);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
u32 savestate_last_save_pc(void);
void savestate_read_hd_residency(int slot);
// Why the last save failed, in the system's words ("Permission denied"); empty after a good
// save or when the cause is not known.
const char *savestate_save_failure(void);
// Why the last load failed, in a player's words ("made by a newer release"); empty after a good
// load or when the cause is not known.
const char *savestate_load_failure(void);
// A player's words for the reasons of a refused container (savestate_slot_compatible's or the
// header check's): "made by a newer release", "made by an older release", "made with another
// BIOS", ...; "" for no reasons.
const char *savestate_refusal_text(const char *reasons);
// Creates every missing folder along path; 1 when it is a folder afterwards, else 0 with errno
// the cause (the first refusal along the way).
int ensure_dir(const char *path);

// Whether the active mod netplay profile allows save states: the mod runtime arms its answer
// when it switches a profile active; unarmed (null), save states are allowed.
typedef int (*SavestateAllowedFn)(void);
void savestate_set_mod_allowed(SavestateAllowedFn fn);
int savestate_mod_allows(void);
}
