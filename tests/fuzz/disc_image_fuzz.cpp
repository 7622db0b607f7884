// Single disc images: the bytes as a cooked ISO-9660 image (2048-byte sectors) or, when the
// first byte is odd, as a raw image (2352-byte sectors), read as the program reads a disc.
#include "disc_walk.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(disc_image) {
    if (size == 0) return;
    const std::filesystem::path dir = qmfuzz::fresh_dir("disc");
    const std::filesystem::path image = dir / ((data[0] & 1) ? "disc.bin" : "disc.iso");
    qmfuzz::write_file(image, data + 1, size - 1);
    qmfuzz::walk_disc(image);
}
