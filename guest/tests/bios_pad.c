/* A bare program for a BIOS: prints through printf (A0h:3Fh) and reads the pads through the
 * BIOS's pad service, InitPAD/StartPAD/StopPAD (B0h:12h-14h) and the older PAD_init/PAD_dr
 * (B0h:15h/16h), waiting for vertical blanks through the root-counter event of the vertical
 * blank, then returns, which ends the run. Its text says what the buffers held after a few
 * vertical blanks. */
#include "kernel_calls.h"

typedef unsigned int u32;
typedef unsigned char u8;

static u8 s_buf1[34], s_buf2[34];
static volatile u32 s_buttons;
static u32 s_vblank;

static void wait_vblanks(u32 n) {
    while (n--) bios_WaitEvent(s_vblank);
}

int main(void) {
    bios_printf("pad test: start\n");
    s_vblank = bios_OpenEvent(0xF2000003u, 0x0002, 0x2000, 0);
    bios_EnableEvent(s_vblank);
    s_buf1[0] = s_buf2[0] = 0x55;
    bios_InitPAD(s_buf1, sizeof s_buf1, s_buf2, sizeof s_buf2);
    bios_StartPAD();
    wait_vblanks(3);
    bios_printf("pad test: port 1 status %02x id %02x buttons %02x%02x\n", s_buf1[0], s_buf1[1], s_buf1[3], s_buf1[2]);
    bios_printf("pad test: port 2 status %02x\n", s_buf2[0]);
    bios_StopPAD();

    bios_PAD_init(0x20000001u, (u32 *)&s_buttons);
    wait_vblanks(3);
    bios_printf("pad test: PAD_dr %08x, stored %08x\n", bios_PAD_dr(), s_buttons);
    bios_StopPAD();
    bios_CloseEvent(s_vblank);
    bios_printf("pad test: %s\n", "done");
    return 0;
}
