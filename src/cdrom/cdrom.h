// CD-ROM controller: the banked registers at 0x1F801800-0x1F801803, its commands, the drive's
// timing in guest cycles and the data port for DMA channel 3. Emulation thread only. The device
// service advances the drive lazily: every function of the controller but cdrom_advance and
// cdrom_cycles_to_irq first brings it up to the cycle the devices stand at.
#pragma once
#include "cdrom/cdrom_dma.h"
#include "util/types.h"

extern "C" {
// Resets the controller and mounts the image at path (null keeps what is mounted).
void cdrom_init(const char *path);

// Moves the drive on by n guest cycles (device service); the guest clock already holds the
// end of the step.
void cdrom_advance(u32 cycles);
// One millisecond of drive time.
void cdrom_tick(void);

// Registers 0x1F801800-0x1F801803 (the bank chosen by the index register); reads answer a
// byte, writes use the low 8 bits of the value. Other addresses read 0 and ignore writes.
u32 cdrom_read(u32 addr);
void cdrom_write(u32 addr, u32 value);
// Cycles until the next line-2 interrupt that i_mask admits; 0xFFFFFFFF for none. While an
// interrupt that has been presented waits for the guest's acknowledge, the distance to the
// drive's next own event. The next CD audio sector always counts (while i_mask admits line 2).
// The device service's query: answered from wherever the drive was last advanced, so a reader
// outside the service asks through psx_device_cycles_to_irq (core/time/device_service.h).
u32 cdrom_cycles_to_irq(u32 i_mask);
// An interrupt has been presented on line 2 and waits for the guest's acknowledge: a register
// write may then bring the drive's next event closer.
int cdrom_irq_waits_for_ack(void);

// An image is mounted and the lid is closed.
int cdrom_has_disc(void);
// The drive read a sector within the last n hundredths of a second of guest time (the
// guest waiting on a load or a stream is busy, not stuck); a read past the clock, made before
// the clock was set back, counts as recent. Any thread.
int cdrom_recently_active(u32 n);
// Why the mounted image looks cut short (one sentence with the numbers); null when it looks
// whole or none is mounted. The drive still reads what the image holds.
const char *cdrom_disc_truncation_note(void);
s32 cdrom_get_delivered_lba(void);
// A data read runs and no XA stream is being decoded.
int cdrom_data_read_active(void);
// A data read runs, or the newest read burst begun by the current host frame ended at most 30
// frames before it (never while an XA stream plays).
int cdrom_load_in_progress(void);
int cdrom_xa_stream_active(void);
// An XA stream plays, or a data read runs in a streaming mode (XA-ADPCM, whole sectors, filter).
int cdrom_fmv_stream_pending(void);
void cdrom_resync_deadlines_after_restore(void);

// Drive speed: the divisor in force (1 normal, 2 or 4 faster, 0 instant), the one the game's
// code gets, and the instant budget in sectors per 60 Hz frame.
extern s32 g_disc_speed_divisor;
extern s32 g_game_divisor;
extern s32 g_instant_max_per_frame;
// The game's code has started: the drive takes the game's speed from now on.
void cdrom_notify_game_started(void);
// Divisors 0 (instant), 1, 2 and 4; other values are ignored.
void cdrom_set_speed(s32 divisor);
void cdrom_set_game_speed(s32 divisor);
// The instant budget, clamped to 1..4096 sectors per frame.
void cdrom_set_instant_rate(s32 rate);
s32 cdrom_get_instant_rate(void);

// Warm routes: after a Setloc to arm_lba, a Setloc to lbas[0] makes the drive follow the route
// at rate sectors per frame. At most 16 routes of 1..64 entries; others are ignored.
void cdrom_register_warm_route(s32 arm_lba, const s32 *lbas, s32 count, s32 rate);
void cdrom_warm_route_set_enabled(int flag);
// The route statistics as JSON members without braces; the bounded print's result.
int cdrom_warm_route_stats_json(char *buffer, int size);

// After a save-state load: pending waits are capped at 4,096 cycles now and at every host
// vblank for the next 180.
void cdrom_accelerate_after_savestate(void);
void cdrom_apply_savestate_delay_caps(int print);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
s32 cdrom_savestate_boost_vblanks_remaining(void);

// The controller's save-state block: always cdrom_snapshot_bytes() bytes. A block is checked
// whole before anything is applied; a refused one (result 0) changes nothing.
u32 cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(u8 *buffer);
// Pure check of a block: 1 when cdrom_snapshot_read would accept it.
int cdrom_snapshot_validate(const u8 *buffer, u32 size);
int cdrom_snapshot_read(const u8 *buffer, u32 size);

// Multi-disc sets: up to 8 image paths and the 1-based number of the disc in the drive.
void cdrom_disc_roster_set(const char *const *paths, int count, int selected);
int cdrom_disc_roster_count(void);
// Null when number is not in 1..count.
const char *cdrom_disc_roster_path(int number);
int cdrom_disc_selected(void);
// The save-state scope of the disc in the drive: its number in a set of two or more, else 0
// (a single disc's states are unscoped).
int cdrom_disc_scope(void);
// Opens the lid, swaps in roster disc number and closes the lid 2 seconds of guest time later;
// 1 when the new image is mounted.
int cdrom_disc_select(int number);
// The same lid sequence on the disc already in the drive.
void debug_force_cd_reinsert(void);
u32 cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);
}
