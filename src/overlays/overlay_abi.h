/* The binary interface of an overlay shard: the ABI value its overlay_abi export returns and
 * the kinds of export the loader looks for (overlay_init_fast is optional: a shard without it
 * reaches everything through the callback table). Plain C99 so that gcc and tcc compile shards
 * against it; the build copies it (with the module header it includes) into
 * overlay_toolchain/include/ beside the executable.
 *
 * A shard function takes the CPU context; it starts at its entry, or resumes at cpu->pc when
 * the dispatcher entered it inside its code, charges its cycles through cpu_charge (slot 3)
 * and on return leaves the address where execution continues in cpu->pc (ra at a `jr ra`). */
#ifndef QM_OVERLAY_ABI_H
#define QM_OVERLAY_ABI_H

/* Beside bios_module_abi.h in the toolchain's include folder; by its source path in the tree. */
#if defined(__has_include)
#if __has_include("bios_module_abi.h")
#include "bios_module_abi.h"
#else
#include "core/bios/bios_module_abi.h"
#endif
#else
#include "bios_module_abi.h"
#endif

#ifdef __cplusplus
namespace qm_module_abi {
extern "C" {
#endif

enum { PSX_OVERLAY_SHARD_ABI = 0x0002001F };

/* The runtime state a shard reads directly, so that its common accesses cost what translated
 * code inside the program pays: RAM loads and stores that nothing observes, instruction-cache
 * hits, the precision-geometry switch, and the guest clock that says when its pending cycles
 * must reach the devices first. Handed to overlay_init_fast, when the shard exports it, right
 * after overlay_init; every pointer stays valid for the whole run. Anything these do not cover
 * goes through the callback table. */
typedef struct OverlayFastPaths {
    uint8_t *ram;                        /* main RAM (the 8 MiB window) */
    const uint32_t *ram_mask;            /* RAM size - 1 */
    const uint32_t *icache_tags;         /* the instruction cache's 256 line tags */
    const int32_t *pgxp_active;          /* precision hooks wanted */
    const uint64_t *cycle_count;         /* committed guest cycles */
    const uint32_t *cycle_batch;         /* charged, not yet committed */
    const uint64_t *next_service;        /* when the devices are due next (0: at once) */
    const uint32_t *cycle_scale;         /* 0x10000 = unscaled */
    const int32_t *exact_mode;           /* devices stepped cycle by cycle */
    const int32_t *time_frozen;          /* guest time stands still */
    const int32_t *replay_active;        /* a lockstep replay is running */
    const int32_t *load_delay;           /* timed loads: 1 on, 0 off, -1 not yet read */
    const int32_t *poll_proof;           /* extra cycles per RAM load: 0 none, -1 not yet read */
    /* Any of these non-zero sends accesses through the callbacks. */
    const int32_t *lockstep_mode, *data_recording, *render_pass, *dma_depth, *host_store_depth;
    const int32_t *ram_read_watch;
    const uint32_t *store_observers;
    const uint8_t *store_watch_pages;    /* per 4 KiB page of RAM: stores there are noted */
    uint64_t *guest_store_count;
    /* The bus's own store callbacks: a context with others installed is not bypassed. */
    const void *write_word, *write_half, *write_byte;
    /* The interrupt check at a block end, where the callback would find nothing to do: the
     * lines, the loader's suppression settings, and the two counters it keeps. */
    const uint32_t *i_stat, *i_mask;
    const int32_t *call_unit_depth;
    const int32_t *irq_suppress;
    const uint32_t *irq_budget;
    const uint8_t *in_shadow;
    uint64_t *ci_skip_unit, *ci_skip_none;
    /* Guest instructions run natively, counted block by block. */
    uint64_t *native_insns;
    /* Precise slicing on: every block start offers the block to slot 28 (slice_block) first. */
    const int32_t *precise_slice;
} OverlayFastPaths;

uint32_t overlay_abi(void);
uint64_t overlay_pair_id(void);            /* exactly when the manifest has a P line */
void overlay_init(const OverlayCallbacks *callbacks);
void overlay_init_fast(const OverlayFastPaths *fast);
void overlay_flush_cycles(void);
/* One per manifest function, named func_%08X after its entry, e.g.
 * void func_80100000(CPUState *cpu); */
typedef void (*OverlayShardFn)(CPUState *cpu);

#ifdef __cplusplus
}
}
#endif
#endif
