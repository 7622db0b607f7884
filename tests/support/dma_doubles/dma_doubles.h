// Recording doubles for the DMA controller's neighbours (see dma_doubles.cmake): every call
// is logged in order with its arguments; the CD-ROM data path serves a scripted word queue,
// the GPU's GPUREAD and the SPU's read port answer from scripted sequences.
#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "util/types.h"

namespace dma_doubles {

struct Call {
    std::string_view fn;
    u32 a;
    u32 b;
};

struct Script {
    std::deque<u32> cd_words;  // cdrom_dma_ready() while not empty
    u32 cd_sector_words = 0;
    s32 cd_setloc_lba = -1;
    u32 gpuread_next = 0x1000;  // GPUREAD answers this, then +1 each read
    u32 spu_read_next = 0x2000;
};

void reset();
Script &script();
const std::vector<Call> &calls();
std::vector<Call> calls_of(std::string_view fn);
// The b argument of every call of fn (the word of gpu_write_gp0, spu_dma_write, ...).
std::vector<u32> values_of(std::string_view fn);
// Lines raised through psx_irq_raise, in order.
std::vector<int> irq_lines();

}  // namespace dma_doubles
