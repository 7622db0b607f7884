/* QuillBIOS image: reset code at 0xBFC00000, the boot-time exception vector at 0xBFC00180,
 * the rest of the ROM code, the kernel (k_* objects) linked to run in low RAM from 0x500 and
 * the shell (sh_* objects) linked to run at 0x80030000, both stored in ROM and copied at
 * boot, and the embedded demo EXE on a 2,048-byte boundary. The kernel's zeroed data, then its
 * buffers (not zeroed), follow its code and data up to 0xDF80 (the 128 bytes above are the
 * programs') and are never part of the image; the A0h table sits at its fixed address 0x200. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)
MEMORY {
  rom (rx)    : ORIGIN = 0xBFC00000, LENGTH = 512K
  kram (rwx)  : ORIGIN = 0x00000500, LENGTH = 0xDA80
  shram (rwx) : ORIGIN = 0x80030000, LENGTH = 0x8000
}
k_a_table = 0x200;
SECTIONS {
  .reset 0xBFC00000 : { KEEP(*(.text.reset)) } > rom
  .bev 0xBFC00180 : { KEEP(*(.text.bev)) } > rom
  .text : { *(EXCLUDE_FILE(*/quillbios/k_*.o */quillbios/sh_*.o) .text EXCLUDE_FILE(*/quillbios/k_*.o */quillbios/sh_*.o) .text.*) } > rom
  .rodata : { *(EXCLUDE_FILE(*/quillbios/k_*.o */quillbios/sh_*.o) .rodata EXCLUDE_FILE(*/quillbios/k_*.o */quillbios/sh_*.o) .rodata.*) } > rom
  .kernel : {
    __kernel_start = .;
    KEEP(*(.text.kversion))
    */quillbios/k_*.o(.text .text.*)
    */quillbios/k_*.o(.rodata .rodata.* .data .data.*)
    . = ALIGN(4);
    __kernel_end = .;
  } > kram AT > rom
  __kernel_rom = LOADADDR(.kernel);
  .shell : {
    __shell_start = .;
    KEEP(*(.text.shell_entry))
    */quillbios/sh_*.o(.text .text.* .rodata .rodata.* .data .data.*)
    . = ALIGN(4);
    __shell_end = .;
  } > shram AT > rom
  __shell_rom = LOADADDR(.shell);
  .payload : ALIGN(2048) { KEEP(*(.payload)) } > rom
  .kbss (NOLOAD) : {
    __kbss_start = .;
    */quillbios/k_*.o(.bss .bss.* COMMON)
    . = ALIGN(4);
    __kbss_end = .;
    */quillbios/k_*.o(.kbuf)
  } > kram
  /DISCARD/ : { *(.data .data.* .bss .bss.* COMMON) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.mdebug*) *(.comment) *(.note*) *(.gnu.attributes) *(.eh_frame*) }
}
