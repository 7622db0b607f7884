// Replacement images: PNG, JPEG or WebP bytes decoded as a pack's worker decodes them (with a
// 16 MiB budget, so a mutated header that claims thousands of pixels per side stays cheap).
// A decode either gives exactly width x height x 4 bytes and no message, or nothing and a
// message; the header probe agrees with the decode on the size.
#include "content/image/image_decode.h"
#include "fuzz_support.h"

namespace {

void expect(bool holds, const char *what) { qmfuzz::expect(holds, "texture image", what); }

}  // namespace

QM_FUZZ_TARGET(texture_image) {
    constexpr u64 kBudget = 16u << 20;
    DecodedTextureImage image;
    const char *message;
    const bool decoded = texture_image_decode(data, size, kBudget, image, message);
    expect(decoded == !*message, "a message without a refusal, or a refusal without one");
    if (!decoded) {
        expect(image.width == 0 && image.height == 0 && image.pixels.empty(), "a refusal left pixels");
        return;
    }
    expect(image.pixels.size() == static_cast<size_t>(image.width) * image.height * 4, "pixels of the wrong size");
    TextureImageProbe probe;
    expect(texture_image_probe(data, size, kBudget, probe, message), "decoded, yet the probe refuses");
    expect(probe.width == image.width && probe.height == image.height, "the probe and the decode disagree");
}
