/* Code the crash test loads after the crash handlers are installed, as the overlay shards and
 * the window's libraries are: a crash inside it must be placed in it. */
__attribute__((noinline)) void qm_late_module_write(volatile int *where) { *where = 1; }
