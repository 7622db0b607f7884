// overlay_dump on the stand-in title after it read its overlay module from disc into RAM: one
// file per run of dirty pages, named by the CRC-32 of the bytes read_ram shows, in address
// order; and a folder name from the request never reaches a shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dispatch/code_guard.h"
#include "run_line.h"
#include "support.h"
#include "title_machine.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;
namespace fs = std::filesystem;

namespace {

// CRC-32 (reflected, polynomial 0xEDB88320), bit by bit.
u32 crc32_of(const std::vector<u8> &bytes) {
    u32 crc = 0xFFFFFFFFu;
    for (u8 b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<u8> read_ram_bytes(u32 offset, u32 size) {
    char line[96];
    std::snprintf(line, sizeof line, R"({"id":1,"cmd":"read_ram","addr":"%08X","len":%u})", 0x80000000u + offset, size);
    const Json r = run_json(line);
    const std::string &hex = r["hex"].text;
    std::vector<u8> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u8>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::vector<u8> file_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

Json dump(const std::string &extra) {
    const std::string text = run("{\"id\":5,\"cmd\":\"overlay_dump\"" + extra + "}");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    Json j;
    EXPECT_TRUE(qmtest::json_parse(text, &j)) << text.substr(0, 300);
    return j;
}

TEST(OverlayDumpTitle, DirtyPageRunsAsFilesNamedByTheirCrc) {
    CPUState cpu{};
    title_test::RunOptions opt;
    opt.frames = title_test::kBootFrames + 60;
    ASSERT_TRUE(title_test::run(cpu, opt));

    const qmtest::TempDir tmp(true);
    const fs::path out = tmp.path() / "dumps";
    const Json r = dump(",\"dir\":\"" + out.string() + "\"");
    const std::vector<Json> &regions = r["regions"].items;
    ASSERT_FALSE(regions.empty()) << "no overlay pages dirty after the title's loading";
    u64 last_end = 0;
    std::vector<std::string> names;
    for (const Json &reg : regions) {
        const u32 addr = static_cast<u32>(reg["addr"].u64()), size = static_cast<u32>(reg["size"].u64());
        EXPECT_GE(addr, 0x98000u);
        EXPECT_GT(addr, last_end == 0 ? 0 : last_end) << "regions not in address order or touching";
        last_end = u64(addr) + size;
        const std::vector<u8> bytes = read_ram_bytes(addr, size);
        char want[16];
        std::snprintf(want, sizeof want, "%08X.bin", crc32_of(bytes));
        EXPECT_EQ(reg["file"].text, want);
        EXPECT_EQ(reg["crc32"].text, "0x" + std::string(want, 8));
        EXPECT_EQ(file_bytes(out / want), bytes);
        names.push_back(reg["file"].text);
    }
    // A second run names the same files.
    const Json again = dump(",\"dir\":\"" + out.string() + "\"");
    ASSERT_EQ(again["regions"].items.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(again["regions"][i]["file"].text, names[i]);

    // From page 0: a dirty first page is listed first.
    dirty_ram_mark_executable_range(0, 4096);
    const Json all = dump(",\"lo\":0,\"dir\":\"" + out.string() + "\"");
    ASSERT_FALSE(all["regions"].items.empty());
    EXPECT_EQ(all["regions"][0]["addr"].text, "0x00000000");
    EXPECT_GT(all["regions"].items.size(), regions.size() - 1);

    // A folder name built to break out of a shell command is only a folder name. Quoted, it is
    // the JSON string it is, escapes undone (before, the name was cut at the escaped quote: a
    // folder "x\" that nobody named); bare, the value runs to a blank, comma or brace, quotes
    // and tabs and all.
    dump(R"(,"lo":"0x98000","dir":"x\"; touch pwned; \"y")");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "x\"; touch pwned; \"y"));
    const std::string bare = "x\";touch\tpwned;\"y";  // a tab separates words for a shell
    dump(",\"lo\":\"0x98000\",\"dir\":" + bare);
    EXPECT_TRUE(fs::is_directory(tmp.path() / bare));
    std::vector<std::string> made;
    for (const auto &e : fs::directory_iterator(tmp.path())) made.push_back(e.path().filename().string());
    std::sort(made.begin(), made.end());
    std::vector<std::string> want = {"dumps", "x\"; touch pwned; \"y", bare};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(made, want);

    for (const char *line : {R"({"id":6,"cmd":"overlay_loader_status"})", R"({"id":7,"cmd":"overlay_native_ring"})",
                             R"({"id":8,"cmd":"autocompile_status"})"})
        EXPECT_TRUE(run_json(line)["ok"].b) << line;
}

}  // namespace
