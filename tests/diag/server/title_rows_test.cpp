// The device and BIOS rows on the stand-in title: what its CD-ROM, DMA, interrupt and BIOS use
// looks like through the debug server while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "debug_client.h"
#include "json_reader.h"
#include "launcher_runner.h"

using qmtest::Json;

namespace {

Json ask(int port, const std::string &body) {
    const qmtest::DebugReply r = qmtest::debug_request(port, "{\"id\":3," + body + "}\n");
    std::string joined;
    for (char c : r.text)
        if (c != '\n') joined.push_back(c);
    Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(joined, &j, &error)) << joined.substr(0, 300) << ": " << error;
    return j;
}

std::string hex_text(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void write_word(int port, unsigned addr, unsigned value) {
    for (unsigned b = 0; b < 4; ++b) {
        char req[96];
        std::snprintf(req, sizeof req, "\"cmd\":\"write_ram\",\"addr\":\"%X\",\"val\":\"%X\"", addr + b, (value >> (8 * b)) & 0xFFu);
        EXPECT_TRUE(ask(port, req)["ok"].b);
    }
}

TEST(DebugServedTitle, DeviceAndBiosRowsShowTheTitle) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;

    // Nothing has armed the cycle watch yet: it is off, with its default of 16 hits.
    const Json watch = ask(port, "\"cmd\":\"cyc_watch_dump\"");
    EXPECT_EQ(watch["armed"].u64(), 0u);
    EXPECT_EQ(watch["max_hits"].u64(), 16u);

    // Wait for the title to have read its disc and printed something (up to five minutes, for a
    // sanitizer build on a busy machine; the loop ends as soon as it has).
    Json cmds;
    for (int i = 0; i < 3000; ++i) {
        cmds = ask(port, "\"cmd\":\"cdrom_command_history\"");
        if (cmds["total"].u64() >= 4 && ask(port, "\"cmd\":\"guest_tty_dump\"")["total"].u64() > 0 &&
            ask(port, "\"cmd\":\"dma_cdrom_history\"")["total"].u64() >= 6 &&
            !ask(port, "\"cmd\":\"cdrom_sector_history\",\"lba\":\"16\"")["entries"].items.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    cmds = ask(port, "\"cmd\":\"cdrom_command_history\"");
    EXPECT_EQ(cmds["oldest"].u64(), 0u);
    std::set<std::string> seen;
    unsigned long long prev = ~0ull;
    for (const Json &e : cmds["entries"].items) {
        EXPECT_LT(e["seq"].u64(), prev);
        prev = e["seq"].u64();
        seen.insert(e["cmd"].text);
    }
    EXPECT_TRUE(seen.count("0x02")) << "Setloc";
    EXPECT_TRUE(seen.count("0x06")) << "ReadN";

    // "lba" is read as hexadecimal text: 16 and "0x10" are LBA 16, "16" is LBA 22.
    for (const char *key : {"16", "\"0x10\"", "\"16\""}) {
        const Json h = ask(port, std::string("\"cmd\":\"cdrom_sector_history\",\"lba\":") + key);
        const long want = std::string(key) == "\"16\"" ? 22 : 16;
        EXPECT_FALSE(h["entries"].items.empty()) << key;
        for (const Json &e : h["entries"].items) EXPECT_EQ(std::stol(e["lba"].text), want) << key;
    }

    const Json dma = ask(port, "\"cmd\":\"dma_cdrom_history\",\"newest\":1,\"count\":5");
    ASSERT_EQ(dma["entries"].items.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(dma["entries"][i]["seq"].u64(), dma["total"].u64() - 5 + i);

    EXPECT_NE(ask(port, "\"cmd\":\"irq_state\"")["i_mask"].text, "0x00000000");
    const Json next = ask(port, "\"cmd\":\"cycles_to_next_event\"");
    bool idle = false;
    for (const char *dev : {"timers", "cdrom", "dma", "sio"}) idle = idle || next[dev].u64() == 4294967295ull;
    EXPECT_TRUE(idle);

    const Json tty = ask(port, "\"cmd\":\"guest_tty_dump\"");
    EXPECT_GT(tty["tail"].u64(), 0u);
    EXPECT_NE(hex_text(tty["hex"].text).find_first_not_of(" \r\n"), std::string::npos);

    // QuillBIOS keeps the event table's base and size at 0x120 and 0x124.
    const Json snap = ask(port, "\"cmd\":\"evcb_snapshot\"")["snapshot"];
    const unsigned long long size = snap["evcb_total_bytes"].u64();
    EXPECT_GT(size, 27u);
    EXPECT_EQ(snap["entries"].items.size(), snap["entry_count"].u64());
    EXPECT_FALSE(snap["entries"].items.empty());
    write_word(port, 0x124, 1000);
    EXPECT_EQ(ask(port, "\"cmd\":\"evcb_snapshot\"")["snapshot"]["entries"].items.size(), 32u);
    write_word(port, 0x124, 0);
    const Json none = ask(port, "\"cmd\":\"evcb_snapshot\"")["snapshot"];
    EXPECT_EQ(none["entry_count"].u64(), 0u);
    EXPECT_TRUE(none["entries"].items.empty());
    write_word(port, 0x124, static_cast<unsigned>(size));

    EXPECT_EQ(qmtest::debug_request(port, "{\"id\":21,\"cmd\":\"quit\"}\n").text, "{\"id\":21,\"ok\":true}\n");
    EXPECT_EQ(prog.wait(30000), 0);
}

}  // namespace
