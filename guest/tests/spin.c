/* Turns interrupts off and spins for ever without a store: frames still come (the devices
 * run), but the guest makes no progress. The freeze watchdog's spin test. */
int main(void) {
    __asm__ volatile("mtc0 $zero, $12\n\tnop\n\tnop");
    for (;;) __asm__ volatile("");
}
