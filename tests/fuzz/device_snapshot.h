// The devices' save-state blocks (GPU, SPU, SPU CD ring, CD-ROM, DMA, serial port, MDEC and the
// mods' memory arenas), each with the calls a save-state load makes: the pure check, then the
// read. Shared by the two device snapshot targets.
#pragma once
#include <cstddef>
#include <vector>

#include "util/types.h"

namespace qmfuzz {

struct DeviceBlock {
    const char *name;
    u32 (*bytes)();                           // the block the device writes now (0: none)
    void (*write)(u8 *out);                   // writes bytes() bytes
    int (*validate)(const u8 *data, u32 size);
    int (*read)(const u8 *data, u32 size);
};

const std::vector<DeviceBlock> &device_blocks();

// The check and the read of one block; the read must accept exactly what the check accepts.
// Whether the read took the block.
bool check_and_read(const DeviceBlock &device, const u8 *data, size_t size);

}  // namespace qmfuzz
