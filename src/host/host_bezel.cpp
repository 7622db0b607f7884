// Bezel artwork: the file is read whole and decoded in memory, so a file that is missing,
// unreadable or not an image is reported in one line and the run goes on without a bezel.
#include "host/host_bezel.h"

#include <stb/stb_image.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "present/presentation.h"

namespace fs = std::filesystem;

extern "C" {

int host_bezel_load(const char *path, const char *argv0) {
    if (!path || !*path) return 0;
    fs::path file = path;
    if (file.is_relative()) file = QuillmereV4::exe_dir_from_argv(argv0) / file;
    const std::string name = file.string();
    std::vector<unsigned char> bytes;
    if (std::ifstream in{file, std::ios::binary}) bytes.assign(std::istreambuf_iterator<char>(in), {});
    int w = 0, h = 0, n = 0;
    unsigned char *px = bytes.empty() || bytes.size() > INT_MAX
                            ? nullptr
                            : stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
    if (!px) {
        std::printf("quillmere: bezel artwork not loaded: %s\n", name.c_str());
        return 0;
    }
    gl_renderer_set_bezel(px, w, h);
    stbi_image_free(px);
    std::printf("quillmere: bezel artwork %dx%d from %s\n", w, h, name.c_str());
    return 1;
}

}  // extern "C"
