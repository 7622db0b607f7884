// CD-ROM controller: the banked registers at 0x1F801800-0x1F801803, its commands, the drive's
// timing in guest cycles and the data port for DMA channel 3. Emulation thread only.
#pragma once
#include "cdrom/cdrom_dma.h"
#include "core/types.h"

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
// Cycles until the next line-2 interrupt that i_mask admits; 0xFFFFFFFF for none.
u32 cdrom_cycles_to_irq(u32 i_mask);

// An image is mounted and the lid is closed.
int cdrom_has_disc(void);
s32 cdrom_get_delivered_lba(void);
// A data read runs and no XA stream is being decoded.
int cdrom_data_read_active(void);
// A data read runs, or the newest read burst ended at most 30 host frames ago (never while an
// XA stream plays).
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
}
