// Data shards on a booted bus: a call recorded through the bus hooks (nested calls, reads after
// writes), saved as a "PDS1" file, reloaded by a fresh index and replayed; RAM's last page and
// the scratchpad kept apart; the poisons
// (recursion, host stores, device registers, a clock taken back, the touched-byte budget);
// malformed files that must be ignored; memory running out inside the entries; and the
// statistics text inside its buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "core/bus/bus.h"
#include "kill_at_each_call.h"
#include "core/time/cycles.h"
#include "overlays/data_shards.h"
#include "overlays/overlays_test_seams.h"
#include "odd_files.h"
#include "planted_files.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kKey = 0x80041230u, kSp = 0x801FFF00u, kRa = 0x80040010u;
constexpr u32 kIn = 0x80020000u, kOut = 0x80010000u, kNestedOut = 0x80030000u;

std::string stats() {
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    return buf;
}
bool has(const std::string &text, const std::string &member) { return text.find(member) != std::string::npos; }

class DataShards : public ::testing::Test {
  protected:
    void SetUp() override {
        qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned i) { return i; }));
        ds_reset_for_tests();
        ds_set_enabled(1);
        ds_init(dir.path().c_str(), "SLXQ-07731");
        arm_registers();
    }
    void TearDown() override {
        ds_reset_for_tests();
        psx_ram_reset_size_request();
    }
    void arm_registers() {
        for (u32 r = 1; r < 32; ++r) cpu.gpr[r] = 0x100u + r;
        cpu.gpr[4] = 7;
        cpu.gpr[5] = 8;
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = kRa;
        cpu.pc = kKey;
    }
    // The recorded call: reads kIn, writes kOut (then reads it back), calls a nested function
    // that writes kNestedOut, answers v0 = the value read + 1 and takes 500 cycles.
    void run_call() {
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        ASSERT_EQ(g_ds_recording, 1);
        const u32 in = psx_read_word(kIn);
        psx_write_word(kOut, 0xCAFEF00Du);
        EXPECT_EQ(psx_read_word(kOut), 0xCAFEF00Du);
        cpu.gpr[31] = 0x80041300u;
        cpu.gpr[29] = kSp - 0x20;
        EXPECT_EQ(psx_datashard_enter(&cpu, 0x80050000u), 0) << "a nested call";
        psx_write_half(kNestedOut, 0x1234u);
        psx_datashard_ret(&cpu);
        EXPECT_EQ(g_ds_recording, 1) << "the nested return is not the armed one";
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = kRa;
        cpu.gpr[2] = in + 1;
        cpu.hi = 0x55u;
        psx_cycle_count += 500;
        psx_datashard_ret(&cpu);
        EXPECT_EQ(g_ds_recording, 0);
    }
    fs::path shard_dir() const { return dir.path() / "SLXQ-07731" / "datashards"; }
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        for (const auto &e : fs::directory_iterator(shard_dir())) out.push_back(e.path());
        return out;
    }
    CPUState cpu{};
    qmtest::TempDir dir;
};

TEST_F(DataShards, ARecordedCallIsSavedReloadedAndReplayed) {
    psx_write_word(kIn, 41);
    run_call();
    EXPECT_TRUE(has(stats(), "\"captures_ok\":1,"));
    const std::vector<fs::path> saved = files();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].filename().string().substr(0, 9), "80041230_");
    // 124 header bytes, one read range (4 bytes), two write ranges (4 + 2 bytes): the read of
    // kOut after its write is no read.
    EXPECT_EQ(fs::file_size(saved[0]), 124u + 8 + 4 + 16 + 6);

    // A fresh index finds the file and replays it.
    ds_reset_for_tests();
    ds_set_enabled(1);
    ds_init(dir.path().c_str(), "SLXQ-07731");
    psx_write_word(kOut, 0);
    psx_write_half(kNestedOut, 0);
    arm_registers();
    const u64 before = psx_get_cycle_count();
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    EXPECT_EQ(psx_read_word(kOut), 0xCAFEF00Du);
    EXPECT_EQ(psx_read_half(kNestedOut), 0x1234u);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.hi, 0x55u);
    EXPECT_EQ(cpu.pc, kRa);
    EXPECT_GE(psx_get_cycle_count() - before, 500u);
    EXPECT_TRUE(has(stats(), "\"replays\":1,"));
    EXPECT_TRUE(has(stats(), "\"cyc_credited\":500,"));

    // Other arguments, or a read byte that changed, do not replay: the call is recorded again.
    arm_registers();
    cpu.gpr[6] = 99;
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0) << "other arguments";
    psx_datashard_ret(&cpu);
    arm_registers();
    psx_write_word(kIn, 40);
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_TRUE(has(stats(), "\"verify_fail\":1,"));
    EXPECT_EQ(g_ds_recording, 1);
}

