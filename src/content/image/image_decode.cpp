#include "content/image/image_decode.h"

#include <spng.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>
#include <new>

// PNG is decoded with Debian's libspng and JPEG with libjpeg-turbo's TurboJPEG interface: both
// are made for hostile input, report every fault as an error code (no jump out of the
// library), and decode straight into the record's own storage. WebP stays with libwebp.
namespace {

const u8 kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The largest chunk libspng may hold, and all its kept ancillary chunks together: a file can
// be no larger (the encoded limit), so a valid file is never refused for them.
constexpr size_t kPngChunkLimit = kTextureImageMaxEncoded;

struct SpngFree {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

struct TurboFree {
    void operator()(void *handle) const { tjDestroy(handle); }
};
using TurboHandle = std::unique_ptr<void, TurboFree>;

// What the header reading leaves for the decode that follows it, so a file's header is read
// once: the PNG decoder positioned after IHDR, or the JPEG decompressor and the stream's
// colour space.
struct HeaderState {
    SpngContext png;
    TurboHandle jpeg;
    int jpeg_colorspace = TJCS_RGB;
};

enum class Header { ok, malformed, no_memory };

Header png_header(const u8 *data, size_t size, TextureImageProbe &probe, HeaderState &state) {
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx) return Header::no_memory;
    // A damaged critical chunk ends the decode; a damaged ancillary one is passed over.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_set_chunk_limits(ctx.get(), kPngChunkLimit, kPngChunkLimit);
    spng_ihdr ihdr{};
    if (spng_set_png_buffer(ctx.get(), data, size) != 0 || spng_get_ihdr(ctx.get(), &ihdr) != 0)
        return Header::malformed;
    probe.width = ihdr.width;
    probe.height = ihdr.height;
    state.png = std::move(ctx);
    return Header::ok;
}

Header jpeg_header(const u8 *data, size_t size, TextureImageProbe &probe, HeaderState &state) {
    TurboHandle handle(tjInitDecompress());
    if (!handle) return Header::no_memory;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &w, &h, &subsampling, &colorspace) !=
            0 ||
        w <= 0 || h <= 0)
        return Header::malformed;
    probe.width = static_cast<u32>(w);
    probe.height = static_cast<u32>(h);
    state.jpeg = std::move(handle);
    state.jpeg_colorspace = colorspace;
    return Header::ok;
}

// x * y / 255, rounded, for 8-bit x and y.
u8 scale_8x8(u32 x, u32 y) {
    const u32 t = x * y + 128;
    return static_cast<u8>((t + (t >> 8)) >> 8);
}

bool probe_impl(const u8 *data, size_t size, u64 budget, TextureImageProbe &probe, const char *&message,
                HeaderState &state) {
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
    Header header = Header::ok;
    if (texture_image_is_png(data, size)) {
        found.format = kTextureImagePng;
        header = png_header(data, size, found, state);
        if (header == Header::malformed) message = "malformed PNG texture image header";
    } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        found.format = kTextureImageJpeg;
        header = jpeg_header(data, size, found, state);
        if (header == Header::malformed) message = "malformed JPEG texture image header";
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
    if (header == Header::no_memory) {
        message = "texture image allocation failed";
        return false;
    }
    if (header == Header::malformed) return false;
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

// Null when the pixels are decoded, else the refusal.
const char *decode_png(HeaderState &state, std::vector<u8> &pixels) {
    const char *malformed = "malformed PNG/JPEG texture image payload";
    size_t needed = 0;
    if (spng_decoded_image_size(state.png.get(), SPNG_FMT_RGBA8, &needed) != 0) return malformed;
    // The decoder reads the header the probe read, so this is a guard: the image is refused
    // rather than written past or left part-filled should the two ever disagree.
    if (needed != pixels.size()) return "texture dimensions changed during decode";
    if (spng_decode_image(state.png.get(), pixels.data(), pixels.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        return malformed;
    // The decoder stops once the pixels are complete, before the last image data chunk's CRC
    // and the end chunk. They are read here, so a damage there refuses the file as a damage in
    // any earlier critical chunk does. Anything else past the pixels (a file cut after them, a
    // stray ancillary chunk) leaves the picture whole and is let be.
    return spng_decode_chunks(state.png.get()) != SPNG_ECHUNK_CRC ? nullptr : malformed;
}

// Any warning (damaged entropy data, a premature end) refuses the file rather than showing
// whatever the decoder made of it; progressive files are held to the library's scan limit.
bool decode_jpeg(const u8 *data, size_t size, const TextureImageProbe &probe, HeaderState &state,
                 std::vector<u8> &pixels) {
    const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    const bool cmyk = state.jpeg_colorspace == TJCS_CMYK || state.jpeg_colorspace == TJCS_YCCK;
    if (tjDecompress2(state.jpeg.get(), data, static_cast<unsigned long>(size), pixels.data(),
                      static_cast<int>(probe.width), 0, static_cast<int>(probe.height), cmyk ? TJPF_CMYK : TJPF_RGBA,
                      flags) != 0)
        return false;
    if (cmyk) {
        // Four-channel files are stored inverted (as Adobe software writes them): each colour
        // is its ink value scaled by the black channel.
        for (size_t i = 0; i < pixels.size(); i += 4) {
            const u8 k = pixels[i + 3];
            pixels[i] = scale_8x8(pixels[i], k);
            pixels[i + 1] = scale_8x8(pixels[i + 1], k);
            pixels[i + 2] = scale_8x8(pixels[i + 2], k);
            pixels[i + 3] = 255;
        }
    }
    return true;
}

bool decode_impl(const u8 *data, size_t size, u64 budget, DecodedTextureImage &image, const char *&message) {
    TextureImageProbe probe;
    HeaderState state;
    if (!probe_impl(data, size, budget, probe, message, state)) return false;
    const size_t bytes = static_cast<size_t>(probe.width) * probe.height * 4;
    std::vector<u8> pixels(bytes, 0);
    bool ok = false;
    switch (probe.format) {
    case kTextureImageWebp:
        ok = WebPDecodeRGBAInto(data, size, pixels.data(), bytes, static_cast<int>(probe.width * 4)) != nullptr;
        if (!ok) message = "malformed WebP texture image payload";
        break;
    case kTextureImagePng:
        if (const char *refused = decode_png(state, pixels)) message = refused;
        else ok = true;
        break;
    default:
        ok = decode_jpeg(data, size, probe, state, pixels);
        if (!ok) message = "malformed PNG/JPEG texture image payload";
        break;
    }
    if (!ok) return false;
    image.width = probe.width;
    image.height = probe.height;
    image.pixels = std::move(pixels);
    return true;
}

}  // namespace

bool texture_image_is_png(const u8 *data, size_t size) {
    return data && size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}

bool texture_image_probe(const u8 *data, size_t size, u64 budget, TextureImageProbe &probe,
                         const char *&message) {
    message = "";
    try {
        HeaderState state;
        return probe_impl(data, size, budget, probe, message, state);
    } catch (const std::bad_alloc &) {
        probe = TextureImageProbe{};
        message = "texture image allocation failed";
        return false;
    }
}

bool texture_image_decode(const u8 *data, size_t size, u64 budget, DecodedTextureImage &image,
                          const char *&message) {
    message = "";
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
