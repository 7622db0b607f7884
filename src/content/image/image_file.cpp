#include "content/image/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "content/image/image_decode.h"

const char *texture_image_read_file(const char *path, std::vector<u8> &data) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot be opened";
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(::fdopen(fd, "rb"), std::fclose);
    if (!file) {
        ::close(fd);
        return "cannot be opened";
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size < 1 || static_cast<u64>(st.st_size) > kTextureImageMaxEncoded)
        return "file size outside 1 byte to 64 MiB";
    data.resize(static_cast<size_t>(st.st_size));
    if (std::fread(data.data(), 1, data.size(), file.get()) != data.size()) return "cannot be read";
    return nullptr;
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
        message = "texture image allocation failed";
    }
    std::fprintf(stderr, "quillmere: texture replacement %s refused: %s\n", path, message);
    return nullptr;
}
