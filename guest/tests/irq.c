/* Takes five vertical-blank interrupts through a RAM exception vector of its own, then
 * returns with interrupts off. Mailbox: word 0 the count seen, word 1 a done marker. */
#include "mailbox.h"
#include "ram_vector.h"

#define I_STAT (*(volatile unsigned int *)0x1F801070u)
#define I_MASK (*(volatile unsigned int *)0x1F801074u)

extern void irq_handler(void);
volatile unsigned int vblank_count;

int main(void) {
    install_vector(irq_handler);
    I_MASK = 0;
    I_STAT = 0;
    vblank_count = 0;
    I_MASK = 1u;
    write_sr((read_sr() & ~SR_BEV) | SR_IEC | SR_IM2);
    while (vblank_count < 5u) {
    }
    write_sr(read_sr() & ~SR_IEC);
    I_MASK = 0;
    GUEST_MAILBOX[0] = vblank_count;
    GUEST_MAILBOX[1] = 0x600DC0DEu;
    return 0;
}
