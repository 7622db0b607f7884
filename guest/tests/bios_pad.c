/* A bare program for a BIOS: prints through printf (A0:3Fh) and reads the pad at port 1
 * through the BIOS's pad service, InitPad/StartPad/StopPad (B0:12h-14h) and the older
 * OutdatedPadInitAndStart/OutdatedPadGetButtons (B0:15h/16h), then returns, which ends the run.
 * Its text says what the buffers held after a few vertical blanks. */
#include "bios_calls.h"

typedef unsigned int u32;
typedef unsigned char u8;

static u8 s_buf1[34], s_buf2[34];
static volatile u32 s_buttons;

/* Waits for n vertical blanks (the kernel counts them). */
static void wait_vblanks(u32 n) {
    const u32 start = bios_vblank_count();
    while (bios_vblank_count() - start < n) {
    }
}

int main(void) {
    bios_printf("pad test: start\n");
    s_buf1[0] = s_buf2[0] = 0x55;
    bios_init_pad(s_buf1, sizeof s_buf1, s_buf2, sizeof s_buf2);
    bios_start_pad();
    wait_vblanks(3);
    bios_printf("pad test: port 1 status %02x id %02x buttons %02x%02x\n", s_buf1[0], s_buf1[1], s_buf1[3], s_buf1[2]);
    bios_printf("pad test: port 2 status %02x\n", s_buf2[0]);
    bios_stop_pad();

    bios_outdated_pad_init_and_start(0x20000001u, (u32 *)&s_buttons, 0, 0);
    wait_vblanks(3);
    bios_printf("pad test: pressed %08x, get buttons %08x\n", s_buttons, bios_outdated_pad_get_buttons());
    bios_stop_pad();
    bios_printf("pad test: %s\n", "done");
    return 0;
}
