/*
 * Encodes 8-bit RGB or RGBA pixels as a PNG into a stdio stream that the caller opened and still
 * has to close. The RGB entry point passes through the general one, which checks its input,
 * encodes with libspng and flushes. A file-wide switch makes writes fail on purpose.
 */
#include "content/png_writer.h"

#include <spng.h>

#include <memory>

#include "content/content_test_seams.h"

namespace {

// zlib's fastest level: screenshots and dumps are written while the game runs.
constexpr int kCompressionLevel = 1;

struct SpngFree {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

bool s_test_failure = false;

}  // namespace

void png_writer_set_test_failure(int on) { s_test_failure = on != 0; }

int png_write_channels(std::FILE *file, const unsigned char *pixels, unsigned width, unsigned height,
                       unsigned channels) {
    if (!file || !pixels || width == 0 || height == 0 || (channels != 3 && channels != 4)) return 0;
    // The PNG format caps each side at 2^31 - 1.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return 0;
    // The simulated failure leaves just the signature in the file, so callers meet a partly
    // written file along with the result 0.
    if (s_test_failure) {
        static const unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        std::fwrite(kSignature, 1, sizeof kSignature, file);
        return 0;
    }
    const std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return 0;
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    // The colour type must agree with channels: SPNG_FMT_PNG below takes the pixels in the layout
    // this header describes.
    ihdr.color_type = channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    const size_t bytes = static_cast<size_t>(width) * height * channels;
    // The chain stops at the first call that fails. Finalizing also writes the closing chunk,
    // without which the PNG would be incomplete.
    const bool encoded = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel) == 0 &&
                         spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE) == 0 &&
                         spng_set_ihdr(ctx.get(), &ihdr) == 0 && spng_set_png_file(ctx.get(), file) == 0 &&
                         spng_encode_image(ctx.get(), pixels, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    // The last buffered bytes reach the file only at a flush: a full disk shows up there.
    const bool flushed = std::fflush(file) == 0;
    return encoded && flushed && !std::ferror(file) ? 1 : 0;
}

int png_write_rgb(std::FILE *file, const unsigned char *rgb, unsigned width, unsigned height) {
    return png_write_channels(file, rgb, width, height, 3);
}
