/* QuillBIOS shell (runs at 0x80030000, copied from ROM): prints its line on the TTY and
 * returns to the boot path, which boots the program. The boot path has left the machine as a
 * program expects it by then. It calls the kernel only through the pointer the boot path
 * hands over. */
__attribute__((section(".text.shell_entry"))) int shell_main(int (*puts_fn)(const char *)) {
    puts_fn("QuillBIOS shell: booting the program");
    return 0;
}
