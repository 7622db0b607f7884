// Resident packs: a cached ".pack" file read as a preparation reads it, for the key and file
// count its own header names, with the blob hashes and the table digest set right after the
// mutation; a pack that reads is then queried as title code queries it.
#include "fuzz_support.h"
#include "state_checksums.h"

QM_FUZZ_TARGET(resident_pack) {
    if (size < 64) return;
    qmfuzz::Bytes bytes(data, data + size);
    qmfuzz::fix_resident_digests(bytes);
    PSXResidentPack pack;
    if (!qmfuzz::read_resident_pack(bytes, qmfuzz::work_dir() / "cached.pack", pack)) return;
    u32 index = 0, got_bytes = 0, padded = 0, file = 0, value = 0, length = 0;
    u8 tag[16];
    for (u32 i = 0; i < psx_resident_file_count(&pack) && i < 64; ++i) {
        (void)psx_resident_file(&pack, i, &got_bytes, &padded);
        const u32 lba = psx_resident_file_lba(&pack, i);
        (void)psx_resident_file_stock(&pack, i);
        (void)psx_resident_find_lba(&pack, lba, got_bytes, &index);
        (void)psx_resident_find_lba(&pack, lba + 1, 2048, &index);
        (void)psx_resident_find_lba(&pack, lba, padded + 1, &index);
    }
    for (u32 i = 0; i < psx_resident_derived_count(&pack) && i < 64; ++i)
        (void)psx_resident_derived(&pack, i, &file, &value, tag, &length);
    (void)psx_resident_modified_files(&pack);
}
