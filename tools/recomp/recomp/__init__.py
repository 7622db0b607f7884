"""tools/recomp: the MIPS R3000A translator that makes the generated BIOS and game units."""
