// Bezel artwork: the file is read whole and decoded in memory (PNG, JPEG or WebP, through the
// replacement image decoder), so a file that is missing, unreadable or not such an image, and a
// path that holds no file (a folder, a FIFO, a device), is reported in the one line and the run
// goes on without a bezel.
#include "host/host_bezel.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "util/echo_text.h"
#include "content/image/image_decode.h"
#include "host/exe_dir.h"
#include "platform/file_read.h"
#include "present/presentation.h"

namespace fs = std::filesystem;

extern "C" {

int host_bezel_load(const char *path, const char *argv0) {
    if (!path || !*path) return 0;
    fs::path file = path;
    if (file.is_relative()) file = QuillmereV4::exe_dir_from_argv(argv0) / file;
    const std::string name = file.string();
    // Opened as a file: a FIFO, a folder or a device there is refused at once, never waited on
    // or read without end, and not loaded like any file that is no image; the size is held to
    // what an image file may be.
    std::vector<u8> bytes;
    if (!platform_read_file(file, kTextureImageMaxEncoded, bytes)) bytes.clear();
    DecodedTextureImage image;
    const char *why;
    if (bytes.empty() || !texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxPixels * 4, image, why)) {
        std::printf("quillmere: bezel artwork not loaded: %s\n", echo_path(name).c_str());
        return 0;
    }
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    gl_renderer_set_bezel(image.pixels.data(), w, h);
    std::printf("quillmere: bezel artwork %dx%d from %s\n", w, h, echo_path(name).c_str());
    return 1;
}

}  // extern "C"
