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
}  // namespace bios_fixture
