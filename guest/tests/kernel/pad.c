/* Pads read the way SDK programs read them: buffers handed to InitPAD, the service started
 * with StartPAD, and the buffers looked at once a frame of a vertical-blank main loop; every
 * change is printed. The host's pad script holds Cross and Up from the start and lets go later;
 * nothing is plugged into port 2. Then StopPAD leaves the buffers alone, and PAD_init/PAD_dr
 * give the older button word. */
#include "kernel_test.h"

static u8 s_buf1[34], s_buf2[34];

int main(void) {
    const u32 vblank = open_vblank_event();
    bios_InitPAD(s_buf1, sizeof s_buf1, s_buf2, sizeof s_buf2);
    bios_printf("pad: before the first poll: status %02x %02x\n", s_buf1[0], s_buf2[0]);
    bios_StartPAD();
    u32 last = 0xFFFFFFFFu, changes = 0;
    for (u32 frame = 0; frame < 240 && changes < 3; ++frame) {
        bios_WaitEvent(vblank);
        const u32 now = (u32)s_buf1[0] << 24 | (u32)s_buf1[1] << 16 | (u32)s_buf1[3] << 8 | s_buf1[2];
        if (now == last) continue;
        last = now;
        ++changes;
        bios_printf("pad: port 1 status %02x id %02x buttons %02x%02x, port 2 status %02x\n", s_buf1[0], s_buf1[1],
                    s_buf1[3], s_buf1[2], s_buf2[0]);
    }
    bios_StopPAD();
    s_buf1[0] = 0x55;
    wait_frames(vblank, 3);
    bios_printf("pad: after StopPAD the buffer stays %02x\n", s_buf1[0]);

    u32 stored = 0;
    bios_printf("pad: PAD_init %d\n", bios_PAD_init(0x20000000u, &stored));
    wait_frames(vblank, 2);
    bios_printf("pad: PAD_dr %08x, stored %08x\n", bios_PAD_dr(), stored);
    bios_StopPAD();
    bios_CloseEvent(vblank);
    bios_puts("pad: done");
    return 0;
}
