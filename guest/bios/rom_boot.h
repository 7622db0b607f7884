/* QuillBIOS boot path (ROM): what its files share. */
#ifndef QUILLBIOS_ROM_BOOT_H
#define QUILLBIOS_ROM_BOOT_H

typedef unsigned int u32;
typedef unsigned char u8;

/* Boots the PS-X EXE that a data disc's SYSTEM.CNF names: its entry, with regs[0] = sp and
 * regs[1] = gp to start it with; 0 without a disc, or after one TTY line saying why the disc
 * cannot be booted. buf is a 2,048-byte, word-aligned sector buffer. */
u32 rom_disc_boot(u32 *regs, u8 *buf);

#endif
