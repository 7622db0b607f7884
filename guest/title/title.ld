/* Link script of Emberwatch's main executable: text and read-only data from 0x80010000, its
 * writable data and BSS on pages of their own, so that stores to data never touch a page of
 * code (the runtime watches code pages for writes). */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS {
  . = 0x80010000;
  .text   : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  . = ALIGN(4096);
  .data   : { *(.data .data.*) *(.sdata .sdata.*) }
  . = ALIGN(4); __bss_start = .;
  .bss (NOLOAD) : { *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON) }
  . = ALIGN(4); __bss_end = .;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.mdebug*) *(.comment) *(.note*) *(.gnu.attributes) *(.eh_frame*) }
}
