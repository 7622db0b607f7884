// Whether the large rings of recent events are recorded. The SIO byte, interrupt and card
// transaction rings, the SPU and CD-ROM event rings, the guest cycle profile, the audio and
// device event rings and the primitive census hold millions of records for the debug server,
// their only reader. A run without the debug server leaves them unwritten, so their pages are
// never touched and a long session holds steady in memory; their counters still count.
#pragma once

extern "C" {

// 0 until the debug server starts; read on every record (a plain load).
extern int g_psx_debug_rings;
void psx_debug_rings_enable(int on);

}  // extern "C"
