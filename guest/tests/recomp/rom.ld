/* Link script of the translator's ROM test image: ROM at 0xBFC00000, a kernel copied to RAM
 * 0x500 and a shell copied to 0x80030000, both stored in ROM. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)
MEMORY {
  rom (rx) : ORIGIN = 0xBFC00000, LENGTH = 512K
  kram (rwx) : ORIGIN = 0x00000500, LENGTH = 0xFB00
  shram (rwx) : ORIGIN = 0x80030000, LENGTH = 64K
}
SECTIONS {
  .reset : { KEEP(*(.text.reset)) } > rom
  .text : { *(.text .text.*) } > rom
  .rodata : { *(.rodata .rodata.*) } > rom
  .kernel : { __kernel_start = .; *(.kernel .kernel.*) . = ALIGN(4); __kernel_end = .; } > kram AT > rom
  __kernel_load = LOADADDR(.kernel);
  .shell : { __shell_start = .; *(.shell .shell.*) . = ALIGN(4); __shell_end = .; } > shram AT > rom
  __shell_load = LOADADDR(.shell);
  /DISCARD/ : { *(.data .data.* .bss .bss.* COMMON) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.mdebug*) *(.comment) *(.note*) *(.gnu.attributes) *(.eh_frame*) }
}
