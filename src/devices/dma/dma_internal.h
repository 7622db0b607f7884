// State shared by the DMA controller's files: the registers, the transfer records and the
// linked-list walker with its statistics.
#pragma once
#include "devices/dma/dma.h"

namespace dma_detail {

struct Channel {
    u32 madr, bcr, chcr;
};

struct MdecTransfer {
    u8 active, started;
    u32 total, remaining, credit, reserved;
};

struct CdromTransfer {
    u8 active, reserved;
    u32 total, remaining, credit, start;
};

struct DelayedCompletion {
    u8 active;
    u32 words, cycles;
};

enum : u32 {
    CHCR_TO_DEVICE = 1u << 0,
    CHCR_BACKWARD = 1u << 1,
    CHCR_BUSY = 1u << 24,
    CHCR_TRIGGER = 1u << 28,
    DICR_FORCE = 1u << 15,
    DICR_MASTER_ENABLE = 1u << 23,
    DICR_FLAGS = 0x7F000000u,
    DICR_MASTER_FLAG = 1u << 31,
};

struct Controller {
    Channel ch[8];
    u32 dpcr;
    u32 dicr;  // bit 31 is never stored
    MdecTransfer mdec[2];
    CdromTransfer cdrom;
    DmaGpuLinkedListWalker walker;
    DelayedCompletion delayed[7];
};

extern Controller g;
extern DmaGpuOtStats g_ot_stats;
extern u64 g_ot_start_cycle;
extern u32 g_ot_polls_this_walk;
extern u32 g_ch_initiator_pc[8];

inline u32 sync_mode(u32 chcr) { return (chcr >> 9) & 3u; }
inline bool channel_enabled(u32 ch) { return (g.dpcr >> (4 * ch + 3)) & 1u; }
inline bool master_flag(u32 dicr) {
    return (dicr & DICR_FORCE) || ((dicr & DICR_MASTER_ENABLE) && (dicr & DICR_FLAGS));
}
inline u32 dicr_read_value() { return g.dicr | (master_flag(g.dicr) ? DICR_MASTER_FLAG : 0u); }

// Sets the current-transfer globals for its lifetime and restores them after.
class TransferScope {
public:
    TransferScope(s32 ch, u32 madr, u32 bcr);
    ~TransferScope();
    TransferScope(const TransferScope &) = delete;
    TransferScope &operator=(const TransferScope &) = delete;

private:
    s32 ch_;
    u32 madr_, bcr_, pc_;
};

void complete_transfer(u32 ch);

// Linked-list side (dma_linked_list.cpp).
void gpu_ll_start_transfer();
void gpu_ll_cancel_transfer();
void gpu_ll_advance(u32 n);
// The walk alone for at most span cycles, psx_cycle_count moving with it (see
// dma_run_gpu_walk_alone); the walk is under way and its countdown not 0.
u32 gpu_ll_run_alone(u32 span);
extern const DmaGpuLinkedListOps g_gpu_ll_ops;
void gpu_ll_reset_diagnostics();

}  // namespace dma_detail
