/*
 * Puts the devices' save-state calls behind one table of plain function pointers and runs a
 * block's check and read as a pair. A caller picks a row, fills a buffer through it, may alter the
 * bytes, then passes both to check_and_read. Reads act on the live devices, so an accepted block
 * can carry over into later calls.
 */
#include "device_snapshot.h"

#include "cdrom/cdrom.h"
#include "core/bios/mod_arenas.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "fuzz_support.h"
#include "gpu/gpu_snapshot.h"

namespace qmfuzz {

// Row order matters: callers pick a row by a byte modulo the eight rows, so 9 gives spu, and
// reordering redirects existing inputs.
const std::vector<DeviceBlock> &device_blocks() {
    // Lambdas here must stay captureless to convert to function pointers.
    static const std::vector<DeviceBlock> blocks = {
        {"gpu", gpu_snapshot_bytes, [](u8 *out) { gpu_snapshot_write(out); }, gpu_snapshot_validate, gpu_snapshot_read},
        {"spu", spu_snapshot_bytes, [](u8 *out) { spu_snapshot_write(out); },
         [](const u8 *d, u32 n) { return spu_snapshot_validate(d, n); }, [](const u8 *d, u32 n) { return spu_snapshot_read(d, n); }},
        {"spu_cd", spu_cd_snapshot_bytes, [](u8 *out) { spu_cd_snapshot_write(out); },
         [](const u8 *d, u32 n) { return spu_cd_snapshot_validate(d, n); },
         [](const u8 *d, u32 n) { return spu_cd_snapshot_read(d, n); }},
        {"cdrom", cdrom_snapshot_bytes, cdrom_snapshot_write, cdrom_snapshot_validate, cdrom_snapshot_read},
        {"dma", dma_snapshot_bytes, dma_snapshot_write, dma_snapshot_validate, dma_snapshot_read},
        {"sio", sio_snapshot_bytes, [](u8 *out) { sio_snapshot_write(out); }, sio_snapshot_validate, sio_snapshot_read},
        {"mdec", mdec_snapshot_bytes, mdec_snapshot_write, mdec_snapshot_validate, mdec_snapshot_read},
        {"mod_memory", psx_mod_memory_snapshot_bytes, [](u8 *out) { psx_mod_memory_snapshot_write(out); },
         [](const u8 *d, u32 n) { return psx_mod_memory_snapshot_validate(d, n); },
         [](const u8 *d, u32 n) { return psx_mod_memory_snapshot_read(d, n); }},
    };
    return blocks;
}

bool check_and_read(const DeviceBlock &device, const u8 *data, size_t size) {
    const u32 n = static_cast<u32>(size);
    const int checked = device.validate(data, n);
    const int read = device.read(data, n);
    // Compared as truth values, so differing nonzero results still agree.
    qmfuzz::expect((checked != 0) == (read != 0), device.name, "the block's check and its read disagree");
    return read != 0;
}

}  // namespace qmfuzz
