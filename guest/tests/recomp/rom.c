/* The BIOS-flavour test program: ROM code that copies a kernel into low RAM and a shell to
 * 0x80030000, as a BIOS does, and runs code in all three places. Every result lands in a
 * mailbox word. */
#include "mailbox.h"
#include "ops.h"

#define KERNEL __attribute__((section(".kernel"), noinline))
#define SHELL __attribute__((section(".shell"), noinline))

extern unsigned int __kernel_start[], __kernel_end[], __kernel_load[];
extern unsigned int __shell_start[], __shell_end[], __shell_load[];

static void copy_words(unsigned *dst, const unsigned *src, const unsigned *end) {
    while (dst < end) *dst++ = *src++;
}

/* Kernel: called from ROM through a pointer (a jump cannot leave the ROM's 256 MiB segment). */
KERNEL static unsigned kernel_square(unsigned v) { return v * v; }
KERNEL unsigned kernel_sum_squares(unsigned n) {
    unsigned s = 0;
    for (unsigned i = 1; i <= n; ++i) s += kernel_square(i);
    return s;
}

/* A call through a table of function pointers, as a system-call dispatcher makes it: code
 * that only such a table names must still be found. */
KERNEL static unsigned kernel_cube(unsigned v) { return v * v * v; }
KERNEL static unsigned kernel_twice(unsigned v) { return v + v; }
typedef unsigned (*kernel_fn)(unsigned);
static const kernel_fn kernel_table[2] __attribute__((section(".kernel.table"))) = {kernel_cube, kernel_twice};
KERNEL unsigned kernel_call(unsigned which, unsigned v) { return kernel_table[which & 1u](v); }

/* Shell: runs from RAM at 0x80030000, compiled from its copy in ROM. */
SHELL unsigned shell_mix(unsigned a, unsigned b) {
    unsigned r = 0;
    for (int k = 0; k < 8; ++k) r = (r << 4) ^ (a >> (k * 4)) ^ (b & 0xFu) ^ (unsigned)k;
    return r;
}

__attribute__((noinline)) static int classify(int x) {
    if (x < -100) return 1;
    if (x < 0) return 2;
    if (x == 0) return 3;
    if (x < 100) return 4;
    return 5;
}

__attribute__((noinline)) static unsigned fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* The A0 call vector in its first form (LUI t0 / ADDIU t0 / JR t0 / NOP), leading to the
 * kernel: a game calls 0xA0 and comes back through the dispatcher. */
static void put_call_vector(unsigned at, unsigned (*handler)(unsigned)) {
    const unsigned a = (unsigned)handler;
    volatile unsigned *v = (volatile unsigned *)(0x80000000u | at);
    v[0] = 0x3C080000u | ((a + 0x8000u) >> 16);
    v[1] = 0x25080000u | (a & 0xFFFFu);
    v[2] = 0x01000008u;
    v[3] = 0;
}

void rom_main(void) {
    volatile unsigned *m = GUEST_MAILBOX;
    copy_words(__kernel_start, __kernel_load, __kernel_end);
    copy_words(__shell_start, __shell_load, __shell_end);
    put_call_vector(0xA0u, kernel_sum_squares);
    unsigned (*volatile sum_squares)(unsigned) = kernel_sum_squares;
    unsigned (*volatile mix)(unsigned, unsigned) = shell_mix;
    unsigned (*volatile call)(unsigned, unsigned) = kernel_call;
    m[0] = sum_squares(10);          /* 385 */
    m[1] = mix(0x12345678u, 0x9u);
    unsigned c = 0;
    for (int x = -300; x <= 300; x += 50) c = c * 6u + (unsigned)classify(x);
    m[2] = c;
    m[3] = fib(12);                  /* 144 */
    hilo_t d = op_div((int)m[2] | (int)0x80000000, 0);
    m[4] = d.hi;
    m[5] = d.lo;
    m[6] = op_sllv(0x80000001u, 33u);
    m[7] = call(0, 5) + call(1, 100); /* 125 + 200 */
    m[8] = 0x600DC0DEu;
}
