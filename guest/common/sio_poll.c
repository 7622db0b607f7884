/* Serial port 0 exchange (see sio_poll.h). Registers: 0x1F801040 data, 0x1F801044 status,
 * 0x1F801048 mode, 0x1F80104A control, 0x1F80104E baud rate. */
#include "sio_poll.h"

#define JOY_DATA (*(volatile sio_u8 *)0xBF801040u)
#define JOY_STAT (*(volatile sio_u32 *)0xBF801044u)
#define JOY_MODE (*(volatile unsigned short *)0xBF801048u)
#define JOY_CTRL (*(volatile unsigned short *)0xBF80104Au)
#define JOY_BAUD (*(volatile unsigned short *)0xBF80104Eu)
#define I_STAT (*(volatile sio_u32 *)0xBF801070u)

enum {
    STAT_TX_READY = 0x0001, STAT_RX_READY = 0x0002, STAT_IRQ = 0x0200,
    CTRL_TX_ENABLE = 0x0001, CTRL_SELECT = 0x0002, CTRL_ACK = 0x0010, CTRL_RESET = 0x0040,
    CTRL_ACK_IRQ = 0x1000, CTRL_PORT2 = 0x2000,
    IRQ_SIO = 0x80,
};

/* A byte takes about 1,100 cycles on the wire and its acknowledge follows some 170 cycles
 * later; the bounds leave a wide margin either way. */
#define RX_POLLS 20000u
#define ACK_POLLS 1000u

void sio_setup(void) {
    JOY_CTRL = CTRL_RESET;
    JOY_MODE = 0x000D; /* factor 1, 8 data bits */
    JOY_BAUD = 0x0088; /* 250 kHz */
    JOY_CTRL = 0;
}

sio_u32 sio_exchange(sio_u32 port, const sio_u8 *out, sio_u8 *in, sio_u32 n) {
    const unsigned short select = CTRL_TX_ENABLE | CTRL_SELECT | CTRL_ACK_IRQ | (port ? CTRL_PORT2 : 0);
    JOY_CTRL = select | CTRL_ACK;
    I_STAT = ~(sio_u32)IRQ_SIO;
    sio_u32 k = 0;
    while (k < n) {
        for (sio_u32 i = 0; !(JOY_STAT & STAT_TX_READY) && i < RX_POLLS; ++i) {
        }
        JOY_DATA = out[k];
        sio_u32 i = 0;
        while (!(JOY_STAT & STAT_RX_READY) && ++i < RX_POLLS) {
        }
        in[k] = JOY_DATA;
        ++k;
        if (i >= RX_POLLS) break;
        for (i = 0; !(JOY_STAT & STAT_IRQ) && i < ACK_POLLS; ++i) {
        }
        if (i >= ACK_POLLS) break; /* not acknowledged: the device has nothing more */
        JOY_CTRL = select | CTRL_ACK;
        I_STAT = ~(sio_u32)IRQ_SIO;
    }
    JOY_CTRL = 0;
    return k;
}