// A kill at any moment of a recorded call's save (as each of its system calls begins, in turn)
// leaves no shard file or the whole one (124 header bytes, one 4-byte read range, two write
// ranges of 4 and 2 bytes), never a cut or empty one under the shard's name, and a fresh index
// finds the whole one.
TEST_F(DataShards, AKillAtAnyMomentOfASaveLeavesNoFileOrAWholeOne) {
    psx_write_word(kIn, 41);
    constexpr u64 kWhole = 124u + 8 + 4 + 16 + 6;
    bool saw_whole = false;
    const int runs = qmtest::kill_at_each_call(
        [&] {
            fs::remove_all(shard_dir());
            fs::create_directories(shard_dir());
        },
        [&] { run_call(); },
        [&](int run, bool killed) {
            for (const fs::path &f : files()) {
                if (f.extension() != ".dss") continue;
                EXPECT_EQ(fs::file_size(f), kWhole) << "run " << run << ": " << f.filename();
                saw_whole = true;
            }
            if (!killed) {
                EXPECT_EQ(files().size(), 1u);
            }
        });
    EXPECT_GT(runs, 2);
    EXPECT_TRUE(saw_whole);
}

// With 8 MiB of RAM the last RAM page and the scratchpad's first are neighbours in the tables but
// two memories: a call that reads and writes the last RAM word and the first scratchpad word
// replays both, each at its own address.
TEST_F(DataShards, TheEndOfRamAndTheScratchpadAreSeparateRanges) {
    constexpr u32 kRamEnd = 0x807FFFFCu, kScratchStart = 0x1F800000u;
    psx_mod_set_main_ram_8mb(1);
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned i) { return i; }));
    arm_registers();
    psx_write_word(kRamEnd, 0x11111111u);
    psx_write_word(kScratchStart, 0x22222222u);
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    const u32 sum = psx_read_word(kRamEnd) + psx_read_word(kScratchStart);
    psx_write_word(kRamEnd, sum);
    psx_write_word(kScratchStart, ~sum);
    psx_datashard_ret(&cpu);
    ASSERT_TRUE(has(stats(), "\"captures_ok\":1,")) << stats();

    psx_write_word(kRamEnd, 0x11111111u);
    psx_write_word(kScratchStart, 0x22222222u);
    arm_registers();
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1) << stats();
    EXPECT_EQ(psx_read_word(kRamEnd), 0x33333333u);
    EXPECT_EQ(psx_read_word(kScratchStart), ~0x33333333u);
}

