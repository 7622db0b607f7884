// psx-headless-run as the tests run it: the program from the build tree with arguments, and
// what it leaves (its text output, its picture read back with stb, which every test links).
#pragma once
#include <stb/stb_image.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support.h"

namespace qmtest {

inline std::filesystem::path build_dir() {
    const char *dir = std::getenv("QM_BUILD_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

// The tool is psx-headless-run, or a variant of it built with another game unit.
inline ChildResult run_headless(const std::vector<std::string> &args, const char *name = "psx-headless-run") {
    return run_in_child({}, [&] {
        const std::string tool = (build_dir() / name).string();
        std::vector<char *> argv{const_cast<char *>(tool.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        return 127;
    });
}

inline std::string read_text(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<unsigned char> read_bytes(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
    // The pixel as 0xRRGGBB.
    unsigned rgb_at(int x, int y) const {
        const unsigned char *p = at(x, y);
        return static_cast<unsigned>(p[0]) << 16 | static_cast<unsigned>(p[1]) << 8 | p[2];
    }
};

inline Picture read_png(const std::filesystem::path &p) {
    Picture pic;
    int channels = 0;
    unsigned char *data = stbi_load(p.c_str(), &pic.w, &pic.h, &channels, 3);
    if (!data) return pic;
    pic.rgb.assign(data, data + static_cast<size_t>(pic.w) * pic.h * 3);
    stbi_image_free(data);
    return pic;
}

}  // namespace qmtest
