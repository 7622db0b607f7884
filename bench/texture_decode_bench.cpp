// Replacement image decoding as a texture pack's worker does it (texture_image_decode: libspng
// for PNG, libjpeg-turbo for JPEG), against the way it was done before: stb_image compiled in,
// behind the checks that validated a stream before it (PNG chunk lengths, JPEG Huffman table
// sizes). The pictures are the kind a pack holds: upscaled, hand-painted-looking textures of
// 256 x 256 and 1024 x 1024, PNG as an image editor saves them (zlib level 6, adaptive row
// filters) and JPEG at quality 90.
#include <benchmark/benchmark.h>
#include <spng.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "content/image/image_decode.h"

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
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<u8>;

// Smooth shading, painted strokes and a little grain, scaled up 4x from the source texels.
Bytes texture_rgba(u32 side) {
    Bytes px(static_cast<size_t>(side) * side * 4);
    for (u32 y = 0; y < side; ++y)
        for (u32 x = 0; x < side; ++x) {
            const u32 sx = x / 4, sy = y / 4;
            const double shade = 0.5 + 0.5 * std::sin(sx * 0.11) * std::cos(sy * 0.07);
            const u32 grain = (sx * 2654435761u ^ sy * 40503u) >> 28;
            u8 *p = &px[(static_cast<size_t>(y) * side + x) * 4];
            p[0] = static_cast<u8>(60 + 150 * shade + grain);
            p[1] = static_cast<u8>(40 + 100 * shade + ((sx + sy) % 23 == 0 ? 60 : 0));
            p[2] = static_cast<u8>(30 + 80 * (1 - shade) + grain);
            p[3] = static_cast<u8>((sx ^ sy) % 31 == 0 ? 0 : 255);
        }
    return px;
}

Bytes png_of(const Bytes &rgba, u32 side) {
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6);
    spng_ihdr ihdr{};
    ihdr.width = ihdr.height = side;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    Bytes out;
    if (spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t size = 0;
        int error = 0;
        if (u8 *png = static_cast<u8 *>(spng_get_png_buffer(ctx, &size, &error))) {
            out.assign(png, png + size);
            std::free(png);
        }
    }
    spng_ctx_free(ctx);
    return out;
}

Bytes jpeg_of(const Bytes &rgba, u32 side) {
    tjhandle handle = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    Bytes out;
    if (tjCompress2(handle, rgba.data(), static_cast<int>(side), 0, static_cast<int>(side), TJPF_RGBA, &jpeg, &size,
                    TJSAMP_420, 90, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

const Bytes &file(bool png, u32 side) {
    static Bytes files[2][2];
    Bytes &f = files[png ? 1 : 0][side > 256 ? 1 : 0];
    if (f.empty()) f = png ? png_of(texture_rgba(side), side) : jpeg_of(texture_rgba(side), side);
    return f;
}

// The previous decoder's checks before stb_image: every PNG chunk's declared length within the
// file, every JPEG Huffman table of at most 256 codes.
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

bool jpeg_tables_sound(const u8 *data, size_t size) {
    auto byte = [&](size_t i) -> size_t { return i < size ? data[i] : 0; };
    size_t at = 2;
    while (at < size) {
        if (data[at] != 0xFF) {
            ++at;
            continue;
        }
        size_t next = at + 1;
        while (next < size && data[next] == 0xFF) ++next;
        if (next >= size) return true;
        const u8 marker = data[next];
        at = next + 1;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) continue;
        const size_t length = (byte(at) << 8) | byte(at + 1);
        if (marker == 0xC4) {
            long left = static_cast<long>(length) - 2;
            size_t p = at + 2;
            while (left > 0) {
                ++p;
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

void BM_TextureDecode(benchmark::State &state) {
    const bool png = state.range(0) != 0;
    const u32 side = static_cast<u32>(state.range(1));
    const Bytes &f = file(png, side);
    for (auto _ : state) {
        DecodedTextureImage image;
        const char *message;
        if (!texture_image_decode(f.data(), f.size(), 64u << 20, image, message)) state.SkipWithError(message);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * side * side * 4);
    state.SetLabel(png ? "png libspng" : "jpeg libjpeg-turbo");
}
BENCHMARK(BM_TextureDecode)->ArgsProduct({{1, 0}, {256, 1024}})->Unit(benchmark::kMicrosecond);

// The same files through the checks and stb_image, copied into the record as before.
void BM_TextureDecodeCheckedStb(benchmark::State &state) {
    const bool png = state.range(0) != 0;
    const u32 side = static_cast<u32>(state.range(1));
    const Bytes &f = file(png, side);
    for (auto _ : state) {
        if (!(png ? png_chunks_fit(f.data(), f.size()) : jpeg_tables_sound(f.data(), f.size())))
            state.SkipWithError("refused by the checks");
        int w = 0, h = 0, comp = 0;
        stbi_uc *px = stbi_load_from_memory(f.data(), static_cast<int>(f.size()), &w, &h, &comp, 4);
        if (!px) state.SkipWithError("stb_image refused the file");
        const Bytes pixels(px, px + static_cast<size_t>(w) * h * 4);
        stbi_image_free(px);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * side * side * 4);
    state.SetLabel(png ? "png stb_image" : "jpeg stb_image");
}
BENCHMARK(BM_TextureDecodeCheckedStb)->ArgsProduct({{1, 0}, {256, 1024}})->Unit(benchmark::kMicrosecond);

}  // namespace
