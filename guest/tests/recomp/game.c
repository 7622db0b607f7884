/* The game-flavour test program: linked into the game text window and translated into a game
 * unit. It is built twice, with and without jump tables, so the translator has to recognise
 * them in one build. It calls the ROM's kernel through the A0 call vector, which the test ROM
 * sets up before the program runs. */
#include "mailbox.h"
#include "ops.h"

static volatile int in_i[4] = {-7, 1000, 3, 0x7FFFFFFF};
static volatile unsigned in_u[4] = {0x80000000u, 0xFFFFFFFFu, 33u, 0x12345678u};
static volatile signed char in_b[4] = {-2, 5, -128, 127};
static volatile short in_h[2] = {-30000, 12345};
static unsigned char bytes[12] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};

__attribute__((noinline)) static int dense(int x, int y) {
    switch (x) {
    case 0: return y + 1;
    case 1: return y * 3;
    case 2: return y - 7;
    case 3: return y ^ 0x55;
    case 4: return y << 2;
    case 5: return y >> 1;
    case 6: return 99;
    default: return -1;
    }
}

__attribute__((noinline)) static int offset_cases(unsigned x, int y) {
    switch (x) {
    case 20: return y * 5;
    case 21: return y ^ 9;
    case 22: return y << 3;
    case 24: return y - 100;
    case 25: return y | 0x40;
    case 26: return y >> 2;
    default: return 1;
    }
}

__attribute__((noinline)) static unsigned fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) static unsigned twice(unsigned v) { return v * 2u + 1u; }
static unsigned (*volatile through_pointer)(unsigned);

int main(void) {
    volatile unsigned *m = GUEST_MAILBOX;
    through_pointer = twice;
    int s = 0;
    for (int i = -1; i < 9; ++i) s = s * 31 + dense(i, in_i[1] + i);
    m[0] = (unsigned)s;
    unsigned t = 0;
    for (unsigned x = 18; x < 28; ++x) t = t * 7u + (unsigned)offset_cases(x, in_i[0] * (int)x);
    m[1] = t;
    m[2] = fib(in_i[2] + 7); /* fib(10) */
    hilo_t d = op_div(in_i[0], 0);
    m[3] = d.hi;
    m[4] = d.lo;
    d = op_div((int)in_u[0], -1);
    m[5] = d.hi;
    m[6] = d.lo;
    d = op_divu(7u, (unsigned)(in_i[2] - 3));
    m[7] = d.hi;
    m[8] = d.lo;
    d = op_div(in_i[1], in_i[0]);
    m[9] = d.hi;
    m[10] = d.lo;
    unsigned long long p = (unsigned long long)in_u[1] * in_u[3];
    m[11] = (unsigned)(p >> 32);
    m[12] = (unsigned)p;
    long long q = (long long)in_i[0] * in_i[3];
    m[13] = (unsigned)((unsigned long long)q >> 32);
    m[14] = (unsigned)q;
    m[15] = op_sllv(in_u[3], in_u[2]);  /* shift by 33 = by 1 */
    m[16] = op_srav(in_u[0], in_u[2] + 30u);  /* by 63 = by 31 */
    m[17] = (unsigned)(int)in_b[0] + (unsigned)(int)in_b[2];
    m[18] = (unsigned)(unsigned char)in_b[2];
    m[19] = (unsigned)(int)in_h[0];
    m[20] = (unsigned)(unsigned short)in_h[0];
    const struct unaligned_word *u = (const struct unaligned_word *)(bytes + 2);
    m[21] = u->w; /* bytes 3..6 */
    struct unaligned_word *w = (struct unaligned_word *)(bytes + 5);
    w->w = 0xA1B2C3D4u; /* bytes 6..9 */
    m[22] = *(unsigned *)(bytes + 4);
    m[23] = *(unsigned *)(bytes + 8);
    m[24] = through_pointer(20u);
    m[25] = (unsigned)(in_i[0] < in_i[2]) | (unsigned)(in_u[0] < in_u[3]) << 1 | (unsigned)(in_i[0] >= 0) << 2;
    m[26] = ((unsigned (*)(unsigned))0xA0u)((unsigned)in_i[2] + 1u); /* 1+4+9+16 */
    static int gte_in = -100;
    static unsigned gte_out;
    m[27] = op_gte_square(&gte_in, &gte_out);
    m[28] = gte_out;
    m[29] = 0x600DC0DEu;
    return 0;
}
