// The text translation over a headless guest run: the program hands two Shift-JIS strings to a
// print routine that echoes them to the TTY; the table translates the first one only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/text_xlate.h"
#include "core/bus/mmio.h"
#include "guest_harness/guest_harness.h"
#include "support.h"

namespace {

constexpr u32 kDone = 0x600DC0DEu;

std::string s_tty;
void on_tty(u8 byte) { s_tty.push_back(static_cast<char>(byte)); }

std::string full_width(const char *ascii) {
    std::string out;
    for (const char *c = ascii; *c; ++c) {
        const u16 code = fw_sjis_for_ascii(static_cast<u8>(*c));
        out.push_back(static_cast<char>(code >> 8));
        out.push_back(static_cast<char>(code & 0xFF));
    }
    return out;
}

TEST(TextXlateRun, PrintRoutineEchoesTheTranslatedFullWidthText) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("xlate_print"));
    ASSERT_FALSE(exe.payload.empty());
    const qmtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "translations");
    std::ofstream(dir.path() / "translations" / "hud.toml")
        << "[[entry]]\nsrc_hex = \"83588365815b8357\"\nen = \"Stage\"\n";
    ::unsetenv("PSX_LANG");
    ::unsetenv("PSX_XLATE_LE");
    text_xlate_init(dir.path().c_str(), "en");

    guest_harness::Machine m;
    m.boot();
    m.load(exe);
    s_tty.clear();
    g_mmio_exp2_tx_observer = on_tty;
    m.run();
    g_mmio_exp2_tx_observer = nullptr;
    ASSERT_EQ(m.mailbox(1), kDone);

    // The translated line in full width, the untranslated one as the program wrote it.
    EXPECT_EQ(s_tty, full_width("Stage") + "\n" + std::string("\x82\xA0\x82\xA2\x82\xA4") + "\n");
    char buf[4096];
    ASSERT_GT(text_xlate_debug_json("stats", buf, sizeof buf), 0);
    const std::string stats = buf;
    const size_t at = stats.find("\"hits\":");
    ASSERT_NE(at, std::string::npos) << stats;
    EXPECT_GT(std::strtoull(stats.c_str() + at + 7, nullptr, 10), 0u) << stats;
}

}  // namespace
