// A small hand-written BIOS unit that follows the generated-code contract instruction by
// instruction, with the layout of the built-in unit: functions in ROM, in the kernel's copy
// (compiled from ROM 0x1FC1E4D4, running at RAM 0x500) and in the shell's window (RAM 0x30000,
// compiled from ROM 0x1FC0A500), their continuation stubs, a sorted table and a backend.
//
// Guest code the unit was "compiled" from (run-time addresses):
//   reset  BFC00000  lui v0,0x1234 / jr ra / ori v0,v0,0x5678
//   A      BFC00100  addiu sp,sp,-8 / sw ra,0(sp) / jal B / addiu a0,zero,5
//          BFC00110  lw ra,0(sp) / addiu sp,sp,8 / jr ra / addu v0,v0,a0
//   B      BFC00200  jr ra / addiu v0,a0,1
//   T      BFC00300  syscall / add v0,a0,a1 / jr ra / nop
//   K      00000540  addu t1,ra,zero / jal B / addiu a0,zero,0x40        (ROM BFC1E514..)
//          0000054C  jr t1 / addu v1,v0,zero                              (ROM BFC1E520..)
//   S      80030064  addiu v0,zero,0x64 / jr ra / nop                     (ROM BFC0A564..)
//   Y      BFC00180  ori s4,zero,0x180 / jr zero / nop                    (the ROM exception vector)
//   H      BFC00400  an interrupt handler driven by words in low RAM (see kHandler*)
//   U      BFC00500  addiu v1,zero,0x55 / jr ra / nop                     (a thread body)
//   E      BFC00600  ori s1,zero,0xEE / jr zero / nop                     (ends a run)
#pragma once
#include "core/generated_abi.h"

extern "C" {
void FixtureBIOS_func_1FC00000(CPUState *cpu);
void FixtureBIOS_func_1FC00100(CPUState *cpu);
void FixtureBIOS_func_1FC00100_cont_BFC00110(CPUState *cpu);
void FixtureBIOS_func_1FC00200(CPUState *cpu);
void FixtureBIOS_func_1FC00300(CPUState *cpu);
void FixtureBIOS_func_00000540(CPUState *cpu);
void FixtureBIOS_func_00000540_cont_BFC1E520(CPUState *cpu);
void FixtureBIOS_func_1FC0A564(CPUState *cpu);
void FixtureBIOS_func_1FC00180(CPUState *cpu);
void FixtureBIOS_func_1FC00400(CPUState *cpu);
void FixtureBIOS_func_1FC00500(CPUState *cpu);
void FixtureBIOS_func_1FC00600(CPUState *cpu);

void FixtureBIOS_psx_dispatch(CPUState *cpu, u32 target);
void FixtureBIOS_psx_dispatch_call(CPUState *cpu, u32 target, u32 return_pc);

extern const PSXDispatchEntry FixtureBIOS_dispatch_table[];
extern const u32 FixtureBIOS_dispatch_table_rows;
extern const PSXDispatchLayout FixtureBIOS_layout;
extern const PSXBiosImage FixtureBIOS_psx_bios_image;
extern const PSXBiosKernelBody FixtureBIOS_kernel_bodies[];
extern const PSXBiosKernelPatchRange FixtureBIOS_kernel_patch_ranges[];
extern const PSXBiosBackend FixtureBIOS_psx_bios_backend;  // image id "FIXTURE", bundled

// The unit's mode mark (a generated unit sets it from its static constructor).
void FixtureBIOS_cps_mark(void);
}

namespace bios_fixture {
// Guest addresses of the fixture's code.
constexpr u32 kReset = 0xBFC00000u;
constexpr u32 kA = 0xBFC00100u;
constexpr u32 kAResume = 0xBFC00110u;  // return address of A's call of B
constexpr u32 kB = 0xBFC00200u;
constexpr u32 kT = 0xBFC00300u;
constexpr u32 kK = 0x00000540u;
constexpr u32 kKResume = 0x0000054Cu;  // return address of K's call of B
constexpr u32 kS = 0x80030064u;
constexpr u32 kRomVector = 0xBFC00180u;  // Y
constexpr u32 kHandler = 0xBFC00400u;    // H
constexpr u32 kThreadEnd = 0xBFC00500u;  // U
constexpr u32 kRunEnd = 0xBFC00600u;     // E
// H's words: it stores the SR and k0 it was entered with, writes I_STAT with the ack word
// (I_STAT &= word), makes the TCB word current when non-zero, and when the re-enable word is
// non-zero sets SR bits 0 and 10 and reaches a check point before its RFE.
constexpr u32 kHandlerSeenSr = 0x800000E0u;
constexpr u32 kHandlerSeenK0 = 0x800000E4u;
constexpr u32 kHandlerAck = 0x800000F0u;
constexpr u32 kHandlerNewTcb = 0x800000F4u;
constexpr u32 kHandlerReenable = 0x800000F8u;
constexpr u32 kHandlerNestedResume = 0xBFC00448u;  // the check point with interrupts on
}  // namespace bios_fixture
