/* Calls that the mod runtime's hook tests take over: a function an entry hook finishes, one a
 * filter skips, one called through KSEG1, and the guest functions at 0x8F000100 / 0x0F000100
 * that only exist as native code. Results go to the mailbox; word 15 marks the end. */
#include "mailbox.h"

#define NOINLINE __attribute__((noinline))

typedef int (*binary_fn)(int, int);

NOINLINE int finished_fn(int a) {
    GUEST_MAILBOX[8] = 1; /* stays 0 when a hook finished the function */
    return a + 1;
}

NOINLINE int filtered_fn(int a) {
    GUEST_MAILBOX[9] = 1;
    return a + 2;
}

NOINLINE int kseg1_fn(int a) { return a + 3; }

NOINLINE int watched_fn(int a) { return a * 2; }

int main(void) {
    GUEST_MAILBOX[0] = finished_fn(5);
    GUEST_MAILBOX[1] = filtered_fn(5);
    GUEST_MAILBOX[2] = ((int (*)(int))((unsigned)&kseg1_fn | 0x20000000u))(5);
    GUEST_MAILBOX[3] = ((binary_fn)0x8F000100u)(2, 3);
    GUEST_MAILBOX[4] = ((binary_fn)0x0F000100u)(4, 5);
    GUEST_MAILBOX[5] = watched_fn(21);
    GUEST_MAILBOX[15] = 0x600DC0DEu;
    return 0;
}
