// A second boot in one process: everything a machine that ran before left in RAM, VRAM, sound
// RAM, the code guard's bitmaps and the devices' diagnostic rings is gone, whether the boot
// writes zeros or hands the pages back to the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "core/bios/headless_machine.h"
#include "core/bus/bus.h"
#include "core/dispatch/ram_dispatch.h"
#include "util/debug_rings.h"
#include "devices/dma/dma.h"
#include "devices/spu/spu.h"
#include "gpu/gpu.h"
#include "support.h"

namespace {

struct Region {
    const char *name;
    u8 *data;
    size_t bytes;
    u64 (*seq)();  // the ring's record count, or null
};

template <typename T>
u8 *writable(const T *p) {
    return reinterpret_cast<u8 *>(const_cast<T *>(p));
}

std::vector<Region> regions() {
    const CdromTraceRecord *cd_trace = nullptr;
    const CdromCommandRecord *cd_commands = nullptr;
    const CdromSectorRecord *cd_sectors = nullptr;
    const DmaTraceRecord *dma_trace = nullptr;
    const DmaCdromHistoryRecord *dma_cd = nullptr;
    const DmaHoldRecord *dma_hold = nullptr;
    cdrom_debug_get_trace(&cd_trace);
    cdrom_debug_get_command_history(&cd_commands);
    cdrom_debug_get_sector_history(&cd_sectors);
    dma_debug_get_trace(&dma_trace);
    dma_debug_get_cdrom_history(&dma_cd);
    DmaHoldStats stats{};
    dma_debug_get_gpu_hold(&stats, &dma_hold);
    return {
        {"main RAM (all host bytes)", memory_get_ram_ptr(), PSX_RAM_HOST_BYTES, nullptr},
        {"VRAM", reinterpret_cast<u8 *>(vram), sizeof vram, nullptr},
        {"sound RAM", spu_get_ram(), spu_get_ram_bytes(), nullptr},
        {"executed-word bitmap", reinterpret_cast<u8 *>(g_dirty_ram_exec_pc_bitmap), sizeof g_dirty_ram_exec_pc_bitmap,
         nullptr},
        {"dispatched-word bitmap", reinterpret_cast<u8 *>(g_dirty_ram_dispatch_pc_bitmap),
         sizeof g_dirty_ram_dispatch_pc_bitmap, nullptr},
        {"dispatch segment bitmaps", reinterpret_cast<u8 *>(g_dirty_ram_dispatch_seg_bitmap),
         sizeof g_dirty_ram_dispatch_seg_bitmap, nullptr},
        {"CD-ROM trace", writable(cd_trace), CDROM_TRACE_SIZE * sizeof *cd_trace,
         [] { return cdrom_debug_get_trace(nullptr); }},
        {"CD-ROM commands", writable(cd_commands), CDROM_HISTORY_SIZE * sizeof *cd_commands,
         [] { return cdrom_debug_get_command_history(nullptr); }},
        {"CD-ROM sectors", writable(cd_sectors), CDROM_HISTORY_SIZE * sizeof *cd_sectors,
         [] { return cdrom_debug_get_sector_history(nullptr); }},
        {"DMA trace", writable(dma_trace), DMA_TRACE_SIZE * sizeof *dma_trace,
         [] { return dma_debug_get_trace(nullptr); }},
        {"DMA CD-ROM history", writable(dma_cd), DMA_CDROM_HISTORY_SIZE * sizeof *dma_cd,
         [] { return dma_debug_get_cdrom_history(nullptr); }},
        {"DMA GPU holds", writable(dma_hold), DMA_HOLD_RING_SIZE * sizeof *dma_hold,
         [] { return dma_debug_get_gpu_hold(nullptr, nullptr); }},
    };
}

// The headless program's boot: memory, then the machine's devices.
void boot(CPUState &cpu, const std::vector<unsigned char> &rom) {
    qmtest::boot_machine(cpu, rom);
    psx_headless_machine_reset(&cpu);
}

TEST(HeadlessReboot, SecondBootStartsFromCleanMemoryAndEmptyRings) {
    const std::vector<unsigned char> rom = qmtest::make_rom([](unsigned) { return 0u; });
    CPUState cpu{};
    boot(cpu, rom);
    // What a boot alone counts (a trace counts its events even while its records are off).
    std::vector<u64> at_boot;
    for (const Region &r : regions()) at_boot.push_back(r.seq ? r.seq() : 0u);
    // The first machine leaves rings with records counted, and every byte written.
    const int rings = g_psx_debug_rings;
    g_psx_debug_rings = 1;
    cdrom_write(0x1F801800u, 0);
    cdrom_write(0x1F801801u, 0x01);  // a command: one trace record and one history record
    dma_write(0x1F8010F4u, 0x00FF0000u);  // DICR
    g_psx_debug_rings = rings;
    const u64 counted[] = {cdrom_debug_get_trace(nullptr), cdrom_debug_get_command_history(nullptr),
                           dma_debug_get_trace(nullptr)};
    for (const u64 n : counted) ASSERT_GT(n, 0u);
    for (const Region &r : regions()) std::memset(r.data, 0xA5, r.bytes);

    CPUState again{};
    boot(again, rom);
    const std::vector<Region> again_regions = regions();
    for (size_t i = 0; i < again_regions.size(); ++i) {
        const Region &r = again_regions[i];
        SCOPED_TRACE(r.name);
        const u8 *begin = r.data;
        const u8 *end = begin + r.bytes;
        EXPECT_EQ(std::find_if(begin, end, [](u8 b) { return b != 0; }) - begin, end - begin);
        if (r.seq) {
            EXPECT_EQ(r.seq(), at_boot[i]);
        }
    }
}

}  // namespace
