#include "content/image/image_decode.h"

#include <webp/decode.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// stb_image from Debian's header, compiled here rather than taken from the prebuilt library:
// that build keeps its assertions, and its JPEG decoder reads Huffman tables a damaged file
// never defined from uninitialised memory, which trips an assertion (ending the process) or
// reads past a table. Compiled here, only the PNG and JPEG decoders exist, every allocation
// starts zeroed (an undefined table then decodes as empty), and its functions stay private.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_MALLOC(size) std::calloc(1, (size))
#define STBI_REALLOC(p, size) std::realloc((p), (size))
#define STBI_FREE(p) std::free(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

const u8 kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

struct StbFree {
    void operator()(stbi_uc *p) const { stbi_image_free(p); }
};

bool stb_header(const u8 *data, size_t size, TextureImageProbe &probe) {
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp) || w < 0 || h < 0) return false;
    probe.width = static_cast<u32>(w);
    probe.height = static_cast<u32>(h);
    return true;
}

bool probe_impl(const u8 *data, size_t size, u64 budget, TextureImageProbe &probe, std::string &message) {
    probe = TextureImageProbe{};
    if (!data || size == 0) {
        message = "texture image is empty";
        return false;
    }
    if (size > kTextureImageMaxEncoded) {
        message = "texture image exceeds 64 MiB encoded limit";
        return false;
    }
    TextureImageProbe found;
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        found.format = kTextureImagePng;
        if (!stb_header(data, size, found)) {
            message = "malformed PNG texture image header";
            return false;
        }
    } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        found.format = kTextureImageJpeg;
        if (!stb_header(data, size, found)) {
            message = "malformed JPEG texture image header";
            return false;
        }
    } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        found.format = kTextureImageWebp;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.width < 0 || features.height < 0) {
            message = "malformed WebP texture image header";
            return false;
        }
        if (features.has_animation) {
            message = "animated WebP texture images are unsupported";
            return false;
        }
        found.width = static_cast<u32>(features.width);
        found.height = static_cast<u32>(features.height);
    } else {
        message = "texture image must be PNG, JPEG, or WebP";
        return false;
    }
    if (found.width < 1 || found.width > kTextureImageMaxSide || found.height < 1 ||
        found.height > kTextureImageMaxSide) {
        message = "texture image dimensions exceed 8192 pixels per side";
        return false;
    }
    const u64 pixels = static_cast<u64>(found.width) * found.height;
    if (pixels > kTextureImageMaxPixels || budget < pixels * 4) {
        message = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
        return false;
    }
    probe = found;
    return true;
}

bool decode_impl(const u8 *data, size_t size, u64 budget, DecodedTextureImage &image, std::string &message) {
    TextureImageProbe probe;
    if (!probe_impl(data, size, budget, probe, message)) return false;
    const size_t bytes = static_cast<size_t>(probe.width) * probe.height * 4;
    std::vector<u8> pixels;
    if (probe.format == kTextureImageWebp) {
        pixels.assign(bytes, 0);
        if (!WebPDecodeRGBAInto(data, size, pixels.data(), bytes, static_cast<int>(probe.width * 4))) {
            message = "malformed WebP texture image payload";
            return false;
        }
    } else {
        int w = 0, h = 0, comp = 0;
        const std::unique_ptr<stbi_uc, StbFree> decoded(
            stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4));
        if (!decoded) {
            message = "malformed PNG/JPEG texture image payload";
            return false;
        }
        if (static_cast<u32>(w) != probe.width || static_cast<u32>(h) != probe.height) {
            message = "texture dimensions changed during decode";
            return false;
        }
        pixels.assign(decoded.get(), decoded.get() + bytes);
    }
    image.width = probe.width;
    image.height = probe.height;
    image.pixels = std::move(pixels);
    return true;
}

}  // namespace

bool texture_image_probe(const u8 *data, size_t size, u64 budget, TextureImageProbe &probe,
                         std::string &message) {
    message.clear();
    return probe_impl(data, size, budget, probe, message);
}

bool texture_image_decode(const u8 *data, size_t size, u64 budget, DecodedTextureImage &image,
                          std::string &message) {
    message.clear();
    image.width = image.height = 0;
    std::vector<u8>().swap(image.pixels);
    try {
        return decode_impl(data, size, budget, image, message);
    } catch (const std::bad_alloc &) {
        image.width = image.height = 0;
        std::vector<u8>().swap(image.pixels);
        message = "texture image allocation failed";
        return false;
    }
}
