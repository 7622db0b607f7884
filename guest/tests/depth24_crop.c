/* A 24-bit picture whose vertical display range starts six lines above the first visible line
 * (NTSC line 16): the range runs from line 10 to line 250 over VRAM rows 0.. of a 320-wide
 * picture at (0, 0). Bands of grey fill the rows: rows 0-5 0x70 (the lines the range puts
 * above the visible area), rows 6-127 0x20, rows 128-239 0x50. Each band is a fill whose 15-bit
 * value has equal low and high bytes, so every byte of the row, read three at a time, is the
 * band's grey. Booted from a disc; interrupts stay masked.
 * Mailbox (clear of the BIOS kernel's RAM): word 1 the done marker once the picture is up. */
#define GP0 (*(volatile unsigned int *)0x1F801810u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)
#define I_MASK (*(volatile unsigned int *)0x1F801074u)

#define MAILBOX ((volatile unsigned int *)0x80180000u)

/* A fill of rows y..y+h-1, 480 halfwords wide (320 RGB pixels), with the 15-bit value v. */
static void band(unsigned int y, unsigned int h, unsigned int v) {
    const unsigned int r = (v & 31u) << 3, g = ((v >> 5) & 31u) << 3, b = ((v >> 10) & 31u) << 3;
    GP0 = 0x02000000u | r | (g << 8) | (b << 16);
    GP0 = y << 16;
    GP0 = (h << 16) | 480u;
}

int main(void) {
    I_MASK = 0;
    GP1 = 0x00000000u;                           /* reset */
    GP1 = 0x05000000u;                           /* display start (0, 0) */
    GP1 = 0x06000000u | 0x260u | (0xC60u << 12); /* horizontal range: 320 wide */
    GP1 = 0x07000000u | 10u | (250u << 10);      /* vertical range: lines 10..250 */
    GP1 = 0x08000011u;                           /* 320 wide, NTSC, 24-bit */
    band(0, 6, 0x7070u);
    band(6, 122, 0x2020u);
    band(128, 112, 0x5050u);
    GP1 = 0x03000000u; /* display on */
    MAILBOX[1] = 0x600DC0DEu;
    for (;;) {
    }
    return 0;
}
