// Bezel artwork files: decoded images are reported with their size, anything else with one
// line, and a relative path is taken from the executable's folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/png_writer.h"
#include "host/host_bezel.h"
#include "host/host_test_seams.h"
#include "launcher/launcher.h"
#include "odd_files.h"
#include "support.h"

namespace {

std::string s_exe;

TEST(BezelArtwork, DecodedOrReportedAndTheRunGoesOn) {
    qmtest::TempDir dir;
    const std::string base = dir.path().string();
    s_exe = base + "/quillmere";
    QuillmereV4::launcher_set_self_exe_reader([] { return s_exe; });
    {
        std::FILE *f = std::fopen((base + "/frame.png").c_str(), "wb");
        ASSERT_TRUE(f);
        const unsigned char rgb[3 * 3 * 2] = {};
        ASSERT_TRUE(png_write_rgb(f, rgb, 3, 2));
        std::fclose(f);
        std::ofstream(base + "/notes.png") << "not an image";
        std::ofstream(base + "/empty.png");
    }
    const struct {
        std::string path, line;
        int decoded;
    } cases[] = {
        {"frame.png", "quillmere: bezel artwork 3x2 from " + base + "/frame.png\n", 1},
        {base + "/frame.png", "quillmere: bezel artwork 3x2 from " + base + "/frame.png\n", 1},
        {"notes.png", "quillmere: bezel artwork not loaded: " + base + "/notes.png\n", 0},
        {"empty.png", "quillmere: bezel artwork not loaded: " + base + "/empty.png\n", 0},
        {"missing.png", "quillmere: bezel artwork not loaded: " + base + "/missing.png\n", 0},
        {"", "", 0},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(host_bezel_load(c.path.c_str(), s_exe.c_str()), c.decoded) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.path;
    }
    QuillmereV4::launcher_set_self_exe_reader(nullptr);
}

// A path that holds no image file is not loaded, with the one line any such file gives: a FIFO
// nobody writes is not waited on, a link to /dev/zero not read without end.
TEST(BezelArtwork, APathThatHoldsNoFileIsNotLoadedAndNotWaitedOn) {
    qmtest::TempDir dir;
    int n = 0;
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        const std::string path = (dir.path() / ("odd" + std::to_string(n++) + ".png")).string();
        odd.make(path);
        testing::internal::CaptureStdout();
        EXPECT_EQ(host_bezel_load(path.c_str(), nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillmere: bezel artwork not loaded: " + path + "\n");
    }
}

}  // namespace
