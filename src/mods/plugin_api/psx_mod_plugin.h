// The plainly named interface for game-specific plugin code: flat C functions that return 1
// for success and 0 for refusal and never raise.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"
#include "devices/spu/spu.h"

extern "C" {

// Registration under a plugin id (see mods/registry/mod_plugin_registry.h for what each
// accepts). A null id is refused, as are a zero address or a null callback of an entry hook
// or filter.
int psx_mod_register_activation_plugin(const char *id, void (*callback)(void));
int psx_mod_register_vblank_plugin(const char *id, void (*callback)(void));
int psx_mod_register_savestate_plugin(const char *id, void (*callback)(void));
int psx_mod_register_function_entry_plugin(const char *id, u32 address, void (*callback)(CPUState *, u32));
int psx_mod_register_function_filter_plugin(const char *id, u32 address, int (*callback)(CPUState *, u32));
int psx_mod_register_guest_function_plugin(const char *id, u32 address, void (*callback)(CPUState *, u32));
int psx_mod_register_instruction_plugin(const char *id, u32 address, u32 expected_word,
                                        void (*callback)(CPUState *, u32));

// The effective value text of an option under the installed plan: 1 with the text and its
// NUL in out, else 0 with out empty (no plan, an empty value, or one that does not fit).
int psx_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *out,
                         u32 out_size);
// The same for the plugin whose callback or hook is running; 0 outside any.
int psx_mod_current_option_value(const char *option_id, char *out, u32 out_size);
// The running plugin's resource path (UTF-8), from the first matching plan resource.
int psx_mod_current_resource_path(const char *resource_id, char *out, u32 out_size);

// Guest memory of any segment. Reads go through the bus (peeks inside the host-output scope);
// writes use the host write path and are dropped where the running plugin may not write.
u32 psx_mod_read_word(u32 address);
u32 psx_mod_read_half(u32 address);
u32 psx_mod_read_byte(u32 address);
void psx_mod_write_word(u32 address, u32 value);
void psx_mod_write_half(u32 address, u32 value);
void psx_mod_write_byte(u32 address, u32 value);
// A word write that also marks the word as changed code.
void psx_mod_write_code_word(u32 address, u32 word);
// Zeroed memory from the 1 MiB mod arena (0x9F000000 on) and the 8 MiB GPU DMA arena
// (0x80800000 on); 0 when refused.
u32 psx_mod_alloc_guest_memory(u32 size, u32 alignment);
u32 psx_mod_alloc_gpu_dma_memory(u32 size, u32 alignment);
// Called by an entry hook to return to the caller without running the guest function.
int psx_mod_finish_function(CPUState *cpu);
// The game's own netplay entry hooks and filters (they run while netplay is active).
int psx_game_register_netplay_function_entry(u32 address, void (*callback)(CPUState *, u32));
int psx_game_register_netplay_function_filter(u32 address, int (*callback)(CPUState *, u32));

// Calls the guest function at target with a0-a3 until it returns to return_address and
// answers its v0; every register, the PC, HI and LO are put back (memory changes stay).
u32 psx_mod_call_guest(CPUState *cpu, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3);
// The same in an uncharged window of budget cycles: *charged is 1 when the call outran it and
// its cycles stayed charged; *counted receives the cycles it used.
u32 psx_mod_call_guest_uncharged_counted(CPUState *cpu, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2,
                                         u32 a3, u32 budget, int *charged, u64 *counted);
u32 psx_mod_call_guest_uncharged(CPUState *cpu, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                 u32 budget, int *charged);
// Host bytes into main RAM: leading bytes, whole words, trailing bytes. 0 when the range is
// not all inside RAM.
int psx_mod_host_write_ram(u32 address, const u8 *data, u32 size);

// Host data into main RAM as if the CD-ROM DMA channel had delivered it: word-aligned address
// and size inside RAM; overlay capture sees it and the range counts as changed code. A tag of
// 0 or more is logged with the CD transfers.
int psx_mod_dma_write_ram(u32 address, const void *data, u32 size, int tag);

// SPU sample banks 1-31 (ADPCM, a multiple of 16 bytes up to 512 KiB; registering a bank again
// succeeds only with the same data), a hardware voice 0-23 reading from a bank (0 = sound RAM)
// from its next key-on, and 24 private voices mixed after the hardware ones. A private voice
// starts from a bank with the SPU's voice register record and a mode 0-3; its volumes are the
// voice's volume register words.
int psx_mod_spu_sample_bank(int bank, const void *adpcm, u32 size);
int psx_mod_spu_bind_voice_bank(int voice, int bank);
int psx_mod_spu_private_voice_play(int voice, int bank, const SpuVoiceRegs *params, int mode);
void psx_mod_spu_private_voice_stop(u32 voice_mask);
int psx_mod_spu_private_voice_volume(int voice, int left, int right);
// The 24-bit mask of private voices still sounding.
u32 psx_mod_spu_private_voice_active(void);
// Copies guest RAM into SPU sound RAM through the transfer port (DMA-write mode).
int psx_mod_spu_upload(u32 spu_address, u32 guest_address, u32 size, int stop_transfer);

// Loads a width x height rectangle of 16-bit pixels from guest RAM into VRAM through GP0, as
// the development library's image load does.
int psx_mod_psyq_load_image(u32 x, u32 y, u32 width, u32 height, u32 guest_address);

// The HD texture pack: the running plugin's pack folder resource, the dump switch (refused
// while no pack is open) and a reload.
int psx_mod_set_hd_texture_pack(const char *resource_id, int replacements, int dump);
int psx_mod_set_hd_texture_dump(int enabled);
int psx_mod_reload_hd_texture_pack(void);

// Display and widescreen queries: the visible display size, the current widescreen margin and
// the configured extra view width, and whether the game's own code has started. Setting the
// adaptive backdrop preload answers -2 when on, else 0. The primitive tags plugins use are
// the widescreen layer's psx_mod_tag_* (widescreen/ws_tags.h).
int psx_mod_display_width(void);
int psx_mod_display_height(void);
int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
int psx_mod_set_adaptive_backdrop_preload(int preload);
int psx_mod_game_started(void);

// The draw-distance clamp at the sites game.toml lists: on or off, and whether it is on (it
// applies only where sites exist). The guest cycle scale's mod gate: a gated scale applies
// only while the gate is open; inside the host-output scope the setter answers that scope's
// non-zero value and changes nothing, else 0. The scale in force now.
void psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);
int psx_mod_set_guest_cycle_scale_gate(int open);
u32 psx_mod_guest_cycle_scale(void);

}  // extern "C"