TEST_F(DataShards, PoisonsEndARecording) {
    struct Case {
        const char *member;
        void (*act)(CPUState *);
    } const cases[] = {
        {"\"poison_stale\":1", [](CPUState *c) { psx_datashard_enter(c, kKey); }},
        {"\"poison_dma\":1", [](CPUState *) { psx_host_write_word(kOut, 1); }},
        {"\"poison_mmio\":1", [](CPUState *) { psx_read_word(0x1F801070u); }},
        {"\"poison_thread\":1", [](CPUState *) { ds_note_thread_switch(); }},
        // A load or a replay took the clock back before the return: the call's cycles would wrap.
        {"\"poison_stale\":1", [](CPUState *) { psx_cycle_count -= 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        ds_reset_for_tests();
        ds_set_enabled(1);
        arm_registers();
        psx_cycle_count += 1000;
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        c.act(&cpu);
        psx_datashard_ret(&cpu);
        const std::string s = stats();
        EXPECT_TRUE(has(s, c.member)) << s;
        EXPECT_TRUE(has(s, "\"captures_ok\":0,")) << s;
    }

    // The touched-byte budget: exactly 0x400000 bytes pass, one more poisons.
    for (u32 extra : {0u, 1u}) {
        ds_reset_for_tests();
        ds_set_enabled(1);
        arm_registers();
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        ds_note_read(0x80000000u, 0x200000);   // every byte of 2 MiB of RAM read
        ds_note_write(0x80000000u, 0x200000);  // and written
        if (extra) ds_note_read(0x1F800000u, extra);
        psx_datashard_ret(&cpu);
        const std::string s = stats();
        EXPECT_TRUE(has(s, extra ? "\"poison_budget\":1" : "\"captures_ok\":1,")) << extra;
    }
}

TEST_F(DataShards, MalformedFilesAreIgnored) {
    psx_write_word(kIn, 41);
    run_call();
    const fs::path good = files().at(0);
    std::ifstream in(good, std::ios::binary);
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(good);
    auto set32 = [](std::vector<u8> b, size_t at, u32 v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    std::vector<u8> truncated(bytes.begin(), bytes.end() - 1);
    std::vector<u8> longer = bytes;
    longer.push_back(0);
    struct Case {
        const char *what;
        std::vector<u8> file;
    } const cases[] = {
        {"truncated", truncated},
        {"one byte too many", longer},
        {"read length not the ranges' sum", set32(bytes, 24, 5)},
        {"a range past the tables", set32(bytes, 124, 0x800400u - 2)},
        {"a range from the end of RAM into the scratchpad", set32(bytes, 124, 0x800000u - 2)},
        {"an overflowing offset", set32(bytes, 124, 0xFFFFFFFEu)},
        {"a huge range count", set32(bytes, 16, 0xFFFFFFFFu)},
        {"a huge byte length", set32(bytes, 28, 0x7FFFFFFFu)},
        {"another key in the header", set32(bytes, 4, kKey + 4)},
        {"no magic", set32(bytes, 0, 0x31534451u)},
        {"shorter than a header", std::vector<u8>(bytes.begin(), bytes.begin() + 40)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::write_file(shard_dir() / "80041230_00000000.dss", c.file);
        ds_reset_for_tests();
        ds_set_enabled(1);
        ds_init(dir.path().c_str(), "SLXQ-07731");
        arm_registers();
        EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        EXPECT_TRUE(has(stats(), "\"shards\":0,")) << stats();
    }
    // The unchanged file still replays.
    qmtest::write_file(shard_dir() / "80041230_00000000.dss", bytes);
    ds_reset_for_tests();
    ds_set_enabled(1);
    ds_init(dir.path().c_str(), "SLXQ-07731");
    arm_registers();
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
}

// A shard's name is read and written as a file: a FIFO there is never waited on (a saved shard
// takes its place, whole), also one swapped in while the folder is scanned. Each run is a child
// with a deadline.
TEST_F(DataShards, AFifoAtAShardsNameIsNeverWaitedOn) {
    psx_write_word(kIn, 41);
    run_call();
    const fs::path name = files().at(0);
    fs::rename(name, dir.path() / "good.dss");
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    const qmtest::ChildResult saved = qmtest::run_in_child(
        {},
        [&] {
            ds_reset_for_tests();
            ds_set_enabled(1);
            ds_init(dir.path().c_str(), "SLXQ-07731");
            arm_registers();
            run_call();
            std::printf("%s\n", fs::is_regular_file(fs::symlink_status(name)) ? "saved" : "not saved");
            return 0;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(saved.output, "saved\n");

    fs::remove(name);
    const qmtest::FlippingPath flipping(name, dir.path() / "good.dss");
    const qmtest::ChildResult scanned = qmtest::run_in_child(
        {},
        [&] {
            int replayed = 0;
            for (int i = 0; i < 2000; ++i) {
                ds_reset_for_tests();
                ds_set_enabled(1);
                ds_init(dir.path().c_str(), "SLXQ-07731");
                arm_registers();
                if (psx_datashard_enter(&cpu, kKey) == 1) ++replayed;
                else psx_datashard_ret(&cpu);
            }
            std::printf("answered every time\n");
            return replayed > 0 ? 0 : 2;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(scanned.output, "answered every time\n");
    EXPECT_EQ(scanned.exit_code, 0);
}

// Every allocation of an entry and of a return made to fail in turn: no exception leaves them,
// an entry that could not have its tables arms nothing and a later entry does, a file that could
// not be read is read at the key's next entry, and what a return could not keep is neither
// counted nor replayed.
TEST_F(DataShards, MemoryRunningOutLeavesNothingHalfMade) {
    psx_write_word(kIn, 41);
    run_call();
    const fs::path saved = files().at(0);
    psx_write_word(kIn, 40);  // the saved shard no longer matches: every entry reads it, then arms
    bool spared = false;
    for (long n = 0; !spared && n < 200; ++n) {
        SCOPED_TRACE(n);
        for (const fs::path &f : files())
            if (f != saved) fs::remove(f);  // an earlier round's recording would replay
        ds_reset_for_tests();
        ds_set_enabled(1);
        ds_init(dir.path().c_str(), "SLXQ-07731");
        arm_registers();
        {
            qmtest::AllocFailAfter armed(n);
            int replayed = -1;
            EXPECT_NO_THROW(replayed = psx_datashard_enter(&cpu, kKey));
            EXPECT_EQ(replayed, 0);
            spared = qmtest::alloc_fail_pending();
        }
        if (!g_ds_recording) {
            EXPECT_TRUE(has(stats(), "\"captures_armed\":0,")) << stats();
            ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        }
        ASSERT_EQ(g_ds_recording, 1);
        psx_write_word(kOut, 0xCAFEF00Du);  // noted in the tables
        psx_datashard_ret(&cpu);
        // The call again replays its recording, and by then the saved file has been taken, once.
        arm_registers();
        EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
        EXPECT_TRUE(has(stats(), "\"shards\":2,")) << stats();
    }
    EXPECT_TRUE(spared);

    spared = false;
    for (long n = 0; !spared && n < 200; ++n) {
        SCOPED_TRACE(n);
        for (const fs::path &f : files()) fs::remove(f);
        ds_reset_for_tests();
        ds_set_enabled(1);
        ds_init(dir.path().c_str(), "SLXQ-07731");
        arm_registers();
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        psx_write_word(kOut, 0xCAFEF00Du);
        {
            qmtest::AllocFailAfter armed(n);
            EXPECT_NO_THROW(psx_datashard_ret(&cpu));
            spared = qmtest::alloc_fail_pending();
        }
        EXPECT_EQ(g_ds_recording, 0);
        // The same call again replays exactly when the return counted its shard.
        const bool kept = has(stats(), "\"captures_ok\":1,");
        arm_registers();
        EXPECT_EQ(psx_datashard_enter(&cpu, kKey), kept ? 1 : 0) << stats();
        EXPECT_EQ(g_ds_recording, kept ? 0 : 1);
        if (g_ds_recording) psx_datashard_ret(&cpu);
    }
    EXPECT_TRUE(spared);
}

TEST_F(DataShards, KeysPastTheFirst256TakeTheirFilesOnce) {
    psx_write_word(kIn, 41);
    run_call();
    ds_reset_for_tests();
    ds_set_enabled(1);
    for (u32 k = 0; k < 256; ++k) {  // fill the list of loaded keys with calls that leave nothing
        arm_registers();
        ASSERT_EQ(psx_datashard_enter(&cpu, 0x80100000u + 4 * k), 0);
        psx_datashard_ret(&cpu);
    }
    ds_init(dir.path().c_str(), "SLXQ-07731");
    const std::string before = stats();
    for (int i = 0; i < 3; ++i) {
        arm_registers();
        EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    }
    EXPECT_TRUE(has(stats(), "\"shards\":257,")) << before << "\n" << stats();
}

// A replay writes guest memory, code included. Under the umask 0 the shard folders are the
// player's alone (0700) and a saved shard 0600. Then another user of the machine plants the
// shard: a fresh index names it in one line, once however often its key is looked up (past the
// first 256 keys, at every entry), and never replays it; given back, it replays again. A shard
// folder an older version left open to anyone's writes is the player's again at the next start,
// named in one line, and its shards replay; one another user owns is named in one line at its
// first use, and nothing is read from it or saved into it.
// Before, such shards were replayed, and an older version's folder was refused at every run.
TEST_F(DataShards, UnderUmask0ShardsAreThePlayersAndPlantedOnesAreNotReplayed) {
    const qmtest::ScopedUmask umask0(0);
    fs::remove_all(dir.path() / "SLXQ-07731");
    ds_reset_for_tests();
    ds_set_enabled(1);
    ds_init(dir.path().c_str(), "SLXQ-07731");
    psx_write_word(kIn, 41);
    run_call();
    const fs::path shard = files().at(0);
    EXPECT_EQ(qmtest::mode_of(dir.path() / "SLXQ-07731"), 0700u);
    EXPECT_EQ(qmtest::mode_of(shard_dir()), 0700u);
    EXPECT_EQ(qmtest::mode_of(shard), 0600u);
    const auto fresh_index = [&] {
        ds_reset_for_tests();
        ds_set_enabled(1);
        for (u32 k = 0; k < 256; ++k) {  // kKey's files are then looked up at each entry
            arm_registers();
            ASSERT_EQ(psx_datashard_enter(&cpu, 0x80100000u + 4 * k), 0);
            psx_datashard_ret(&cpu);
        }
        ds_init(dir.path().c_str(), "SLXQ-07731");
    };

    for (const qmtest::PlantedFile &p : qmtest::kPlantedFiles) {
        SCOPED_TRACE(p.what);
        p.plant(shard);
        fresh_index();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) {
            arm_registers();
            EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0) << "not replayed";
            ds_note_dma_write();  // the call so recorded is not kept
            psx_datashard_ret(&cpu);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "quillmere: data shard " + shard.string() + " refused: " + p.why + "; it is not replayed\n");
        qmtest::give_back_planted(shard, 0600);
        fresh_index();
        arm_registers();
        EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1) << "the player's own shard replays";
    }

    for (const qmtest::PlantedFolder &p : qmtest::kPlantedFolders) {
        SCOPED_TRACE(p.what);
        p.plant(shard_dir());
        ds_reset_for_tests();
        ds_set_enabled(1);
        testing::internal::CaptureStderr();
        ds_init(dir.path().c_str(), "SLXQ-07731");
        arm_registers();
        psx_write_word(kIn, 41);
        if (!p.why) {
            // An older version's folder: the player's again, and its shard replays.
            EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
            psx_datashard_ret(&cpu);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), qmtest::tightened_line(shard_dir()));
            EXPECT_EQ(qmtest::mode_of(shard_dir()), 0700u);
            continue;
        }
        run_call();  // its shard is not read: the call is recorded
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillmere: data shard folder " + shard_dir().string() +
                                                              " refused: " + p.why + "; shards are kept for this run only\n");
        EXPECT_TRUE(has(stats(), "\"captures_ok\":1,")) << stats();
        EXPECT_EQ(files(), std::vector<fs::path>{shard}) << "nothing saved into it";
        qmtest::give_back_folder(shard_dir(), 0700);
    }
}

// A buffer too small for the members holds what fits, and the answer is the length the whole
// text needs, so a caller can tell that it was cut; a size of 0 writes nothing and answers that
// length too. A size without a buffer answers 0.
TEST_F(DataShards, StatisticsStayInsideTheirBuffer) {
    const std::string want =
        "\"enabled\":1,\"enters\":0,\"replays\":0,\"captures_armed\":0,\"captures_ok\":0,\"captures_poisoned\":0,"
        "\"verify_fail\":0,\"shards\":0,\"bytes_replayed\":0,\"cyc_credited\":0,\"recording\":0,"
        "\"last_key\":\"0x00000000\",\"last_poison_key\":\"0x00000000\",\"poison_mmio\":0,\"poison_dma\":0,"
        "\"poison_thread\":0,\"poison_budget\":0,\"poison_stale\":0";
    char buf[40];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(ds_stats_json(buf, 20), static_cast<int>(want.size()));
    EXPECT_EQ(std::string(buf), want.substr(0, 19));
    EXPECT_EQ(buf[20], '#');
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(ds_stats_json(buf, 0), static_cast<int>(want.size()));
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(ds_stats_json(nullptr, 0), static_cast<int>(want.size()));
    EXPECT_EQ(ds_stats_json(nullptr, 20), 0);
    EXPECT_EQ(stats(), want);
}

}  // namespace
