/* The second program of the CD test: loaded by Load and started by Exec, it prints what it was
 * given and returns to the program that started it. */
#include "kernel_test.h"

int main(int a0, int a1) {
    bios_printf("child: running with %d %d\n", a0, a1);
    return 0;
}
