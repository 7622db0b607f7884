#include "content/image/image_decode.h"

#include <webp/decode.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// stb_image from Debian's header, compiled here rather than taken from the prebuilt library.
// Debian's stb_image (2.27) mishandles two kinds of damaged JPEG files: a Huffman table that a
// file uses without defining it is read from uninitialised memory (an assertion ends the
// process, or a table is read past its end), and a table that declares more than 256 codes
// overruns its arrays. Compiled here, only the PNG and JPEG decoders exist, every allocation
// starts zeroed (an undefined table then decodes as empty), its functions stay private, and
// jpeg_tables_sound() refuses the oversized tables before stb_image sees the file.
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

// True unless a Huffman table segment (DHT) that stb_image could read declares more than 256
// codes. Segments with a length are skipped as stb_image skips them; everywhere else (entropy-
// coded data, padding) every 0xFF followed by a byte other than 0x00, 0xFF or a restart marker
// is taken for a marker, as stb_image may take it.
bool jpeg_tables_sound(const u8 *data, size_t size) {
    auto byte = [&](size_t i) -> size_t { return i < size ? data[i] : 0; };  // stb_image reads 0 past the end
    size_t at = 2;  // after the SOI marker
    while (at < size) {
        if (data[at] != 0xFF) {
            ++at;
            continue;
        }
        size_t next = at + 1;
        while (next < size && data[next] == 0xFF) ++next;  // fill bytes
        if (next >= size) return true;
        const u8 marker = data[next];
        at = next + 1;
        // Byte stuffing, restarts, and the markers without a length.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) continue;
        const size_t length = (byte(at) << 8) | byte(at + 1);
        if (marker == 0xC4) {
            long left = static_cast<long>(length) - 2;
            size_t p = at + 2;
            while (left > 0) {
                ++p;  // table class and number
                size_t codes = 0;
                for (int i = 0; i < 16; ++i) codes += byte(p++);
                if (codes > 256) return false;
                p += codes;
                left -= 17 + static_cast<long>(codes);
            }
        }
        at += length;
    }
    return true;
}

// True when every PNG chunk's declared length fits in the file. stb_image grows its buffer to a
// chunk's declared length (up to 1 GiB) before it finds the data missing; a damaged length is
// refused here instead, so decoding never takes memory the file cannot fill.
bool png_chunks_fit(const u8 *data, size_t size) {
    size_t at = 8;
    while (size - at >= 12) {
        const size_t length = size_t{data[at]} << 24 | size_t{data[at + 1]} << 16 | size_t{data[at + 2]} << 8 | data[at + 3];
        if (length > size - at - 12) return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    return true;
}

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
        if (!jpeg_tables_sound(data, size) || !stb_header(data, size, found)) {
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
        if (probe.format == kTextureImagePng && !png_chunks_fit(data, size)) {
            message = "malformed PNG/JPEG texture image payload";
            return false;
        }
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
