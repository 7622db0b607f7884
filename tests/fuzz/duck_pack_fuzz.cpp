// DuckStation-layout texture packs: a pack folder with config.yaml (the first part of the
// input), replacement files named by the second part (one name a line) and the first of them
// holding the rest of the input, opened as the HD texture session opens a pack; then the first
// replacements are decoded on the pack's worker as draws request them.
#include "content/duck/duck_texture_pack.h"
#include "fuzz_support.h"
#include "texture_pack_files.h"

QM_FUZZ_TARGET(duck_pack) {
    FuzzedDataProvider in(data, size);
    const std::filesystem::path root = qmfuzz::fresh_dir("duck");
    qmfuzz::write_file(root / "config.yaml", in.ConsumeRandomLengthString(8192));
    const std::string names = in.ConsumeRandomLengthString(2048);
    std::filesystem::create_directories(root / "replacements");
    qmfuzz::write_named_files(root / "replacements", names, in.ConsumeRemainingBytes<u8>());
    DuckTexturePack *pack = nullptr;
    char error[256];
    if (!duck_texture_pack_create(root.c_str(), &pack, error, sizeof error)) return;
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack, &info);
    DuckTexturePackConfig config;
    duck_texture_pack_get_config(pack, &config);
    // A small budget keeps a mutated header from costing a full-size decode.
    duck_texture_pack_set_decode_budget(pack, 16u << 20);
    for (u64 key = 1; key <= info.replacements && key <= 3; ++key) {
        if (qmfuzz::settle([&] { return duck_texture_pack_request_decode(pack, key); }) != 1) continue;
        DuckTexturePixels view;
        if (duck_texture_pack_acquire_decoded(pack, key, &view) == 1) duck_texture_pixels_release(&view);
    }
    duck_texture_pack_destroy(pack);
}
