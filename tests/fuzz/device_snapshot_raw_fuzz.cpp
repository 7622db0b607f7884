// Device save-state blocks as raw bytes: the first byte chooses the device, the rest is the
// block handed to its check and its read.
#include "device_snapshot.h"
#include "fuzz_machine.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(device_snapshot_raw) {
    if (size < 1) return;
    (void)qmfuzz::machine();
    const auto &blocks = qmfuzz::device_blocks();
    qmfuzz::check_and_read(blocks[data[0] % blocks.size()], data + 1, size - 1);
}
