// Device save-state blocks as a valid block with a few bytes patched: the first byte chooses
// the device, whose block is written from its state now; every further three bytes are a
// patch (a 16-bit little-endian offset, taken modulo the block's size, and the new byte).
// Most blocks then pass the length and layout checks, so the field checks behind them run.
#include "device_snapshot.h"
#include "fuzz_machine.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(device_snapshot_patched) {
    if (size < 1) return;
    (void)qmfuzz::machine();
    const auto &blocks = qmfuzz::device_blocks();
    const qmfuzz::DeviceBlock &device = blocks[data[0] % blocks.size()];
    const u32 n = device.bytes();
    if (n == 0) return;
    qmfuzz::Bytes block(n);
    device.write(block.data());
    for (size_t at = 1; at + 3 <= size; at += 3) block[(data[at] | data[at + 1] << 8) % n] = data[at + 2];
    qmfuzz::check_and_read(device, block.data(), block.size());
}
