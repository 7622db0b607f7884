/* Enables the geometry coprocessor and issues a command whose opcode (0x02) it does not
 * define: the run stops on a fatal guest condition. */
int main(void) {
    unsigned int sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr |= 0x40000000u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop\n\tcop2 0x0000002" : : "r"(sr));
    return 0;
}
