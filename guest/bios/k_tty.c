/* QuillBIOS TTY: every byte goes to the expansion port (where a host reads it) and into the
 * kernel's text buffer; printf's formatter; the one-line report of a function number the
 * kernel does not provide; SystemError and exit. The TTY has no input. */
#include <stdarg.h>

#include "k_kernel.h"

int k_putchar(int c) {
    *(volatile u8 *)QB_TTY_PORT = (u8)c;
    volatile u32 *count = (volatile u32 *)QB_TTY_COUNT_ADDR;
    const u32 n = *count;
    if (n < QB_TTY_CAPACITY) *(volatile u8 *)(QB_TTY_TEXT_ADDR + n) = (u8)c;
    *count = n + 1;
    return (u8)c;
}

void k_tty_write(const char *s, u32 n) {
    while (n--) k_putchar(*s++);
}

/* puts (B0h:3Fh): the text and a new line; "<NULL>" for a null pointer. */
int k_puts(const char *s) {
    if (!s) s = "<NULL>";
    while (*s) k_putchar(*s++);
    k_putchar('\n');
    return 1;
}

/* putchar (B0h:3Dh): the TTY. */
s32 k_putchar_tty(u32 c) {
    k_putchar((int)c);
    return (s32)(c & 0xFFu);
}

/* exit (B0h:38h and A0h:06h): the program is over; the run ends as a program's return ends it. */
void k_exit(u32 code) {
    (void)code;
    k_halt();
}

/* getchar (B0h:3Ch) and gets (B0h:3Eh): there is no input. */
int k_getchar(void) { return -1; }
char *k_gets(char *dst) {
    (void)dst;
    return 0;
}

/* ------------------------------------------------------------------------------------------
 * printf (A0h:3Fh): conversions c s d i D u U o O x X p n %, flags - + space # 0, width and
 * precision (also from *), size h and l (ints are 32 bits either way). */

typedef struct {
    u32 count;
} Out;

static void out(Out *o, int c) {
    k_putchar(c);
    ++o->count;
}

static void pad(Out *o, int c, int n) {
    while (n-- > 0) out(o, c);
}

/* One number: prefix ("-", "+", " ", "0x"...) then the digits, padded to width. */
static void put_number(Out *o, u32 v, u32 base, int upper, const char *prefix, int left, int zero, int width,
                       int prec) {
    char digits[12];
    int n = 0;
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (v) {
        digits[n++] = set[v % base];
        v /= base;
    }
    if (prec < 0) prec = 1;
    else zero = 0;
    const int body = n > prec ? n : prec;
    const int plen = (int)k_strlen(prefix);
    const int fill = width - body - plen;
    if (!left && !zero) pad(o, ' ', fill);
    while (*prefix) out(o, *prefix++);
    if (!left && zero) pad(o, '0', fill);
    pad(o, '0', prec - n);
    while (n) out(o, digits[--n]);
    if (left) pad(o, ' ', fill);
}

int k_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Out o = {0};
    if (!fmt) fmt = "<NULL>";
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            out(&o, *fmt);
            continue;
        }
        const char *start = fmt++;
        int left = 0, plus = 0, space = 0, alt = 0, zero = 0, width = 0, prec = -1;
        for (;; ++fmt) {
            if (*fmt == '-') left = 1;
            else if (*fmt == '+') plus = 1;
            else if (*fmt == ' ') space = 1;
            else if (*fmt == '#') alt = 1;
            else if (*fmt == '0') zero = 1;
            else break;
        }
        if (*fmt == '*') {
            width = va_arg(ap, int);
            if (width < 0) left = 1, width = -width;
            ++fmt;
        } else {
            while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
        }
        if (*fmt == '.') {
            ++fmt;
            prec = 0;
            if (*fmt == '*') {
                prec = va_arg(ap, int);
                ++fmt;
            } else {
                while (*fmt >= '0' && *fmt <= '9') prec = prec * 10 + (*fmt++ - '0');
            }
        }
        while (*fmt == 'h' || *fmt == 'l') ++fmt;
        if (left) zero = 0;
        const char c = *fmt;
        switch (c) {
        case 'd':
        case 'i':
        case 'D': {
            const int v = va_arg(ap, int);
            const char *sign = v < 0 ? "-" : plus ? "+" : space ? " " : "";
            put_number(&o, v < 0 ? 0u - (u32)v : (u32)v, 10, 0, sign, left, zero, width, prec);
            break;
        }
        case 'u':
        case 'U': put_number(&o, va_arg(ap, u32), 10, 0, "", left, zero, width, prec); break;
        case 'o':
        case 'O': {
            const u32 v = va_arg(ap, u32);
            put_number(&o, v, 8, 0, alt && v ? "0" : "", left, zero, width, prec);
            break;
        }
        case 'x':
        case 'X': {
            const u32 v = va_arg(ap, u32);
            put_number(&o, v, 16, c == 'X', alt && v ? (c == 'X' ? "0X" : "0x") : "", left, zero, width, prec);
            break;
        }
        case 'p': put_number(&o, va_arg(ap, u32), 16, 0, "", left, zero, width < 8 ? 8 : width, 8); break;
        case 'c': {
            const int ch = va_arg(ap, int);
            if (!left) pad(&o, ' ', width - 1);
            out(&o, ch);
            if (left) pad(&o, ' ', width - 1);
            break;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s) s = "<NULL>";
            int n = (int)k_strlen(s);
            if (prec >= 0 && prec < n) n = prec;
            if (!left) pad(&o, ' ', width - n);
            for (int i = 0; i < n; ++i) out(&o, s[i]);
            if (left) pad(&o, ' ', width - n);
            break;
        }
        case 'n': {
            int *p = va_arg(ap, int *);
            if (p) *p = (int)o.count;
            break;
        }
        case '%': out(&o, '%'); break;
        case 0: --fmt; /* a lone % at the end: printed as it stands */
        /* fall through */
        default:
            for (; start <= fmt; ++start) out(&o, *start);
            break;
        }
    }
    va_end(ap);
    return (int)o.count;
}

/* ------------------------------------------------------------------------------------------
 * Calls the kernel does not provide: one line per table and function number (numbers past
 * 0xFF share one line per table), then -1 to the caller. */

static u32 s_reported[3][8];
static u32 s_reported_high[3];

u32 k_report_unknown(u32 table, u32 number) {
    const u32 t = table == 0xA0 ? 0 : table == 0xB0 ? 1 : 2;
    if (number < 0x100) {
        u32 *w = &s_reported[t][number >> 5];
        const u32 bit = 1u << (number & 31u);
        if (*w & bit) return KERR;
        *w |= bit;
    } else {
        if (s_reported_high[t]) return KERR;
        s_reported_high[t] = 1;
    }
    k_printf("QuillBIOS: no function %02Xh:%02Xh\n", table, number);
    return KERR;
}

/* SystemError (A0h:A1h and the other error entries): one line, then the kernel stops. */
void k_system_error(u32 type, u32 code) {
    k_printf("QuillBIOS: SystemError %c %X\n", type >= 0x20 && type < 0x7F ? (int)type : '?', code);
    for (;;) {
    }
}
