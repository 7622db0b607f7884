// Debug commands that write a file named in their request, run in process: a device that takes
// nothing (/dev/full), a disk that fills while a good earlier dump sits at the path, a FIFO
// nobody reads and a folder. A failed write is answered as one, never as success, and never
// leaves a cut file where a whole one was; a FIFO is refused at once instead of holding the
// emulation thread.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "core/time/cycles.h"
#include "core/trace/event_ring.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/guest_cycle_profile.h"
#include "util/hash.h"
#include "widescreen/ws_census.h"
#include "guest_harness/guest_harness.h"
#include "full_disk.h"
#include "headless_tool.h"
#include "json_reader.h"
#include "watch/run_line.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using dbgtest::run_json;
using qmtest::read_text;

u16 s_vram_copy[1024 * 512];

struct DumpCommand {
    const char *name;
    std::string (*request)(const std::string &path);
    const char *open_error;   // the command's answer to a file it cannot open; null: the reason
    const char *write_error;  // its answer to a file cut short; null: the reason, which names it
};

std::string quoted(const std::string &path) { return "\"" + path + "\""; }

const DumpCommand kCommands[] = {
    {"event_ring_dump", [](const std::string &p) { return "{\"id\":1,\"cmd\":\"event_ring_dump\",\"path\":" + quoted(p) + "}"; },
     "event_ring file open failed", nullptr},
    {"overlay_fp_dump", [](const std::string &p) { return "{\"id\":1,\"cmd\":\"overlay_fp_dump\",\"path\":" + quoted(p) + "}"; },
     nullptr, nullptr},
    {"gcp_ring", [](const std::string &p) { return "{\"id\":1,\"cmd\":\"gcp_ring\",\"path\":" + quoted(p) + "}"; },
     "cannot open path", nullptr},
    {"ws_census",
     [](const std::string &p) { return "{\"id\":1,\"cmd\":\"ws_census\",\"start\":0,\"end\":99,\"out\":" + quoted(p) + "}"; },
     "census dump: cannot open file", nullptr},
    {"dirty_insn_dump_file",
     [](const std::string &p) { return "{\"id\":1,\"cmd\":\"dirty_insn_dump_file\",\"path\":" + quoted(p) + "}"; },
     "open failed", "write failed"},
    {"dirty_block_dump_file",
     [](const std::string &p) { return "{\"id\":1,\"cmd\":\"dirty_block_dump_file\",\"path\":" + quoted(p) + "}"; },
     "open failed", "write failed"},
    {"display_ring_aux",
     [](const std::string &p) { return "{\"id\":1,\"cmd\":\"display_ring_aux\",\"frame\":5,\"path\":" + quoted(p) + "}"; },
     "cannot open file", nullptr},
};

class DumpFiles : public ::testing::Test {
protected:
    // The display ring counts as started while slot 0 has its copy; frame 5 sits in slot 5.
    void SetUp() override {
        for (int i = 0; i < 3; ++i) event_ring_record(1, static_cast<u8>(i));
        ws_census_record(0x20);  // the census ring exists, so its dump writes a file
        saved_[0] = s_disp_ring[0];
        saved_[1] = s_disp_ring[5];
        if (!s_disp_ring[0].pixels) s_disp_ring[0].pixels = s_vram_copy;
        s_disp_ring[5] = DebugDispSlot{5, 1, {}, s_vram_copy};
    }
    void TearDown() override {
        s_disp_ring[0] = saved_[0];
        s_disp_ring[5] = saved_[1];
    }

private:
    DebugDispSlot saved_[2] = {};
};

// A device that takes nothing: answered as a failed write that says why, not as success.
TEST_F(DumpFiles, AWriteToDevFullIsAnsweredAsFailed) {
    for (const DumpCommand &c : kCommands) {
        SCOPED_TRACE(c.name);
        const qmtest::Json r = run_json(c.request("/dev/full"));
        EXPECT_FALSE(r["ok"].b);
        if (c.write_error) {
            EXPECT_EQ(r["error"].text, c.write_error);
        } else {
            EXPECT_NE(r["error"].text.find("/dev/full"), std::string::npos) << r["error"].text;
            EXPECT_NE(r["error"].text.find("No space left on device"), std::string::npos) << r["error"].text;
        }
    }
}

// A disk that fills while the dump is written: the good dump already at the path stays whole.
TEST_F(DumpFiles, AFullDiskLeavesTheEarlierDumpWhole) {
    qmtest::TempDir dir;
    for (const DumpCommand &c : kCommands) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / (std::string(c.name) + ".out");
        const qmtest::Json good = run_json(c.request(path.string()));
        ASSERT_TRUE(good["ok"].b) << good["error"].text;
        const std::string before = read_text(path);
        ASSERT_FALSE(before.empty());
        qmtest::Json r;
        {
            qmtest::FullDisk full;
            r = run_json(c.request(path.string()));
        }
        EXPECT_FALSE(r["ok"].b);
        if (c.write_error) {
            EXPECT_EQ(r["error"].text, c.write_error);
        } else {
            EXPECT_NE(r["error"].text.find("No space left on device"), std::string::npos) << r["error"].text;
        }
        EXPECT_EQ(read_text(path), before);
    }
}

