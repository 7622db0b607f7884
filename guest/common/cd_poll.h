/* A polling CD-ROM driver for guest programs that must not depend on CD interrupts: commands
 * go through the controller's registers and their answers are taken by polling the
 * controller's interrupt flags (line 2 stays masked), data sectors are moved by DMA channel 3.
 * It keeps no state of its own, so ROM code (which has no writable data) can use it too.
 * Every wait is bounded: a drive that stops answering gives an error, never a hang. */
#ifndef GUEST_CD_POLL_H
#define GUEST_CD_POLL_H

typedef unsigned int cd_u32;
typedef unsigned char cd_u8;

/* The controller's interrupt types. */
enum { CD_INT_DATA_READY = 1, CD_INT_COMPLETE = 2, CD_INT_ACK = 3, CD_INT_DATA_END = 4, CD_INT_ERROR = 5 };

typedef struct {
    cd_u32 irq;      /* interrupt type; 0 when none came in time */
    cd_u32 n;        /* response bytes */
    cd_u8 resp[16];
} CdReply;

/* Sends a command with its parameters and takes the first answer; with second non-null, also
 * the second answer. 1 when the answers are the expected acknowledge (and complete), else 0
 * with the replies as received. */
int cd_command(cd_u32 cmd, const cd_u8 *params, cd_u32 nparams, CdReply *first, CdReply *second);

/* Takes an answer that has come in, if any: its interrupt type (0 when none) with the
 * response, the flag acknowledged. */
cd_u32 cd_poll_interrupt(CdReply *r);

/* Moves the data sector whose arrival was just taken (2,048 bytes) to dst (RAM, word aligned)
 * by DMA channel 3. 1 when the transfer finished. */
int cd_take_sector(void *dst);

/* Resets the drive (Init), asks for the disc (GetID) and sets double speed with 2,048-byte
 * sectors. 1 when a data disc is ready; 0 for no disc, an open lid or a drive that does not
 * answer. */
int cd_start(void);

/* Reads count 2,048-byte sectors from lba into dst (RAM, word aligned): Setloc, SeekL, ReadN,
 * each sector moved by DMA as it arrives, then Pause. 1 when every sector arrived. */
int cd_read(cd_u32 lba, cd_u32 count, void *dst);

#endif
