/* Reads the pad at port 1 over serial port 0 after each of three vertical blanks, polling the
 * interrupt status for the blank (interrupts stay masked).
 * Mailbox: word 0 the last buttons read (active low, 0xFFFF when nothing answered), word 1 the
 * done marker. */
#include "irq_vector.h"
#include "mailbox.h"
#include "sio_poll.h"

static unsigned int read_pad(void) {
    static const sio_u8 poll[5] = {0x01, 0x42, 0, 0, 0};
    sio_u8 in[5] = {0, 0, 0, 0, 0};
    if (sio_exchange(0, poll, in, 5) < 5) return 0xFFFFu;
    return (unsigned int)in[3] | ((unsigned int)in[4] << 8);
}

int main(void) {
    unsigned int pad = 0xFFFFu;
    I_MASK = 0;
    sio_setup();
    for (int i = 0; i < 3; ++i) {
        I_STAT = ~1u;
        while (!(I_STAT & 1u)) {
        }
        pad = read_pad();
    }
    GUEST_MAILBOX[0] = pad;
    GUEST_MAILBOX[1] = 0x600DC0DEu;
    return 0;
}
