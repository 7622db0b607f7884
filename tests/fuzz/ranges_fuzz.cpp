// ".ranges" shard manifests: a manifest parsed as the overlay loader parses the one beside a
// shard; for a manifest that parses, each record's ranges are checked against the machine's
// RAM as the loader checks them before it trusts a shard's function.
#include <cstdlib>

#include "fuzz_machine.h"
#include "fuzz_support.h"
#include "overlays/overlay_loader_internal.h"

QM_FUZZ_TARGET(ranges) {
    (void)qmfuzz::machine();
    const std::filesystem::path path = qmfuzz::work_dir() / "00000000_00000000.ranges";
    qmfuzz::write_file(path, data, size);
    int count = 0, has_pair = 0, provenance = 0;
    u64 pair = 0;
    u32 segment = 0;
    OverlayManifestFunction *records = parse_manifest(path.c_str(), &count, &pair, &has_pair, &provenance, &segment);
    if (!records) return;
    for (int i = 0; i < count; ++i) {
        const OverlayManifestFunction &r = records[i];
        (void)man_structurally_valid(&r);
        (void)ranges_delay_slots_hashed(r.range_start, r.range_len, static_cast<unsigned>(r.range_count));
        u32 crc = 0, gen = 0;
        (void)overlay_ranges_live(r.range_start, r.range_len, r.range_count, &crc, &gen);
    }
    std::free(records);
}
