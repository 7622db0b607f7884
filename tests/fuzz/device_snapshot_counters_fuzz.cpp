// Device save-state blocks with whole counters patched, and the devices run on from them. The
// first byte chooses the device; every input starts from the blocks the machine wrote at the
// first input. Every further six bytes are a patch: a 16-bit little-endian offset, taken modulo
// the block's size, and a 32-bit little-endian value written there (cut at the block's end), so
// a count, an index or a remaining-cycles field can take any value, extremes included. When the
// block is taken, guest time moves on about two frames through the device service: a counter
// that runs on from what the block gave it does so under the sanitizers.
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "device_snapshot.h"
#include "fuzz_machine.h"
#include "fuzz_support.h"

namespace {

const std::vector<qmfuzz::Bytes> &start_blocks() {
    static const std::vector<qmfuzz::Bytes> blocks = [] {
        std::vector<qmfuzz::Bytes> out;
        for (const qmfuzz::DeviceBlock &d : qmfuzz::device_blocks()) {
            qmfuzz::Bytes b(d.bytes());
            if (!b.empty()) d.write(b.data());
            out.push_back(std::move(b));
        }
        return out;
    }();
    return blocks;
}

}  // namespace

QM_FUZZ_TARGET(device_snapshot_counters) {
    if (size < 1) return;
    (void)qmfuzz::machine();
    const auto &devices = qmfuzz::device_blocks();
    const auto &start = start_blocks();
    for (size_t d = 0; d < devices.size(); ++d)
        if (!start[d].empty()) (void)devices[d].read(start[d].data(), static_cast<u32>(start[d].size()));
    const size_t chosen = data[0] % devices.size();
    qmfuzz::Bytes block = start[chosen];
    if (block.empty()) return;
    for (size_t at = 1; at + 6 <= size; at += 6) {
        const size_t off = static_cast<size_t>(data[at] | data[at + 1] << 8) % block.size();
        for (size_t k = 0; k < 4 && off + k < block.size(); ++k) block[off + k] = data[at + 2 + k];
    }
    if (!qmfuzz::check_and_read(devices[chosen], block.data(), block.size())) return;
    (void)qmfuzz::guarded([] {
        for (int i = 0; i < 64; ++i) {
            psx_cycle_count += PSX_SERVICE_DEADLINE_MAX;
            psx_devices_service_to_now();
        }
    });
}
