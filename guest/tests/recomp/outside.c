/* A program laid out as programs built elsewhere are: loaded at 0x80010000 and entered at the
 * start of its text, its main outside the game text window, the functions it calls inside it.
 * The translator finds them from the entry alone. Inside the window it calls in every way code
 * gets there (a call, a call through a pointer, a jump), runs a multiply or divide right after
 * reading HI/LO, and calls a function the translator refuses (the interpreter runs it). Every
 * result lands in the mailbox (words 16-22: the addresses of the window's functions) and, in
 * hex, on the development serial port. */
#include "mailbox.h"

#define TTY_TX (*(volatile unsigned char *)0x1F802023u)

#define WINDOW __attribute__((section(".window_text"), noinline))

/* In outside.S: hilo_hazards and window_tail in the window, jump_in outside it, and the
 * refused load_use in the window. */
void hilo_hazards(const int *in, unsigned *out);
unsigned jump_in(unsigned v);
void window_tail(void);
unsigned load_use(const volatile unsigned *p, unsigned add);

static volatile int in_i[4] = {-123457, 40000, 77, 9};
static volatile unsigned in_u[2] = {0xDEADBEEFu, 12345u};

WINDOW static unsigned mix(unsigned a, unsigned b) {
    unsigned r = 0;
    for (unsigned k = 0; k < 8; ++k) r = (r << 3) ^ (a >> k) ^ (b + k);
    return r;
}

WINDOW static unsigned fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

WINDOW static unsigned thrice(unsigned v) { return v * 3u + 2u; }
static unsigned (*volatile through_pointer)(unsigned);

/* Native code calling the refused function and going on after it. */
WINDOW static unsigned around_refused(unsigned v) { return load_use(&in_u[1], v) ^ mix(v, 5u); }

int main(void) {
    volatile unsigned *m = GUEST_MAILBOX;
    through_pointer = thrice;
    m[0] = mix(in_u[0], (unsigned)in_i[2]);
    m[1] = fib((unsigned)in_i[3] + 3u); /* fib(12) */
    m[2] = through_pointer((unsigned)in_i[2]);
    m[3] = jump_in((unsigned)in_i[3]);
    int hazard_in[4] = {in_i[0], in_i[1], in_i[2], in_i[3]};
    unsigned hazard_out[6];
    hilo_hazards(hazard_in, hazard_out);
    for (int k = 0; k < 6; ++k) m[4 + k] = hazard_out[k];
    m[10] = load_use(&in_u[0], 1u);
    m[11] = around_refused(100u);
    m[16] = (unsigned)mix;
    m[17] = (unsigned)fib;
    m[18] = (unsigned)thrice;
    m[19] = (unsigned)window_tail;
    m[20] = (unsigned)hilo_hazards;
    m[21] = (unsigned)around_refused;
    m[22] = (unsigned)load_use;
    for (int k = 0; k < 12; ++k) {
        for (int shift = 28; shift >= 0; shift -= 4) TTY_TX = "0123456789abcdef"[(m[k] >> shift) & 15u];
        TTY_TX = k == 11 ? '\n' : ' ';
    }
    m[29] = 0x600DC0DEu;
    return 0;
}
