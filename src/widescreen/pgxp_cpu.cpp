// Until CPU-instruction shadows are built the hooks record nothing.
#include "widescreen/pgxp_cpu.h"

extern "C" {
void psx_pgxp_alu(CPUState *, u32, u32, u32, u32) {}
void psx_pgxp_load(CPUState *, u32, u32, u32) {}
void psx_pgxp_store(CPUState *, u32, u32, u32) {}
void psx_pgxp_cop2(CPUState *, u32, u32, u32) {}
void psx_pgxp_muldiv(CPUState *, u32, u32, u32, u32, u32) {}
}
