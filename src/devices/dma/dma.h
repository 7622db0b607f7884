// DMA controller: seven channels moving words between guest RAM and the MDEC (0 in, 1 out),
// the GPU (2, block or linked list), the CD-ROM (3), the SPU (4), nothing (5) and the
// ordering-table clear (6), with completion interrupts on line 3 as DICR enables them.
#pragma once
#include "core/bus/dma_exec_state.h"  // the transfer in progress, as the bus sees it
#include "util/types.h"

extern "C" {
enum : u32 {
    DMA_SNAPSHOT_BYTES = 253u,
    DMA_MAX_TRANSFER_WORDS = 0x80000u,
    DMA_GPU_LL_NODE_LIMIT = 0x40000u,
    DMA_TRACE_SIZE = 16384u,
    DMA_CDROM_HISTORY_SIZE = 8192u,
    DMA_CD_LOG_SIZE = 65536u,
    DMA_HOLD_RING_SIZE = 4096u,
};

// Start-up: registers, transfers and diagnostics cleared, DPCR 0x07654321.
void dma_init(void);

// Moves the controller on by n guest cycles (device service).
void dma_advance(u32 cycles);

// DMA on its own for at most `span` cycles from psx_cycle_count, while no other device has an
// event (the CPU held for a GPU list): when the GPU linked-list walk is the only transfer under
// way, it is walked step by step with psx_cycle_count moved to each step's cycle, as advancing
// from one DMA event to the next would walk it, up to its end or the span. Returns the cycles
// advanced; 0 when some other transfer or completion is pending (nothing moved).
u32 dma_run_gpu_walk_alone(u32 span);

// Register window 0x1F801080-0x1F8010FF. addr is word-aligned; for 8- and 16-bit stores the
// value is already in its lane and mask has ones in the lanes written.
u32 dma_read(u32 addr);
void dma_write(u32 addr, u32 value);
void dma_write_masked(u32 addr, u32 value, u32 mask);
// Next-event queries (0xFFFFFFFF for none): any internal event for the device service, an
// interrupt that DICR would deliver for idle skipping, and any interrupt for the scheduler.
u32 dma_cycles_to_internal_event(void);
u32 dma_cycles_to_deliverable_irq(u32 i_mask);
u32 dma_cycles_to_irq(u32 i_mask);

u32 dma_get_dicr(void);  // with the computed master flag in bit 31
u32 dma_get_dpcr(void);
int dma_gpu_linked_list_active(void);
// A CD-ROM transfer is active: CHCR3 busy, device-to-RAM, channel enabled.
int dma_cdrom_transfer_active(void);

// Writes RAM as if CD-ROM DMA had delivered it (the mods' service). Refuses (0) a length or
// address that is not word-aligned, null data with a length, or a range outside RAM.
int dma_host_cdrom_write(u32 addr, const void *data, u32 len, s32 tag);

// Save-state block of DMA_SNAPSHOT_BYTES. validate() is a pure check of a whole block;
// read() runs it first and changes nothing when it refuses (0).
u32 dma_snapshot_bytes(void);
void dma_snapshot_write(u8 *out);
int dma_snapshot_validate(const u8 *data, u32 size);
int dma_snapshot_read(const u8 *data, u32 size);

// ---- The GPU linked-list walker ----

struct DmaGpuLinkedListWalker {
    u8 active;
    u8 state;  // 1 read a header, 2 begin a node, 3 emit the node's words; 0 idle
    u8 node_accepted;
    u8 aborted;
    u32 start_address;
    u32 current_node;
    u32 next_node;
    u32 node_word_count;
    u32 words_emitted;
    u32 countdown;  // guest cycles until the next step
    u32 nodes_visited;
    u32 node_limit;
    u32 steps;  // headers plus words
    s32 empty_nodes;
};

// The walker reaches memory and the GPU only through these; each takes the context first.
struct DmaGpuLinkedListOps {
    u32 (*resolve_address)(void *ctx, u32 addr);  // null: identity
    u32 (*read_word)(void *ctx, u32 addr);        // required
    void (*observe_header)(void *ctx, u32 node, u32 header);
    int (*begin_node)(void *ctx, u32 node, u32 word_count);  // null: accept
    void (*emit_word)(void *ctx, u32 addr, u32 word);
    void (*complete)(void *ctx, int aborted);
};

void dma_gpu_ll_start(DmaGpuLinkedListWalker *w, u32 start, u32 node_limit);
void dma_gpu_ll_cancel(DmaGpuLinkedListWalker *w);
u32 dma_gpu_ll_cycles_to_event(const DmaGpuLinkedListWalker *w);
// Walks for the given guest cycles; 0xFFFFFFFF runs the walk to its end.
void dma_gpu_ll_advance(DmaGpuLinkedListWalker *w, u32 cycles, const DmaGpuLinkedListOps *ops, void *ctx);

// ---- Diagnostics (read without locks by the debug server) ----

struct DmaTraceRecord {
    u64 seq;
    u32 frame;
    u32 kind;  // 'W' DICR write, 'S' start, 'C' completion
    s32 channel;  // -1 for a register write
    u32 words;
    u32 reg_addr;
    u32 value;
    u32 mask;
    u32 madr, bcr, chcr, dpcr;
    u32 dicr_before, dicr_after;
    u32 istat_before, istat_after;
    u32 func;
    u32 store_pc;
    u32 reserved;
};

struct DmaCdromHistoryRecord {
    u64 seq;
    u32 frame_start, frame_end;
    u32 addr_start, addr_end;
    u32 words;
    u32 zero0;
    u32 bcr, chcr, dpcr;
    u32 dicr_start, dicr_end;
    u32 istat_start, istat_end;
    u32 func, store_pc;
    s32 cd_lba;
    u32 cd_data_size;
    u32 cd_pos_start, cd_pos_end;
    u8 cd_mode;
    u8 cd_avail_start, cd_avail_end;
    u8 outcome;  // 1 completed, 0 cancelled
    u8 first_count, last_count;
    u8 zero1[2];
    u32 first_words[16];
    u32 last_words[16];  // oldest first
    u32 zero2;
};
static_assert(sizeof(DmaCdromHistoryRecord) == 224);

// Words count the GP0 words the walk moved (its steps less its headers), as the debug server
// shows them.
struct DmaCancelledWalk {
    u32 store_pc, chcr, nodes, words, cycles, polls;
};

struct DmaGpuOtStats {
    u64 walks_started;
    u64 starts_refused;
    u64 walks_completed;
    u64 walks_cancelled;
    u32 last_nodes, max_nodes;
    u32 last_words, max_words;
    u64 last_cycles, max_cycles;
    u32 walk_active;  // filled in by the getter
    u32 pad;
    u64 chcr2_reads;
    u64 chcr2_reads_in_walk;
    u32 initiator_pc;  // filled in by the getter
    u32 cancelled_recorded;
    DmaCancelledWalk cancelled[8];
};

// A CPU hold on a guest-started walk. Steps are what the walker made during the hold (headers
// plus words: the guest time it charges); words are the GP0 words among them (steps less the
// headers read), the figure the debug server shows as "words", counted the way the
// ordering-table statistics count them. The hold loop's own passes are not kept: the record has
// room for one of the two, and the passes only say how the loop was cut up.
struct DmaHoldRecord {
    u64 seq;
    u64 start_cycle;
    u32 cycles;
    u32 steps;
    u32 words;
    u32 host_us;
    u32 frame;
    u32 store_pc;
    u32 madr2;
    u8 in_exception;
    u8 still_active;
    u8 pad[2];
};
static_assert(sizeof(DmaHoldRecord) == 48);

struct DmaHoldStats {
    u64 holds, cycles, host_us, steps, words;
    u64 exc_holds, exc_cycles, exc_host_us;
};

struct DmaDebugChannel {
    u32 madr, bcr, chcr, active, remaining, cycles;
};
struct DmaDebugState {
    u32 dpcr;
    u32 dicr;
    DmaDebugChannel ch[7];
};

void dma_debug_get_state(DmaDebugState *out);
u64 dma_debug_get_trace(const DmaTraceRecord **ring);
void dma_debug_clear_trace(void);
u64 dma_debug_get_cdrom_history(const DmaCdromHistoryRecord **ring);
// The words a recorded CD-ROM transfer moved: all it asked for when it completed; for a
// cancelled one, the distance from its start to its final address in the direction it stepped
// (CHCR at the start), wrapping at the end of RAM as the addresses do.
u32 dma_cdrom_history_moved_words(const DmaCdromHistoryRecord *r);
void dma_debug_clear_cdrom_history(void);
void dma_debug_get_gpu_ot_stats(DmaGpuOtStats *out);
u64 dma_debug_get_gpu_hold(DmaHoldStats *out, const DmaHoldRecord **ring);
u32 cd_dma_log_get_total(void);
u32 cd_dma_log_get_entry(u32 index, s32 *tag, u32 *addr, u32 *len);
}
