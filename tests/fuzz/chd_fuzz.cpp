// CHD images: the file opened by the project's CHD reader, its header, metadata and every hunk
// decoded (a hundred at most), then read as the disc it holds.
#include <vector>

#include "cdrom/chd_reader.h"
#include "disc_walk.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(chd) {
    const std::filesystem::path dir = qmfuzz::fresh_dir("chd");
    const std::filesystem::path image = dir / "disc.chd";
    qmfuzz::write_file(image, data, size);
    {
        PS1::ChdFilePtr file;
        if (PS1::chd_open(image.string(), &file) == PS1::ChdError::None) {
            const PS1::ChdHeader *header = PS1::chd_get_header(file.get());
            char meta[256];
            u32 length = 0;
            for (u32 index = 0; index < 4; ++index) {
                PS1::chd_get_metadata(file.get(), PS1::kChdMetaCht2, index, meta, sizeof meta, &length);
                PS1::chd_get_metadata(file.get(), PS1::kChdMetaChtr, index, meta, sizeof meta, &length);
            }
            std::vector<u8> hunk(header->hunk_bytes);
            for (u32 h = 0; h < header->hunk_count && h < 100; ++h) PS1::chd_read(file.get(), h, hunk.data());
            PS1::chd_read(file.get(), header->hunk_count, hunk.data());
        }
    }
    qmfuzz::walk_disc(image);
}
