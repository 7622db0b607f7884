// Fixtures for the hash-named pack tests: pack folders of empty files named by hashes, PNGs
// written by stb_image_write, a synthetic VRAM image and an owning pack handle.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>
#include <zlib.h>

#include "content/hash_pack/hd_texture_pack.h"
#include "png_file.h"
#include "support.h"

namespace hdtest {

namespace fs = std::filesystem;

struct PackDeleter {
    void operator()(HdTexturePack *p) const { hd_texture_pack_destroy(p); }
};
using PackPtr = std::unique_ptr<HdTexturePack, PackDeleter>;

inline void touch(const fs::path &p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary);
}

inline void write_text(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string hex_name(unsigned tex, unsigned clut) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08X-%08X.png", tex, clut);
    return buf;
}

// Opens the pack at root, failing the test with the message when it cannot.
inline PackPtr open_pack(const fs::path &root) {
    HdTexturePack *p = nullptr;
    char error[256];
    EXPECT_EQ(hd_texture_pack_create(root.c_str(), &p, error, sizeof error), 1) << error;
    return PackPtr(p);
}

// The error text of a creation that must fail.
inline std::string create_error(const std::string &root) {
    HdTexturePack *p = reinterpret_cast<HdTexturePack *>(&p);
    char error[256] = "stale";
    const int rc = hd_texture_pack_create(root.c_str(), &p, error, sizeof error);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(p, nullptr);
    if (p) hd_texture_pack_destroy(p);
    return error;
}

// An RGBA PNG of w x h whose pixel (x, y) is colour(x, y).
template <class Colour>
void write_png(const fs::path &p, int w, int h, Colour colour) {
    std::vector<unsigned char> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned c = colour(x, y);
            for (int k = 0; k < 4; ++k) rgba[(size_t(y) * w + x) * 4 + k] = static_cast<unsigned char>(c >> (24 - 8 * k));
        }
    fs::create_directories(p.parent_path());
    ASSERT_NE(stbi_write_png(p.c_str(), w, h, 4, rgba.data(), w * 4), 0) << p;
}

// A w x h black PNG stored as 1-bit grey and compressed by zlib: large images that are quick
// to write and to decode (they still decode to w x h RGBA pixels).
inline void write_black_png(const fs::path &p, u32 w, u32 h) {
    const size_t row = (w + 7) / 8 + 1;  // filter byte, then the bits
    const std::string png = qmtest::png_file(w, h, 1, 0, std::vector<unsigned char>(row * h, 0));  // 1-bit grey
    ASSERT_FALSE(png.empty());
    write_text(p, png);
}

// The pack's tracking as an "HDT1" block.
inline std::vector<u8> save_state(const HdTexturePack *pack) {
    u8 *data = nullptr;
    size_t size = 0;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack, &data, &size), 1);
    std::vector<u8> out(data, data + size);
    std::free(data);
    return out;
}

// A 1024 x 512 VRAM image of seeded random words.
inline std::vector<u16> random_vram(unsigned seed) {
    std::vector<u16> vram(1024 * 512);
    std::mt19937 rng(seed);
    for (u16 &w : vram) w = static_cast<u16>(rng());
    return vram;
}

// The checker script in this test folder (the folder is compiled in, so the tests may run
// from anywhere).
inline fs::path check_script() { return fs::path(QM_CONTENT_TEST_DIR) / "hd_pack_check.py"; }

// Runs the checker script with arguments; its stdout, or "" on failure.
inline std::string run_python(const std::string &args, int *status = nullptr) {
    const std::string cmd = "python3 '" + check_script().string() + "' " + args;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

}  // namespace hdtest
