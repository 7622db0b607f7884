/* Passes Shift-JIS strings to a print routine that echoes the bytes it receives to the TTY
 * (expansion region 2's transmit register), one line each, then leaves a done marker. The
 * program is linked below 0x80010000, where every call goes through the dispatcher, so the
 * text translation sees the routine's argument. */
#include "mailbox.h"

#define TTY_TX (*(volatile unsigned char *)0x1F802023u)

__attribute__((noinline)) void print(const char *s) {
    while (*s) TTY_TX = (unsigned char)*s++;
    TTY_TX = '\n';
}

int main(void) {
    print("\x83\x58\x83\x65\x81\x5B\x83\x57"); /* "stage" in katakana */
    print("\x82\xA0\x82\xA2\x82\xA4");         /* a-i-u in hiragana */
    GUEST_MAILBOX[1] = 0x600DC0DEu;
    return 0;
}