// The reason is answered whole however long the path: its end says what went wrong.
TEST_F(DumpFiles, TheReasonForALongPathIsWhole) {
    qmtest::TempDir dir;
    fs::path folder = dir.path() / std::string(200, 'd') / std::string(200, 'e');
    fs::create_directories(folder);
    const fs::path path = folder / std::string(511 - folder.string().size() - 1, 'f');
    ASSERT_EQ(path.string().size(), 511u);
    qmtest::Json r;
    {
        qmtest::FullDisk full;
        r = run_json("{\"id\":1,\"cmd\":\"overlay_fp_dump\",\"path\":" + quoted(path.string()) + "}");
    }
    EXPECT_FALSE(r["ok"].b);
    EXPECT_EQ(r["error"].text, "'" + path.string() + "' was not written whole: No space left on device");
}

// A FIFO nobody reads and a folder are refused at once as files that cannot be opened; the
// FIFO stays a FIFO.
TEST_F(DumpFiles, AFifoOrAFolderIsAFileThatCannotBeOpened) {
    qmtest::TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const DumpCommand &c : kCommands) {
        SCOPED_TRACE(c.name);
        for (const fs::path &path : {fifo, dir.path()}) {
            SCOPED_TRACE(path.string());
            const qmtest::Json r = run_json(c.request(path.string()));
            EXPECT_FALSE(r["ok"].b);
            if (c.open_error) {
                EXPECT_EQ(r["error"].text, c.open_error);
            } else {
                EXPECT_NE(r["error"].text.find(path.string()), std::string::npos) << r["error"].text;
            }
        }
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
    // A picture's path is refused the same way.
    EXPECT_EQ(run_json("{\"id\":1,\"cmd\":\"dump_buffer\",\"path\":\"" + fifo.string() + "\"}")["error"].text,
              "cannot open file: is a FIFO with no reader");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// An empty path names no file: refused as one that cannot be opened, and nothing is written
// under a default name in the working folder.
TEST_F(DumpFiles, AnEmptyPathIsAFileThatCannotBeOpened) {
    qmtest::TempDir dir;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    for (const DumpCommand &c : kCommands) {
        // gcp_ring without a path answers its summary and writes nothing.
        if (std::string(c.name) == "gcp_ring") continue;
        SCOPED_TRACE(c.name);
        const qmtest::Json r = run_json(c.request(""));
        EXPECT_FALSE(r["ok"].b);
        if (c.open_error) {
            EXPECT_EQ(r["error"].text, c.open_error);
        }
    }
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

#if !defined(__SANITIZE_ADDRESS__)
// gcp_ring's CSV whose text cannot be had for want of memory answers "oom" and leaves the
// earlier file as it was.
TEST(DumpFilesGcp, NoMemoryForTheTextIsOom) {
    qmtest::TempDir dir;
    const fs::path path = dir.path() / "gcp.csv";
    std::ofstream(path) << "earlier\n";
    const qmtest::ChildResult r = qmtest::run_in_child({}, [&] {
        for (u64 i = 0; i < 524288; ++i) gcp_record(i * 4096, 1);  // a full ring: some 40 MiB of text
        if (!qmtest::limit_address_space(16u << 20)) return 1;
        const qmtest::Json reply = run_json("{\"id\":1,\"cmd\":\"gcp_ring\",\"path\":" + quoted(path.string()) + "}");
        std::printf("%s\n", reply["error"].text.c_str());
        return reply["ok"].b || reply["error"].text != "oom" ? 2 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_text(path), "earlier\n");
}
#endif

// overlay_dump writes one file per dirty run, named by its CRC; one it cannot write (here a
// FIFO nobody reads under that name) is passed over silently and its region still listed.
TEST(DumpFilesOverlay, AFifoUnderARegionNameIsPassedOver) {
    guest_harness::Machine m;
    m.boot();
    const u32 page = 0x98000 / 4096;
    std::vector<u32> words(dirty_ram_get_bitmap_word_count(), 0);
    words[page / 32] = 1u << (page % 32);
    dirty_ram_set_bitmap_words(words.data(), static_cast<u32>(words.size()));
    qmtest::TempDir dir;
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc32_compute(g_psx_ram + 0x98000, 4096));
    ASSERT_EQ(::mkfifo((dir.path() / name).c_str(), 0600), 0);
    const qmtest::Json r = run_json("{\"id\":1,\"cmd\":\"overlay_dump\",\"dir\":\"" + dir.path().string() + "\"}");
    EXPECT_TRUE(r["ok"].b);
    ASSERT_EQ(r["regions"].items.size(), 1u);
    EXPECT_EQ(r["regions"][0]["file"].text, name);
    EXPECT_TRUE(fs::is_fifo(dir.path() / name));
    dirty_ram_set_bitmap_words(nullptr, 0);
}

}  // namespace
