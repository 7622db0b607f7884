/* Link script of the program entered outside the game text window: its start-up code and main
 * from 0x80010000, as a program's text usually starts, and the code of .window_text from the
 * window's start, 0x80012000; the zeros between are part of the image. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS {
  . = 0x80010000;
  .text   : { KEEP(*(.text.start)) *(.text .text.*) }
  ASSERT(. <= 0x80012000, "the code outside the window runs into it")
  .window 0x80012000 : { *(.window_text) }
  .rodata : { *(.rodata .rodata.*) }
  .data   : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(4); __bss_start = .;
  .bss (NOLOAD) : { *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) }
  . = ALIGN(4); __bss_end = .;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.mdebug*) *(.comment) *(.note*) *(.gnu.attributes) *(.eh_frame*) }
}
