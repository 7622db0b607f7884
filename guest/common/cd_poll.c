/* Polling CD-ROM driver (see cd_poll.h). The controller's registers: 0x1F801800 index and
 * status, 0x1F801801 command / response, 0x1F801802 parameters / interrupt enable,
 * 0x1F801803 request / interrupt flags, each by the index selected in 0x1F801800. */
#include "cd_poll.h"

#define CD_STATUS (*(volatile cd_u8 *)0xBF801800u)
#define CD_REG1 (*(volatile cd_u8 *)0xBF801801u)
#define CD_REG2 (*(volatile cd_u8 *)0xBF801802u)
#define CD_REG3 (*(volatile cd_u8 *)0xBF801803u)
#define DMA_DPCR (*(volatile cd_u32 *)0xBF8010F0u)
#define DMA3_MADR (*(volatile cd_u32 *)0xBF8010B0u)
#define DMA3_BCR (*(volatile cd_u32 *)0xBF8010B4u)
#define DMA3_CHCR (*(volatile cd_u32 *)0xBF8010B8u)

/* Enough polls for the slowest answer (a pause from a far position at single speed takes
 * about 2.5 million cycles) with a wide margin; a drive that never answers costs a few
 * seconds of guest time, then the caller sees an error. */
#define CD_POLLS 4000000u

enum {
    STATUS_RESPONSE = 0x20, STATUS_BUSY = 0x80,
    ACK_FLAGS = 0x07, ACK_ALL = 0x1F, CLEAR_PARAMS = 0x40,
    REQUEST_DATA = 0x80,
    CMD_SETLOC = 0x02, CMD_READN = 0x06, CMD_PAUSE = 0x09, CMD_INIT = 0x0A, CMD_SETMODE = 0x0E,
    CMD_SEEKL = 0x15, CMD_GETID = 0x1A,
    MODE_DOUBLE_SPEED = 0x80,
    STAT_SHELL_OPEN = 0x10,
    CHCR_TO_RAM_START = 0x11000000u, CHCR_BUSY = 0x01000000u, DPCR_CD_ENABLE = 0x8000u,
};

static cd_u8 bcd(cd_u32 v) { return (cd_u8)(((v / 10u) << 4) | (v % 10u)); }

/* Waits for the next interrupt flag, drains the response and acknowledges the flag. */
static cd_u32 wait_answer(CdReply *r) {
    r->irq = 0;
    r->n = 0;
    CD_STATUS = 1;
    for (cd_u32 i = 0; i < CD_POLLS; ++i) {
        const cd_u32 f = CD_REG3 & 7u;
        if (f == 0) continue;
        /* The response first: acknowledging may let the next answer replace it. */
        while ((CD_STATUS & STATUS_RESPONSE) && r->n < 16) r->resp[r->n++] = CD_REG1;
        CD_STATUS = 1;
        CD_REG3 = ACK_FLAGS;
        r->irq = f;
        return f;
    }
    return 0;
}

cd_u32 cd_poll_interrupt(CdReply *r) {
    r->irq = 0;
    r->n = 0;
    CD_STATUS = 1;
    if ((CD_REG3 & 7u) == 0) return 0;
    return wait_answer(r);
}

int cd_take_sector(void *dst) {
    CD_STATUS = 0;
    CD_REG3 = REQUEST_DATA;
    DMA_DPCR |= DPCR_CD_ENABLE;
    DMA3_MADR = (cd_u32)dst & 0x00FFFFFCu;
    DMA3_BCR = 512u; /* one sector of words */
    DMA3_CHCR = CHCR_TO_RAM_START;
    cd_u32 i = 0;
    while ((DMA3_CHCR & CHCR_BUSY) && ++i < CD_POLLS) {
    }
    CD_STATUS = 0;
    CD_REG3 = 0;
    return i < CD_POLLS;
}

int cd_command(cd_u32 cmd, const cd_u8 *params, cd_u32 nparams, CdReply *first, CdReply *second) {
    CdReply scratch;
    if (!first) first = &scratch;
    /* Whatever an earlier exchange left behind (an unacknowledged flag, parameters) goes. */
    CD_STATUS = 1;
    CD_REG3 = ACK_ALL | CLEAR_PARAMS;
    for (cd_u32 i = 0; (CD_STATUS & STATUS_BUSY) != 0; ++i)
        if (i == CD_POLLS) return 0;
    CD_STATUS = 0;
    for (cd_u32 i = 0; i < nparams; ++i) CD_REG2 = params[i];
    CD_REG1 = (cd_u8)cmd;
    if (wait_answer(first) != CD_INT_ACK) return 0;
    return !second || wait_answer(second) == CD_INT_COMPLETE;
}

int cd_start(void) {
    CdReply a, b;
    if (!cd_command(CMD_INIT, 0, 0, &a, &b)) return 0;
    if (a.n == 0 || (a.resp[0] & STAT_SHELL_OPEN)) return 0;
    /* GetID completes only with a readable disc in the drive. */
    if (!cd_command(CMD_GETID, 0, 0, &a, &b)) return 0;
    const cd_u8 mode = MODE_DOUBLE_SPEED;
    return cd_command(CMD_SETMODE, &mode, 1, &a, 0);
}

int cd_read(cd_u32 lba, cd_u32 count, void *dst) {
    const cd_u32 t = lba + 150u;
    const cd_u8 loc[3] = {bcd(t / 4500u), bcd((t / 75u) % 60u), bcd(t % 75u)};
    CdReply a, b;
    if (!cd_command(CMD_SETLOC, loc, 3, 0, 0) || !cd_command(CMD_SEEKL, 0, 0, &a, &b) ||
        !cd_command(CMD_READN, 0, 0, 0, 0))
        return 0;
    cd_u32 to = (cd_u32)dst;
    int ok = 1;
    for (cd_u32 k = 0; k < count && ok; ++k) {
        CdReply r;
        ok = wait_answer(&r) == CD_INT_DATA_READY && cd_take_sector((void *)to);
        to += 2048u;
    }
    const int paused = cd_command(CMD_PAUSE, 0, 0, &a, &b);
    return ok && paused;
}
