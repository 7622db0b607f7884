/*
 * Loads one replacement image in up to three steps: read the file, optionally insist on the PNG
 * signature, decode. The first step to refuse supplies a fixed text, and the loader prints it and
 * returns null.
 */
#include "content/image/image_file.h"

#include <memory>

#include "util/echo_text.h"
#include "content/image/image_decode.h"
#include "platform/file_read.h"

const char *texture_image_read_file(const char *path, std::vector<u8> &data) {
    PlatformReadFailure failure;
    if (platform_read_file(path, kTextureImageMaxEncoded, data, &failure)) {
        // An empty file reads successfully, so it is refused here with the same text as one over
        // the limit.
        if (!data.empty()) return nullptr;
        return "file size outside 1 byte to 64 MiB";
    }
    if (failure.not_regular) return "not a regular file";
    if (failure.too_large) return "file size outside 1 byte to 64 MiB";
    return failure.read_failed ? "cannot be read" : "cannot be opened";
}

std::shared_ptr<DecodedTextureImage> texture_image_load_file(const char *path, u64 budget, bool png_only) {
    const char *message = "";
    try {
        std::vector<u8> data;
        auto image = std::make_shared<DecodedTextureImage>();
        if (const char *why = texture_image_read_file(path, data))
            message = why;
        else if (png_only && !texture_image_is_png(data.data(), data.size()))
            message = "not a PNG file";
        else if (texture_image_decode(data.data(), data.size(), budget, *image, message))
            return image;
    } catch (...) {
        // Any exception is reported as a lack of memory. The buffers are already released here,
        // but message points to fixed text and stays valid.
        message = "texture image allocation failed";
    }
    // Said also when no memory is left (the reason may be just that): the echo allocates nothing.
    std::fprintf(stderr, "quillmere: texture replacement %s refused: %s\n", echo_path(path ? path : "").c_str(),
                 message);
    return nullptr;
}
