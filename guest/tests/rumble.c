/* Rumble from a program booted by the BIOS: the pad at port 1 enters configuration mode, maps
 * its motors (the third poll byte drives the small motor, the fourth the large one), leaves
 * it, and is then polled after every vertical blank with the small motor on and the large one
 * at 0xC0 (interrupts stay masked; the blank is seen in the interrupt status).
 * Mailbox (clear of the BIOS kernel's RAM): word 0 the polls made, word 1 the done marker
 * once the motors were mapped. */
#include "irq_vector.h"
#include "sio_poll.h"

#define MAILBOX ((volatile unsigned int *)0x80180000u)

static void send(const sio_u8 *out, sio_u32 n) {
    sio_u8 in[9];
    sio_exchange(0, out, in, n);
}

int main(void) {
    static const sio_u8 enter[5] = {0x01, 0x43, 0x00, 0x01, 0x00};
    static const sio_u8 map[9] = {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    static const sio_u8 leave[9] = {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    static const sio_u8 poll[9] = {0x01, 0x42, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x00, 0x00};
    I_MASK = 0;
    sio_setup();
    send(enter, 5);
    send(map, 9);
    send(leave, 9);
    MAILBOX[0] = 0;
    MAILBOX[1] = 0x600DC0DEu;
    for (;;) {
        I_STAT = ~1u;
        while (!(I_STAT & 1u)) {
        }
        send(poll, 9);
        MAILBOX[0] = MAILBOX[0] + 1;
    }
    return 0;
}
