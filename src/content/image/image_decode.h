// Replacement texture images: PNG, JPEG or WebP bytes in, RGBA pixels out. The format is
// told by the file's signature, the size is read from the header before any pixel memory is
// taken, and every refusal comes back as a fixed message. Stateless; any thread may call it.
#pragma once
#include <cstddef>
#include <vector>

#include "util/types.h"

// Largest encoded file accepted: 64 MiB.
constexpr u64 kTextureImageMaxEncoded = 67108864;
// Largest side in pixels, and largest pixel count (64 MiB of RGBA).
constexpr u32 kTextureImageMaxSide = 8192;
constexpr u64 kTextureImageMaxPixels = 16777216;

enum TextureImageFormat : s32 { kTextureImagePng = 0, kTextureImageJpeg = 1, kTextureImageWebp = 2 };

struct TextureImageProbe {
    u32 width = 0;
    u32 height = 0;
    s32 format = 0;  // TextureImageFormat
};

struct DecodedTextureImage {
    u32 width = 0;
    u32 height = 0;
    std::vector<u8> pixels;  // width * height * 4 bytes: R, G, B, A, rows top to bottom
};

// True when data starts with the PNG signature.
bool texture_image_is_png(const u8 *data, size_t size);
// Reads format and size from the header; budget is the most RGBA bytes the caller accepts.
// On failure the probe is zero and message says why. message is set to "" first. Messages are
// fixed texts: a refusal for want of memory never needs memory to say so.
bool texture_image_probe(const u8 *data, size_t size, u64 budget, TextureImageProbe &probe,
                         const char *&message);
// Decodes into image (emptied first, its old storage released). On failure image stays empty.
bool texture_image_decode(const u8 *data, size_t size, u64 budget, DecodedTextureImage &image,
                          const char *&message);
