// Inert until the I/O routing is built: reads return 0 and writes are dropped, except the
// memory-control and RAM-size registers, which are plain storage.
#include "core/mmio.h"

extern "C" {
u32 i_stat = 0;
u32 i_mask = 0;
u32 mem_ctrl[16] = {};
u32 ram_size_reg = 0;

u32 mmio_read32(u32 phys) {
    if (phys >= 0x1F801000u && phys < 0x1F801040u) return mem_ctrl[(phys - 0x1F801000u) >> 2];
    if (phys == 0x1F801060u) return ram_size_reg;
    return 0;
}
u32 mmio_read16(u32 phys) { return mmio_read32(phys & ~3u) >> ((phys & 2u) * 8) & 0xFFFFu; }
u32 mmio_read8(u32 phys) { return mmio_read32(phys & ~3u) >> ((phys & 3u) * 8) & 0xFFu; }
void mmio_write32(u32 phys, u32 value) {
    if (phys >= 0x1F801000u && phys < 0x1F801040u) mem_ctrl[(phys - 0x1F801000u) >> 2] = value;
    else if (phys == 0x1F801060u) ram_size_reg = value;
}
void mmio_write16(u32, u32) {}
void mmio_write8(u32, u32) {}
}
