/* A bare program that draws without clearing anything first: it sets up the display, draws a
 * rectangle with GPU_cwp and a small image with GPU_dw through the kernel's GPU helpers, waits
 * a few frames and ends. Whatever else the screen shows is left from before it ran. */
#include "kernel_test.h"

static const u32 s_rect[3] = {
    0x600000FFu,            /* a flat rectangle, red */
    (40u << 16) | 30u,      /* at (30, 40) */
    (50u << 16) | 100u,     /* 100 x 50 */
};
static const u16 s_image[8] = {0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00, 0x7C00};

int main(void) {
    const u32 vblank = open_vblank_event();
    bios_GPU_cw(0xE1000400u);                          /* drawing to the displayed area allowed */
    bios_GPU_cw(0xE3000000u);                          /* drawing area from (0, 0) */
    bios_GPU_cw(0xE4000000u | (239u << 10) | 319u);    /* to (319, 239) */
    bios_GPU_cw(0xE5000000u);                          /* no offset */
    bios_GPU_cwp(s_rect, 3);
    bios_GPU_dw(200, 150, 4, 2, s_image);              /* a 4 x 2 blue image */
    const int sync = bios_gpu_sync();
    *(volatile u32 *)0xBF801814u = 0x08000001u;        /* 320 x 240, 15-bit */
    *(volatile u32 *)0xBF801814u = 0x05000000u;        /* display from (0, 0) */
    *(volatile u32 *)0xBF801814u = 0x06C60260u;
    *(volatile u32 *)0xBF801814u = 0x07040010u;
    *(volatile u32 *)0xBF801814u = 0x03000000u;        /* display on */
    wait_frames(vblank, 3);
    bios_printf("draw: gpu_sync %d, status %s\n", sync, (bios_GetGPUStatus() & (1u << 26)) ? "ready" : "busy");
    bios_CloseEvent(vblank);
    bios_puts("draw: done");
    return 0;
}
