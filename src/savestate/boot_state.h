// Save-state container: the whole machine in one sectioned ".pst" byte stream (CPU context,
// RAM, scratchpad, every device block, VRAM, sound RAM, code-guard and cache state, timing
// records), written to a file or a memory buffer and read back after full validation.
#pragma once
#include <cstddef>

#include "core/cpu/cpu_state.h"
#include "core/state/state_hooks.h"
#include "util/types.h"

extern "C" {
// The destination of one write: a growable malloc buffer. Raw writes compress nothing and take
// VRAM from the incrementally kept mirror.
struct BootStateWriter {
    u8 *data;
    size_t used;
    size_t capacity;
    int raw;
    int failed;
};

int boot_state_save_to(BootStateWriter *w, const CPUState *cpu, u32 bios_checksum, u32 entry_pc);
// Builds the container in memory and publishes it over path in one step (temporary file,
// sync, rename): the previous file stays whole when anything fails. On failure errno is the
// system's cause of the failed write, or 0 when the state itself could not be built.
int boot_state_save(const CPUState *cpu, u32 bios_checksum, u32 entry_pc, const char *path);
// Compressed (2 MiB first buffer) and raw (12 MiB) in-memory containers; the caller frees
// the buffer with free().
int boot_state_save_buffer(const CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **out, size_t *out_len);
int boot_state_save_buffer_raw(const CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **out, size_t *out_len);

// Header check only; reasons, comma-separated, go to reason (may be null).
int boot_state_check_buffer(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc, char *reason,
                            size_t reason_size);
// The same check of a file whose first `have` bytes are at data (its header) and whose whole
// length is len, without the rest of it.
int boot_state_check_file_header(const u8 *data, size_t have, u64 len, u32 bios_checksum, u32 entry_pc, char *reason,
                                 size_t reason_size);
// Checks the whole container (header, sections, every payload against its device's check)
// before applying anything; a refusal prints one "boot_state: reject — ..." line and leaves
// the machine untouched.
int boot_state_load_buffer(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu);
int boot_state_load(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *cpu);

// 1 when the last boot_state_load_buffer passed its checks and began applying (so a failure
// after that needs the caller's backup).
int boot_state_last_load_touched(void);

double boot_state_mono_ms(void);

// Leading bits equal to the sign bit (32 for 0 and all ones): the GTE's LZCR for an LZCS. The
// context's LZCR word is only a backing copy; containers store the value the guest reads.
u32 boot_state_leading_sign_count(u32 v);

// Arms a boot-state capture: when the game is marked as started (boot_state_trigger_capture,
// core/state/state_hooks.h) a boot state is written to path once, then the capture disarms.
void boot_state_set_capture(const char *path, u32 bios_checksum, u32 entry_pc);

u32 boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);

int write_section(BootStateWriter *w, u32 id, const void *data, size_t len);
int write_section_raw(BootStateWriter *w, u32 id, u32 flags, const void *data, size_t len);

// Serves pending save and load requests at an interrupt check point with the given resume pc
// (armed as the safe-point hook of core/state/state_hooks.h when a request is staged).
void savestate_poll(CPUState *cpu, u32 pc);
}
