// The "HDT1" tracking state of a hash-named pack (the body of a save state's HD residency side
// file): checked, then loaded into an open pack as a slot load restores it, then written again.
#include <cstdlib>

#include "content/hash_pack/hd_texture_pack.h"
#include "fuzz_support.h"

namespace {

// One pack for the process: a flat pack of one numeric PNG.
HdTexturePack *pack() {
    static HdTexturePack *made = [] {
        const std::filesystem::path root = qmfuzz::work_dir() / "tracking-pack";
        std::filesystem::create_directories(root);
        static const u8 kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        qmfuzz::write_file(root / "0000ABCD-00001234.png", kPng, sizeof kPng);
        HdTexturePack *p = nullptr;
        char error[256];
        hd_texture_pack_create(root.c_str(), &p, error, sizeof error);
        return p;
    }();
    return made;
}

}  // namespace

QM_FUZZ_TARGET(hd_tracking_state) {
    HdTexturePack *p = pack();
    if (!p) std::abort();
    (void)hd_texture_pack_tracking_state_check(data, size);
    if (!hd_texture_pack_tracking_state_load(p, data, size)) return;
    (void)hd_texture_pack_tracking_upload_count(p);
    u8 *saved = nullptr;
    size_t saved_size = 0;
    if (hd_texture_pack_tracking_state_save(p, &saved, &saved_size)) std::free(saved);
}
