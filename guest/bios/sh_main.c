/* QuillBIOS shell (runs at 0x80030000, copied from ROM): a short start-up picture through the
 * GPU (display on, three colour bars on a dark background), a line on the TTY, then back to
 * the boot path, which boots the program. It calls the kernel only through the pointer the
 * boot path hands over. */
typedef unsigned int u32;

#define GP0 (*(volatile u32 *)0xBF801810u)
#define GP1 (*(volatile u32 *)0xBF801814u)

static void fill(u32 rgb, u32 x, u32 y, u32 w, u32 h) {
    GP0 = 0x02000000u | rgb;
    GP0 = (y << 16) | x;
    GP0 = (h << 16) | w;
}

__attribute__((section(".text.shell_entry"))) int shell_main(void (*puts_fn)(const char *)) {
    GP1 = 0x00000000u;           /* reset */
    GP1 = 0x08000001u;           /* 320x240, 15-bit */
    GP1 = 0x06C60260u;           /* horizontal display range */
    GP1 = 0x07046C10u;           /* vertical display range */
    GP1 = 0x05000000u;           /* display area at (0, 0) */
    GP0 = 0xE3000000u;           /* drawing area from (0, 0) */
    GP0 = 0xE4000000u | (239u << 10) | 319u;
    fill(0x201008u, 0, 0, 320, 240);
    fill(0x0000C0u, 40, 100, 80, 40);
    fill(0x00C000u, 120, 100, 80, 40);
    fill(0xC00000u, 200, 100, 80, 40);
    GP1 = 0x03000000u;           /* display on */
    puts_fn("QuillBIOS shell: booting the program");
    return 0;
}
