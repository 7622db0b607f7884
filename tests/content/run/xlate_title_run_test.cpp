// The stand-in title with capture on: its HUD's Shift-JIS strings show up in the translator's
// "todo" list with the addresses they were passed from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <filesystem>
#include <vector>

#include "content/text_xlate.h"
#include "support.h"
#include "title_machine.h"

namespace {

TEST(TextXlateTitleRun, CaptureListsTheHudsShiftJisStrings) {
    const qmtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "translations");
    ::unsetenv("PSX_LANG");
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    text_xlate_init(dir.path().c_str(), "en");
    ::unsetenv("PSX_XLATE_CAPTURE");

    CPUState cpu{};
    title_test::RunOptions opt;
    opt.frames = title_test::kBootFrames + 300;
    ASSERT_TRUE(title_test::run(cpu, opt));

    std::vector<char> buf(1 << 16);
    ASSERT_GT(text_xlate_debug_json("todo", buf.data(), static_cast<int>(buf.size())), 0);
    const std::string todo = buf.data();
    // "Stage" in katakana and the stage number, passed from the title's own data.
    const size_t at = todo.find("\"hex\":\"83588365815b835731\"");
    ASSERT_NE(at, std::string::npos) << todo;
    const size_t rec = todo.rfind('{', at);
    const size_t addr = todo.find("\"addr\":\"", rec);
    ASSERT_LT(addr, at) << todo;
    const u32 where = static_cast<u32>(std::strtoul(todo.c_str() + addr + 8, nullptr, 16));
    EXPECT_GE(where, 0x80010000u) << todo;
    EXPECT_LT(where, 0x80020000u) << todo;
}

}  // namespace
