// Hash-named texture packs, both layouts: the first input byte chooses a flat pack (numeric
// PNGs in the root) or "Hashes.ini" beside a "*-texture-replacements" folder; then come the
// index text, the file names (one a line) and the bytes of the first file. The pack is opened
// as the HD texture session opens one, every named key is looked up, and the first keys are
// decoded on the pack's worker as draws request them.
#include <cstdio>

#include "content/hash_pack/hd_texture_pack.h"
#include "fuzz_support.h"
#include "texture_pack_files.h"

QM_FUZZ_TARGET(hash_pack) {
    FuzzedDataProvider in(data, size);
    const bool flat = in.ConsumeBool();
    const std::filesystem::path root = qmfuzz::fresh_dir("hashed");
    const std::filesystem::path images = flat ? root : root / "game-texture-replacements";
    std::filesystem::create_directories(images);
    qmfuzz::write_file(root / "Hashes.ini", in.ConsumeRandomLengthString(8192));
    const std::string names = in.ConsumeRandomLengthString(2048);
    const std::vector<std::string> written = qmfuzz::write_named_files(images, names, in.ConsumeRemainingBytes<u8>());
    HdTexturePack *pack = nullptr;
    char error[256];
    if (!hd_texture_pack_create(root.c_str(), &pack, error, sizeof error)) return;
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    (void)hd_texture_pack_identity(pack);
    hd_texture_pack_set_decode_budget(pack, 16u << 20);
    int decodes = 0;
    for (const std::string &name : written) {
        unsigned texture = 0, clut = 0;
        if (std::sscanf(name.c_str(), "%x-%x", &texture, &clut) != 2) continue;
        HdTextureEntryInfo entry;
        (void)hd_texture_pack_has_texture(pack, texture);
        if (hd_texture_pack_lookup(pack, texture, clut, &entry) != 1 || decodes++ >= 3) continue;
        if (qmfuzz::settle([&] { return hd_texture_pack_request_decode(pack, texture, clut); }) != 1) continue;
        HdTexturePixels pixels;
        if (hd_texture_pack_acquire_decoded(pack, texture, clut, &pixels) == 1) hd_texture_pixels_release(&pixels);
    }
    hd_texture_pack_destroy(pack);
}
