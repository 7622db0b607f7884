// The ".pst" container's fixed numbers: header words, section ids and limits. Everything that
// writes, reads or checks a container takes them from here.
#pragma once
#include "util/types.h"

enum : u32 {
    PST_MAGIC = 0x50535842u,  // "BXSP"
    PST_VERSION = 9u,
    PST_VERSION_MIN = 7u,  // 7 and 8 differ only in that section 18 may be absent
    PST_CODEGEN_HASH = 0x0BEA7895u,
    // The container's own tag, fixed: it once equalled the shard interface's number, which has
    // moved on since without changing what a state holds, so states stay loadable.
    PST_ABI_TAG = 0x0002001Eu,
    PST_CODEGEN_VERSION = 18u,
    PST_LAYOUT_TAG = 0xA4579985u,
    PST_RAM_8MB_TAG = 0x384D4252u,
    PST_HEADER_BYTES = 36u,
    PST_SECTION_HEADER_BYTES = 16u,
    PST_MAX_BYTES = 64u * 1024u * 1024u,  // whole file, one payload, all inflated payloads together
    PST_MAX_SECTIONS = 256u,
    PST_COMPRESS_MIN = 256u,  // shorter payloads are stored as they are
    PST_FLAG_RAW = 0u,
    PST_FLAG_ZLIB = 1u,
};

// Section ids.
enum : u32 {
    PST_SEC_CPU = 1,
    PST_SEC_RAM = 2,
    PST_SEC_SCRATCHPAD = 3,
    PST_SEC_IRQ = 4,
    PST_SEC_TIMERS = 5,
    PST_SEC_CYCLES = 6,
    PST_SEC_GPU = 7,
    PST_SEC_VRAM = 8,
    PST_SEC_SPU = 9,
    PST_SEC_SPU_RAM = 10,
    PST_SEC_CDROM = 11,
    PST_SEC_DMA = 12,
    PST_SEC_SIO = 13,
    PST_SEC_DIRTY_RAM = 14,
    PST_SEC_MDEC = 15,
    PST_SEC_ICACHE = 16,
    PST_SEC_MOD_MEMORY = 17,
    PST_SEC_GAME_STARTED = 18,
    PST_SEC_CYCLE_SCALE = 19,
    PST_SEC_CPU_TIMING = 20,
    PST_SEC_SPU_CD = 21,
    PST_SEC_LAST_KNOWN = 21,
    // The last counted section: CRC-32 of every file byte before its own header.
    PST_SEC_INTEGRITY = 31,
};

enum : u32 {
    PST_CPU_BYTES = 524u,
    PST_IRQ_BYTES = 12u,
    PST_IRQ_BYTES_OLD = 8u,
    PST_TIMERS_BYTES = 48u,
    PST_CYCLES_BYTES = 8u,
    PST_VRAM_BYTES = 1024u * 512u * 2u,
    PST_SCRATCHPAD_BYTES = 1024u,
    PST_ICACHE_BYTES = 4096u,
    PST_GAME_STARTED_BYTES = 4u,
    PST_CYCLE_SCALE_BYTES = 12u,
    PST_CPU_TIMING_BYTES = 48u,
    PST_INTEGRITY_BYTES = 4u,
    PST_LZCS_OFFSET = 388u,
    PST_LZCR_OFFSET = 392u,
};
