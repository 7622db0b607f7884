/* Runs for 60 vertical blanks with the SPU on, clearing an ordering table by DMA channel 6
 * and reading the SPU status after every blank it counts, then returns with interrupts off. Mailbox: word 0 the count
 * seen, word 1 a done marker. Shares the vertical-blank handler of the interrupt program. */
#include "irq_vector.h"
#include "mailbox.h"

#define DPCR (*(volatile unsigned int *)0x1F8010F0u)
#define D6_MADR (*(volatile unsigned int *)0x1F8010E0u)
#define D6_BCR (*(volatile unsigned int *)0x1F8010E4u)
#define D6_CHCR (*(volatile unsigned int *)0x1F8010E8u)
#define SPUCNT (*(volatile unsigned short *)0x1F801DAAu)
#define SPU_MAIN_L (*(volatile unsigned short *)0x1F801D80u)
#define SPU_MAIN_R (*(volatile unsigned short *)0x1F801D82u)
#define SPUSTAT (*(volatile unsigned short *)0x1F801DAEu)
#define OT_WORDS 64u

extern void irq_handler(void);
volatile unsigned int vblank_count;
static unsigned int ot[OT_WORDS];

static void clear_ot(void) {
    D6_MADR = (unsigned int)&ot[OT_WORDS - 1] & 0x1FFFFFu;
    D6_BCR = OT_WORDS;
    D6_CHCR = 0x11000002u;
    while (D6_CHCR & 0x01000000u) {
    }
}

int main(void) {
    install_vector(irq_handler);
    SPU_MAIN_L = 0x3FFF;
    SPU_MAIN_R = 0x3FFF;
    SPUCNT = 0xC000;
    DPCR |= 0x08000000u;
    I_MASK = 0;
    I_STAT = 0;
    vblank_count = 0;
    I_MASK = 1u;
    write_sr((read_sr() & ~SR_BEV) | SR_IEC | SR_IM2);
    unsigned int seen = 0;
    while (vblank_count < 60u) {
        if (vblank_count != seen) {
            seen = vblank_count;
            clear_ot();
            (void)SPUSTAT; /* the SPU renders what it owes when it is accessed */
        }
    }
    write_sr(read_sr() & ~SR_IEC);
    I_MASK = 0;
    GUEST_MAILBOX[0] = vblank_count;
    GUEST_MAILBOX[1] = 0x600DC0DEu;
    return 0;
}
