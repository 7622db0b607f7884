/* Results a guest test program leaves for the host test, at a fixed RAM address shared by
 * both sides. */
#ifndef GUEST_MAILBOX_H
#define GUEST_MAILBOX_H

#define GUEST_MAILBOX_ADDR 0x80001000u
#define GUEST_MAILBOX_WORDS 64u

#ifndef __cplusplus
#define GUEST_MAILBOX ((volatile unsigned int *)GUEST_MAILBOX_ADDR)
#endif

#endif
