/* QuillBIOS boot path (ROM). Runs with BEV set and interrupts off: copies the kernel into low
 * RAM, writes the RAM exception vector and the A0/B0/C0 call vectors before anything can make
 * a system call, lets the kernel set up its tables, leaves the machine as a program expects it
 * after the console's boot (the GPU reset with its display off, all of VRAM black, no DMA
 * interrupts), clears BEV, copies and runs the shell, then boots the disc in the drive
 * (rom_disc.c) or, without one, copies the embedded PS-X EXE. A program that a host loads when
 * the shell returns, or whose shell is skipped, finds the same machine. ROM code has no
 * writable data of its own, and it reaches the kernel and the shell only through pointers (a
 * jump cannot leave the ROM's segment). */
#include "quillbios_layout.h"
#include "rom_boot.h"

extern u32 __kernel_start[], __kernel_end[], __kernel_rom[], __kernel_boot_end[];
extern u32 __shell_start[], __shell_end[], __shell_rom[];
extern const unsigned char qb_demo_exe[];

/* Kernel entry points (kernel RAM addresses). */
extern void k_exc_entry(void);
extern void k_a0_entry(void);
extern void k_b0_entry(void);
extern void k_c0_entry(void);
extern void k_init(void);
extern void k_copy_words(u32 *dst, const u32 *src, u32 *dst_end);
extern int k_puts(const char *s);
/* The shell, at 0x80030000. */
extern int shell_main(int (*puts_fn)(const char *));

#define RAM_WORD(a) (*(volatile u32 *)(0x80000000u | (a)))
#define GP0 (*(volatile u32 *)0xBF801810u)
#define GP1 (*(volatile u32 *)0xBF801814u)
#define DICR (*(volatile u32 *)0xBF8010F4u)
#define EXE_FLOOR 0x80098000u
#define RAM_END 0x80200000u

static void copy_words(u32 *dst, const u32 *src, const u32 *end) {
    while (dst < end) *dst++ = *src++;
}

static u32 lui_t0(u32 a) { return 0x3C080000u | (((a + 0x8000u) >> 16) & 0xFFFFu); }
static u32 addiu_t0(u32 a) { return 0x25080000u | (a & 0xFFFFu); }

/* Form 1: LUI t0 / ADDIU t0,t0 / JR t0 / NOP. */
static void vector_form1(u32 at, u32 handler) {
    RAM_WORD(at) = lui_t0(handler);
    RAM_WORD(at + 4) = addiu_t0(handler);
    RAM_WORD(at + 8) = 0x01000008u;
    RAM_WORD(at + 12) = 0;
}

/* Form 2: ADDIU t0,zero,imm / JR t0 / NOP / NOP, for a handler below 0x8000. */
static void vector_form2(u32 at, u32 handler) {
    RAM_WORD(at) = 0x24080000u | (handler & 0xFFFFu);
    RAM_WORD(at + 4) = 0x01000008u;
    RAM_WORD(at + 8) = 0;
    RAM_WORD(at + 12) = 0;
}

/* A black rectangle; a fill spans at most 1,024 x 511 pixels, so VRAM takes four. */
static void clear_vram(u32 x, u32 y, u32 w, u32 h) {
    GP0 = 0x02000000u;
    GP0 = (y << 16) | x;
    GP0 = (h << 16) | w;
}

static void machine_reset(void) {
    GP1 = 0x00000000u; /* reset: display off, no DMA, the reset display mode */
    for (u32 y = 0; y < 512; y += 256)
        for (u32 x = 0; x < 1024; x += 512) clear_vram(x, y, 512, 256);
    DICR = 0;
}

static u32 sr_get(void) {
    u32 v;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(v));
    return v;
}

static void sr_set(u32 v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }

static u32 exe_word(u32 off) {
    const unsigned char *p = qb_demo_exe + off;
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

static int exe_usable(void) {
    static const char magic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
    for (int i = 0; i < 8; ++i)
        if (qb_demo_exe[i] != (unsigned char)magic[i]) return 0;
    const u32 load = exe_word(0x18) | 0x80000000u, size = exe_word(0x1C);
    const u32 pc = exe_word(0x10) | 0x80000000u;
    /* CPU stores make RAM runnable only from the overlay floor up. */
    return load >= EXE_FLOOR && size <= RAM_END - load && pc >= load && pc < load + size;
}

/* Copies the embedded EXE: its entry (regs as for the disc's), or 0 when it cannot run. */
static u32 embedded_exe(u32 *regs) {
    if (!exe_usable()) return 0;
    const u32 load = exe_word(0x18) | 0x80000000u, size = exe_word(0x1C);
    volatile unsigned char *dst = (volatile unsigned char *)load;
    for (u32 i = 0; i < size; ++i) dst[i] = qb_demo_exe[0x800 + i];
    const u32 bss = exe_word(0x28), bss_size = exe_word(0x2C);
    if (bss != 0 && (bss | 0x80000000u) >= EXE_FLOOR && bss_size <= RAM_END - (bss | 0x80000000u)) {
        volatile unsigned char *b = (volatile unsigned char *)(bss | 0x80000000u);
        for (u32 i = 0; i < bss_size; ++i) b[i] = 0;
    }
    const u32 base = exe_word(0x30);
    regs[0] = base ? base + exe_word(0x34) : 0x801FFF00u;
    regs[1] = 0;
    return exe_word(0x10);
}

/* Returns the entry of the program to run with regs[0] = sp and regs[1] = gp, or 0 when there
 * is none. */
u32 rom_boot(u32 *regs) {
    /* The kernel's first words (its copy routine among them) from here, the rest by that
     * routine, which runs from cached RAM. */
    const u32 first = (u32)(__kernel_boot_end - __kernel_start);
    copy_words(__kernel_start, __kernel_rom, __kernel_boot_end);
    void (*volatile copy)(u32 *, const u32 *, u32 *) = k_copy_words;
    copy(__kernel_boot_end, __kernel_rom + first, __kernel_end);

    /* The RAM exception vector: exactly LUI k0 / ADDIU k0,k0 / JR k0 / NOP. */
    const u32 h = (u32)k_exc_entry;
    RAM_WORD(0x80) = 0x3C1A0000u | (((h + 0x8000u) >> 16) & 0xFFFFu);
    RAM_WORD(0x84) = 0x275A0000u | (h & 0xFFFFu);
    RAM_WORD(0x88) = 0x03400008u;
    RAM_WORD(0x8C) = 0;
    vector_form1(0xA0, (u32)k_a0_entry);
    vector_form2(0xB0, (u32)k_b0_entry);
    vector_form1(0xC0, (u32)k_c0_entry);

    void (*volatile init)(void) = k_init;
    init();
    machine_reset();
    sr_set(sr_get() & ~0x00400000u);

    copy_words(__shell_start, __shell_rom, __shell_end);
    int (*volatile shell)(int (*)(const char *)) = shell_main;
    shell(k_puts);

    u32 sector[512];
    u32 entry = rom_disc_boot(regs, (u8 *)sector);
    if (entry == 0) entry = embedded_exe(regs);
    /* Interrupts on (IEc and IM2) for the program. */
    if (entry != 0) sr_set(sr_get() | 0x401u);
    return entry;
}
