/* The binary interface of an overlay shard: the ABI value its overlay_abi export returns and
 * the five kinds of export the loader looks for. Plain C99 so that gcc and tcc compile shards
 * against it; the build copies it (with the module header it includes) into
 * overlay_toolchain/include/ beside the executable.
 *
 * A shard function takes the CPU context; it starts at its entry, or resumes at cpu->pc when
 * the dispatcher entered it inside its code, charges its cycles through cpu_charge (slot 3)
 * and on return leaves the address where execution continues in cpu->pc (ra at a `jr ra`). */
#ifndef QM_OVERLAY_ABI_H
#define QM_OVERLAY_ABI_H

#include "bios_module_abi.h"

#ifdef __cplusplus
namespace qm_module_abi {
extern "C" {
#endif

enum { PSX_OVERLAY_SHARD_ABI = 0x0002001E };

uint32_t overlay_abi(void);
uint64_t overlay_pair_id(void);            /* exactly when the manifest has a P line */
void overlay_init(const OverlayCallbacks *callbacks);
void overlay_flush_cycles(void);
/* One per manifest function, named func_%08X after its entry, e.g.
 * void func_80100000(CPUState *cpu); */
typedef void (*OverlayShardFn)(CPUState *cpu);

#ifdef __cplusplus
}
}
#endif
#endif
