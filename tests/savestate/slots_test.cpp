// Slots and requests: names, migration, thumbnails, the deferred save, loads through the poll
// with their backup, and publication that never loses the previous slot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "alloc_failure.h"
#include "cdrom/disc_scope.h"
#include "content/gpu_hd_textures.h"
#include "content/hash_pack/hd_texture_pack.h"
#include "content/hd_residency.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "platform/file_publish.h"
#include "platform/platform_test_seams.h"
#include "savestate/savestate.h"
#include "savestate/savestate_test_seams.h"
#include "state_fixture.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using namespace ss_test;

// The lines of printed text that report what became of a request: every "savestate: " line
// but the container's own timing lines.
size_t outcome_lines(const std::string &text) {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 11, "savestate: ") == 0 && text.compare(at, 23, "savestate: load_timing ") != 0) ++n;
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return n;
}

std::vector<u8> slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

double g_fake_ms = 0;
double fake_clock() { return g_fake_ms; }
u32 g_resumed_at = 0;
void fake_resume(u32 pc) { g_resumed_at = pc; }

class Slots : public ::testing::Test {
protected:
    void SetUp() override {
        savestate_reset();
        savestate_set_disc_scope(0);
        savestate_set_clock(fake_clock);
        savestate_set_resume(fake_resume);
        g_fake_ms = 1000;
        g_resumed_at = 0;
        boot_seeded(cpu, 11);
    }
    void TearDown() override {
        platform_file_ops_set(nullptr);
        savestate_set_clock(nullptr);
        savestate_set_resume(nullptr);
        savestate_reset();
        savestate_set_disc_scope(0);
    }
    void configure() { savestate_configure(dir.path().c_str(), kBios, kEntry, "openbios", 0x5555AAAAu); }
    fs::path slot_path(int slot) {
        char buf[1024];
        EXPECT_EQ(savestate_slot_path(slot, buf, sizeof buf), 1);
        return buf;
    }
    // Saves through the poll with a usable hint; returns what was printed.
    std::string save(int slot, u32 hint) {
        EXPECT_EQ(savestate_request_save(slot), 1);
        testing::internal::CaptureStderr();
        savestate_poll(&cpu, hint);
        return testing::internal::GetCapturedStderr();
    }
    std::string load(int slot) {
        EXPECT_EQ(savestate_request_load(slot), 1);
        testing::internal::CaptureStderr();
        savestate_poll(&cpu, 0);
        return testing::internal::GetCapturedStderr();
    }

    qmtest::TempDir dir;
    CPUState cpu{};
};

TEST_F(Slots, NamesAndSlotRange) {
    configure();
    savestate_set_disc_scope(2);
    EXPECT_EQ(slot_path(3), dir.path() / "openbios" / "state_80010000_disc2_slot03.pst");
    savestate_set_disc_scope(0);
    EXPECT_EQ(slot_path(11).filename(), "state_80010000_slot11.pst");

    // Slot 12 and negative slots: refused without a word by requests and path functions.
    char buf[256];
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(12), 0);
    EXPECT_EQ(savestate_request_load(12), 0);
    EXPECT_EQ(savestate_request_save(-1), 0);
    EXPECT_EQ(savestate_slot_path(12, buf, sizeof buf), 0);
    EXPECT_EQ(savestate_slot_exists(12), 0);
    EXPECT_EQ(savestate_capture_thumb(12), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(savestate_pending(), 0);

    // A long root is used whole: no silent move to another folder.
    const std::string deep = (dir.path() / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c')).string();
    savestate_configure(deep.c_str(), kBios, kEntry, "openbios", 0);
    EXPECT_EQ(std::string(savestate_dir()), deep + "/openbios");
    EXPECT_TRUE(fs::is_directory(deep + "/openbios"));
}

// A backslash, a trailing one too, and a colon are characters of a folder's name here: the
// slot folder is made under the root as named, a state is saved into it, and no folder is made
// at the root's parts read as Windows separators.
TEST_F(Slots, ABackslashIsACharacterOfTheSlotFoldersName) {
    const fs::path root = dir.path() / "C:\\my\\saves\\";
    savestate_configure(root.c_str(), kBios, kEntry, "openbios", 0x5555AAAAu);
    EXPECT_EQ(fs::path(savestate_dir()), root / "openbios");
    EXPECT_TRUE(fs::is_directory(root / "openbios"));
    EXPECT_NE(save(1, 0).find("savestate: SAVED slot 1"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(root / "openbios" / slot_path(1).filename()));
    EXPECT_FALSE(fs::exists(dir.path() / "C:")) << "no folder at a backslash or a drive letter";
    EXPECT_FALSE(fs::exists(dir.path() / "C:\\my"));
}

TEST_F(Slots, LegacyFilesMoveOnceIntoTheirBiosFolder) {
    auto legacy = take(cpu, false);
    wr32(legacy, 8, 0x5555AAAAu);  // written under the built-in BIOS
    qmtest::write_file(dir.path() / "state_80010000_slot00.pst", legacy);
    qmtest::write_file(dir.path() / "state_80010000_slot01.pst", {1, 2, 3});  // unreadable header
    qmtest::write_file(dir.path() / "state_80010000_disc1_slot00.pst", legacy);  // has a disc token: stays
    testing::internal::CaptureStdout();
    configure();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(dir.path() / "openbios" / "state_80010000_slot00.pst"));
    EXPECT_TRUE(fs::exists(dir.path() / "scph1001" / "state_80010000_slot01.pst"));
    EXPECT_TRUE(fs::exists(dir.path() / "state_80010000_disc1_slot00.pst"));
    const auto marker = slurp(dir.path() / ".pst_bios_isolated");
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "quillmere-pst-bios-isolated-v1\nmoved=2\nskipped=0\n");
    EXPECT_NE(out.find("migrated 2 legacy .pst (skipped 0)"), std::string::npos) << out;

    // The marker stops a second migration.
    qmtest::write_file(dir.path() / "state_80010000_slot02.pst", legacy);
    configure();
    EXPECT_TRUE(fs::exists(dir.path() / "state_80010000_slot02.pst"));

    // With a disc token in force, legacy slot files in the slot folder are pointed out.
    fs::rename(dir.path() / "state_80010000_slot02.pst", dir.path() / "openbios" / "state_80010000_slot02.pst");
    savestate_set_disc_scope(1);
    testing::internal::CaptureStdout();
    configure();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("2 savestate(s) in"), std::string::npos);
}

// A root no one may write in (a read-only install without a home), with nothing to migrate and
// with a legacy file: nothing is said about the marker that cannot be written (the next start
// looks again, which loses nothing), and a file that cannot be moved is said in one line that
// says why, never as a migration.
TEST_F(Slots, ARootThatCannotBeWrittenMigratesNothingAndSaysNoMore) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "a legacy file" : "nothing to migrate");
        if (legacy) qmtest::write_file(dir.path() / "state_80010000_slot00.pst", take(cpu, false));
        const qmtest::ChildResult r = qmtest::run_in_child({}, [this] {
            if (!qmtest::become_user(qmtest::kOtherUser)) return 125;
            configure();
            return 0;
        });
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_FALSE(fs::exists(dir.path() / ".pst_bios_isolated"));
        EXPECT_EQ(r.output.find(".pst_bios_isolated"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("migrated"), std::string::npos) << r.output;
        const std::string said = "quillmere: savestate BIOS isolate — 1 legacy .pst under " + dir.path().string() +
                                 " not moved: Permission denied; looked at again at the next start\n";
        EXPECT_EQ(r.output.find(said) != std::string::npos, legacy) << r.output;
        EXPECT_EQ(r.output.find("BIOS isolate") != std::string::npos, legacy) << r.output;
    }
    EXPECT_TRUE(fs::exists(dir.path() / "state_80010000_slot00.pst"));
}

TEST_F(Slots, MarkerForOneLegacyFile) {
    auto legacy = take(cpu, false);
    wr32(legacy, 8, 0x5555AAAAu);
    qmtest::write_file(dir.path() / "state_80010000_slot00.pst", legacy);
    testing::internal::CaptureStdout();
    configure();
    testing::internal::GetCapturedStdout();
    const auto marker = slurp(dir.path() / ".pst_bios_isolated");
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "quillmere-pst-bios-isolated-v1\nmoved=1\nskipped=0\n");
    EXPECT_TRUE(fs::exists(dir.path() / "openbios" / "state_80010000_slot00.pst"));
}

TEST_F(Slots, ThumbnailOfADisabledDisplay) {
    configure();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_NE(info.disabled, 0);  // a reset GPU shows nothing
    ASSERT_EQ(savestate_capture_thumb(4), 1);
    auto thumb = slot_path(4);
    thumb.replace_extension(".thumb");
    const auto b = slurp(thumb);
    ASSERT_EQ(b.size(), 49164u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "PSTH");
    EXPECT_EQ(rd32(b, 4), 128u);
    EXPECT_EQ(rd32(b, 8), 96u);
    std::vector<u32> px(128 * 96);
    ASSERT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 1);
    for (u32 p : px) ASSERT_EQ(p, 0xFF000000u);
    EXPECT_EQ(savestate_read_thumb(4, px.data(), 64, 48), 0);
    // A file whose header says 64 x 48 is not read.
    auto small = b;
    wr32(small, 4, 64);
    wr32(small, 8, 48);
    qmtest::write_file(thumb, small);
    EXPECT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 0);
}

// Slot files that hold no file: a load of a ".pst" that is a FIFO nobody writes, a folder, a
// link to /dev/zero or a link to nothing fails at once and says what it found; such a ".hdres"
// is passed over in silence (the load completes) and such a ".thumb" reads as none, as a
// missing one does.
TEST_F(Slots, SlotFilesThatAreNoFilesAreRefusedAtOnce) {
    configure();
    ASSERT_NE(save(7, cpu.pc).find("SAVED"), std::string::npos);
    fs::path hdres = slot_path(7);
    hdres.replace_extension(".hdres");
    const struct {
        const char *name;
        std::function<void(const fs::path &)> make;
        const char *what;  // null: a link to nothing, which a load calls missing
    } kinds[] = {
        {"fifo", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
        {"folder", [](const fs::path &p) { fs::create_directory(p); }, "is a directory"},
        {"zero", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }, "is a device"},
        {"dangling", [](const fs::path &p) { fs::create_symlink(p.string() + ".gone", p); }, nullptr},
    };
    std::vector<u32> px(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        const fs::path pst = slot_path(6);
        fs::path thumb = pst;
        thumb.replace_extension(".thumb");
        for (const fs::path &p : {pst, thumb, hdres}) {
            fs::remove_all(p);
            k.make(p);
        }
        std::string printed = load(6);
        EXPECT_NE(printed.find(k.what ? "boot_state: reject \xE2\x80\x94 '" + pst.string() + "' " + k.what + "\n"
                                      : "boot_state: reject \xE2\x80\x94 missing " + pst.string() + "\n"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("savestate: LOAD FAILED slot 6 " + pst.string() + ": no readable state in the slot\n"),
                  std::string::npos)
            << printed;

        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_read_thumb(6, px.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        printed = load(7);
        EXPECT_NE(printed.find("LOADED slot 7"), std::string::npos) << printed;
        EXPECT_EQ(printed.find(hdres.string()), std::string::npos) << printed;
    }
}

TEST_F(Slots, SaveAtTheExceptionVectorDefersThenFails) {
    configure();
    cpu.pc = 0x80000080u;
    cpu.gpr[31] = 0;
    ASSERT_EQ(savestate_request_save(2), 1);
    std::string printed;
    for (double t : {0.0, 500.0, 1999.0}) {
        g_fake_ms = 1000 + t;
        testing::internal::CaptureStderr();
        savestate_poll(&cpu, 0);
        printed += testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(printed.find("savestate: deferring slot 2 — no safe resume PC (hint=0x00000000 cpu=0x80000080"), 0u)
        << printed;
    EXPECT_EQ(printed.find("deferring", 20), std::string::npos) << "deferring printed twice: " << printed;
    EXPECT_EQ(savestate_pending(), 1);
    g_fake_ms = 3000;
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("savestate: SAVE FAILED slot 2 — no safe resume PC"), 0u) << printed;
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_save_failed(), 0);
    EXPECT_FALSE(fs::exists(slot_path(2)));
}

TEST_F(Slots, SaveAndLoadThroughThePoll) {
    configure();
    const auto before = machine_hash(cpu);
    const u32 pc = cpu.pc;
    std::string printed = save(5, 0);
    EXPECT_NE(printed.find("resume_pc was 0 — using fallback pc="), std::string::npos) << printed;
    // A line names the slot by its index, as the path it prints does.
    EXPECT_NE(printed.find("savestate: slot 5 resume_pc was 0"), std::string::npos) << printed;
    EXPECT_NE(printed.find("savestate: SAVED slot 5 @ pc="), std::string::npos) << printed;
    EXPECT_NE(printed.find(slot_path(5).filename().string() + "\n"), std::string::npos) << printed;
    EXPECT_EQ(savestate_last_save_pc(), pc);
    EXPECT_EQ(savestate_slot_exists(5), 1);
    char reason[256];
    EXPECT_EQ(savestate_slot_compatible(5, reason, sizeof reason), 1) << reason;

    boot_seeded(cpu, 12);
    printed = load(5);
    EXPECT_NE(printed.find("LOADED slot 5 -> resuming pc="), std::string::npos) << printed;
    EXPECT_EQ(g_resumed_at, pc);
    EXPECT_EQ(savestate_take_load_completed(), 1);
    cpu.pc = pc;
    EXPECT_EQ(machine_hash(cpu), before);
    char json[256];
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ(json, "\"generation\":2,\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":5");

    // A staged in-memory container takes precedence over the slot.
    boot_seeded(cpu, 13);
    const auto blob = take(cpu, false);
    const auto blob_state = machine_hash(cpu);
    boot_seeded(cpu, 14);
    ASSERT_EQ(savestate_request_load_blob_protocol(blob.data(), blob.size()), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("[blob]"), std::string::npos) << printed;
    EXPECT_EQ(machine_hash(cpu), blob_state);
}

// A staged container takes precedence over the slot a later load request names (the menu's
// or the debug server's); only the protocol's own slot request drops it.
TEST_F(Slots, AStagedContainerWinsOverASlotLoadRequest) {
    configure();
    save(5, 0);
    boot_seeded(cpu, 13);
    const auto blob = take(cpu, false);
    const auto blob_state = machine_hash(cpu);
    boot_seeded(cpu, 14);
    ASSERT_EQ(savestate_request_load_blob_protocol(blob.data(), blob.size()), 1);
    std::string printed = load(5);
    EXPECT_NE(printed.find("LOADED slot 5 -> resuming pc="), std::string::npos) << printed;
    EXPECT_NE(printed.find("[blob]"), std::string::npos) << printed;
    EXPECT_EQ(machine_hash(cpu), blob_state);

    boot_seeded(cpu, 14);
    ASSERT_EQ(savestate_request_load_blob_protocol(blob.data(), blob.size()), 1);
    ASSERT_EQ(savestate_request_load_protocol(5), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("LOADED slot 5 -> resuming pc="), std::string::npos) << printed;
    EXPECT_EQ(printed.find("[blob]"), std::string::npos) << printed;
}

// The HD texture residency of a hash-named pack travels in the slot's ".hdres" file; a load
// over other VRAM content says so and loads all the same.
TEST_F(Slots, HdTextureResidencyTravelsWithTheSlot) {
    configure();
    const std::vector<u16> texture = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x0123};
    char name[32];
    std::snprintf(name, sizeof name, "%08X-00000000.png", hd_texture_crc32_words_le(texture.data(), texture.size()));
    const fs::path pack = dir.path() / "hd" / "x-texture-replacements";
    fs::create_directories(pack);
    qmtest::write_file(pack / name, {});
    char error[256];
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_configure(pack.c_str(), 1, 0, error, sizeof error), 1) << error;
    testing::internal::GetCapturedStdout();
    gpu_hd_textures_set_vram(gpu_get_vram_ptr());
    gr_vram_transfer_in(64, 0, 4, 2, texture.data());
    auto tracked = [] {
        void *block = nullptr;
        size_t size = 0;
        gpu_hd_textures_residency_save(&block, &size);
        std::vector<u8> out(static_cast<u8 *>(block), static_cast<u8 *>(block) + size);
        std::free(block);
        return out.size() > 16 ? std::vector<u8>(out.begin() + 16, out.end()) : out;
    };
    const auto with_upload = tracked();

    save(3, 0);
    fs::path hdres = slot_path(3);
    hdres.replace_extension(".hdres");
    ASSERT_TRUE(fs::exists(hdres));
    gpu_hd_textures_reset_tracking();
    ASSERT_NE(tracked(), with_upload);
    std::string printed = load(3);
    EXPECT_EQ(printed.find("residency not restored"), std::string::npos) << printed;
    EXPECT_EQ(tracked(), with_upload);

    // A residency block taken over other VRAM content.
    gr_vram_write(900, 400, 0x7C1F);
    void *block = nullptr;
    size_t size = 0;
    ASSERT_EQ(gpu_hd_textures_residency_save(&block, &size), 1);
    qmtest::write_file(hdres, std::vector<u8>(static_cast<u8 *>(block), static_cast<u8 *>(block) + size));
    std::free(block);
    printed = load(3);
    EXPECT_NE(printed.find("savestate: slot 3 HD texture residency not restored"), std::string::npos) << printed;
    EXPECT_NE(printed.find("LOADED slot 3"), std::string::npos) << printed;
    gpu_hd_textures_shutdown();
}

TEST_F(Slots, SlotFilesWhoseBytesCannotBeHadReadAsMissing) {
    // The large buffer of each read (and of the thumbnail) cannot be allocated: every call
    // answers its failure and nothing leaves it.
    configure();
    const std::vector<u8> state(100000, 0x5A);
    ASSERT_EQ(savestate_write_slot(2, state.data(), state.size()), 1);
    ASSERT_EQ(savestate_capture_thumb(2), 1);
    fs::path hdres = slot_path(2);
    hdres.replace_extension(".hdres");
    qmtest::write_file(hdres, std::vector<u8>(70000, 1));
    fs::path thumb = slot_path(2);
    thumb.replace_extension(".thumb");
    const std::vector<u8> old_thumb = slurp(thumb);
    const size_t thumb_bytes = 12 + 4u * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
    std::vector<u32> pixels(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);

    const struct {
        const char *name;
        size_t bytes;  // the allocation that fails
        std::function<int()> call;  // 0 when the call gave its failure answer
    } cases[] = {
        {"read", state.size(),
         [] {
             u8 *out = reinterpret_cast<u8 *>(1);
             size_t len = 7;
             const int r = savestate_read_slot(2, &out, &len);
             return r == 0 && out == nullptr && len == 0 ? 0 : 1;
         }},
        {"thumb read", thumb_bytes,
         [&] { return savestate_read_thumb(2, pixels.data(), SAVESTATE_THUMB_W, SAVESTATE_THUMB_H); }},
        {"thumb capture", thumb_bytes + 1, [] { return savestate_capture_thumb(2); }},
        {"residency", 70000,
         [] {
             savestate_read_hd_residency(2);  // silent, as for an unreadable file
             return 0;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        qmtest::alloc_fail_size(c.bytes);
        const int r = c.call();
        const bool failed = !qmtest::alloc_fail_pending();
        qmtest::alloc_fail_size(0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(failed) << "no allocation of " << c.bytes << " bytes";
        EXPECT_EQ(r, 0);
    }
    EXPECT_EQ(slurp(thumb), old_thumb);
    // Whether a slot can be loaded is read from its header alone: no buffer of the whole file.
    char reason[64] = "";
    qmtest::alloc_fail_size(state.size());
    EXPECT_EQ(savestate_slot_compatible(2, reason, sizeof reason), 0);
    EXPECT_TRUE(qmtest::alloc_fail_pending());
    qmtest::alloc_fail_size(0);
    EXPECT_EQ(std::string(reason).rfind("magic=5A5A5A5A(want 50535842)", 0), 0u) << reason;
    u8 *out = nullptr;
    size_t len = 0;
    ASSERT_EQ(savestate_read_slot(2, &out, &len), 1);  // with memory to spare
    EXPECT_EQ(len, state.size());
    std::free(out);
}

TEST_F(Slots, LoadResumingAtPcZeroPutsTheMachineBack) {
    configure();
    CPUState other = cpu;
    boot_seeded(other, 21);
    other.pc = 0;
    const auto bad = take(other, false);
    ASSERT_EQ(savestate_write_slot(1, bad.data(), bad.size()), 1);
    boot_seeded(cpu, 22);
    const auto before = machine_hash(cpu);
    const std::string printed = load(1);
    EXPECT_NE(printed.find("LOAD FAILED slot 1 — resume pc=0x00000000 (null/undispatchable)"), std::string::npos)
        << printed;
    EXPECT_EQ(outcome_lines(printed), 1u) << "one line for the failure: " << printed;
    EXPECT_EQ(g_resumed_at, 0u);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(machine_hash(cpu), before);

    // A refused file changes nothing either.
    auto damaged = bad;
    damaged[100] ^= 1;
    ASSERT_EQ(savestate_write_slot(1, damaged.data(), damaged.size()), 1);
    const std::string refused = load(1);
    EXPECT_NE(refused.find("LOAD FAILED slot 1 "), std::string::npos);
    EXPECT_EQ(outcome_lines(refused), 1u) << refused;
    EXPECT_EQ(machine_hash(cpu), before);

    // A slot write's refusal names the slot by its index too.
    savestate_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_write_slot(1, bad.data(), bad.size()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: write_slot=1 failed (not configured / bad slot) dir='' configured=0\n");
}

// A load this build refuses says why in a player's words, on its failure line and to the front
// end (savestate_load_failure), from the header's reasons; a newer release's state is named so
// whatever else its header holds. The menu reads the same words from savestate_slot_compatible.
TEST_F(Slots, ARefusedLoadSaysWhyInAPlayersWords) {
    configure();
    const std::vector<u8> good = take(cpu, false);
    const struct {
        const char *what;
        std::function<void(std::vector<u8> &)> change;
        const char *said;
        bool header = true;  // the slot's header alone refuses it (the menu's look)
    } rows[] = {
        {"container version 10", [](std::vector<u8> &b) { wr32(b, 4, 10); }, "made by a newer release"},
        {"version 10 and another layout word", [](std::vector<u8> &b) { wr32(b, 4, 10), wr32(b, 32, 0x11111111u); },
         "made by a newer release"},
        {"code generation 19", [](std::vector<u8> &b) { wr32(b, 24, 19); }, "made by a newer release"},
        {"container version 6", [](std::vector<u8> &b) { wr32(b, 4, 6); }, "made by an older release"},
        {"another BIOS", [](std::vector<u8> &b) { wr32(b, 8, kBios + 1); }, "made with another BIOS"},
        {"another interface tag", [](std::vector<u8> &b) { wr32(b, 20, 5); }, "made by another release"},
        {"another layout word", [](std::vector<u8> &b) { wr32(b, 32, 0x11111111u); }, "made with other mods"},
        {"not a state", [](std::vector<u8> &b) { b.assign(20, 'x'); }, "not a save state"},
        {"a damaged body", [](std::vector<u8> &b) { b[b.size() / 2] ^= 0xFF; }, "the file is damaged", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<u8> bytes = good;
        row.change(bytes);
        ASSERT_EQ(savestate_write_slot(1, bytes.data(), bytes.size()), 1);
        const std::string printed = load(1);
        EXPECT_NE(printed.find("savestate: LOAD FAILED slot 1 " + slot_path(1).string() + ": " + row.said + "\n"),
                  std::string::npos)
            << printed;
        EXPECT_STREQ(savestate_load_failure(), row.said);
        char reasons[256];
        const bool refused = !savestate_slot_compatible(1, reasons, sizeof reasons);
        EXPECT_EQ(refused, row.header);
        if (refused) {
            EXPECT_STREQ(savestate_refusal_text(reasons), row.said);
        }
    }
    // The reasons of a newer release's state with another layout word name its version too.
    std::vector<u8> newer = good;
    wr32(newer, 4, 10);
    wr32(newer, 32, 0x11111111u);
    char reasons[256];
    EXPECT_EQ(boot_state_check_buffer(newer.data(), newer.size(), kBios, kEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "enhancement_memory_layout_or_execution_profile,version=10(want 7..9)");
    // An empty slot; and a good load leaves no cause behind.
    EXPECT_EQ(savestate_slot_compatible(9, reasons, sizeof reasons), 0);
    EXPECT_STREQ(savestate_refusal_text(reasons), "no readable state in the slot");
    EXPECT_STREQ(savestate_refusal_text(""), "");
    ASSERT_EQ(savestate_write_slot(1, good.data(), good.size()), 1);
    EXPECT_NE(load(1).find("LOADED slot 1"), std::string::npos);
    EXPECT_STREQ(savestate_load_failure(), "");
}

TEST_F(Slots, BlockingCancelsPendingWork) {
    configure();
    ASSERT_EQ(savestate_request_load(3), 1);
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: Save states are unavailable in this game mode\n");
    savestate_set_title_blocked(0);
    savestate_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: not configured\n");
}

// ---- atomic publication ------------------------------------------------------------------

const char *g_fail_step = nullptr;
int fail_open(const char *p, int f, int m) {
    if (std::strcmp(g_fail_step, "create") == 0 && std::strstr(p, ".tmp")) {
        errno = EACCES;
        return -1;
    }
    return ::open(p, f, m);
}
ssize_t fail_write(int fd, const void *b, size_t n) {
    if (std::strcmp(g_fail_step, "write") == 0) {
        // Half of it reaches the disc first.
        if (n > 1) return ::write(fd, b, n / 2);
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, b, n);
}
int fail_fsync(int fd) {
    if (std::strcmp(g_fail_step, "fsync") == 0) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}
int fail_close(int fd) {
    const int rc = ::close(fd);
    if (std::strcmp(g_fail_step, "close") == 0) {
        errno = EIO;
        return -1;
    }
    return rc;
}
int fail_rename(const char *a, const char *b) {
    if (std::strcmp(g_fail_step, "rename") == 0) {
        errno = EXDEV;
        return -1;
    }
    return ::rename(a, b);
}

TEST_F(Slots, FailedSavesKeepThePreviousSlotWhole) {
    configure();
    ASSERT_NE(save(7, cpu.pc).find("SAVED"), std::string::npos);
    const fs::path pst = slot_path(7);
    fs::path thumb = pst, hdres = pst;
    thumb.replace_extension(".thumb");
    hdres.replace_extension(".hdres");
    qmtest::write_file(hdres, {'P', 'H', 'D', 'R'});
    const auto old_pst = slurp(pst), old_thumb = slurp(thumb), old_hdres = slurp(hdres);
    boot_seeded(cpu, 31);  // something else to save

    static const PlatformFileOps failing = {fail_open, fail_write, fail_fsync, fail_close, fail_rename};
    for (const char *step : {"create", "write", "fsync", "close", "rename"}) {
        g_fail_step = step;
        platform_file_ops_set(&failing);
        const std::string printed = save(7, cpu.pc);
        platform_file_ops_set(nullptr);
        EXPECT_NE(printed.find("SAVE FAILED slot 7"), std::string::npos) << step << ": " << printed;
        EXPECT_EQ(slurp(pst), old_pst) << step;
        EXPECT_EQ(slurp(thumb), old_thumb) << step;
        EXPECT_EQ(slurp(hdres), old_hdres) << step;
        for (const auto &e : fs::directory_iterator(pst.parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << step << " left " << e.path();
        EXPECT_EQ(savestate_take_save_failed(), 1);
    }

    // A folder standing where earlier versions put the temporary file is in no one's way: each
    // save writes under a temporary name of its own.
    fs::create_directory(pst.string() + ".tmp");
    EXPECT_NE(save(7, cpu.pc).find("SAVED"), std::string::npos);
    EXPECT_NE(slurp(pst), old_pst);
    EXPECT_TRUE(fs::is_directory(pst.string() + ".tmp"));
    fs::remove(pst.string() + ".tmp");
}

// A side file that cannot be published beside a newly saved state: the slot's previous one was
// of the replaced state, so it goes, and the menu never shows another state's picture (nor does
// a load restore another state's texture residency).
const char *g_fail_side = nullptr;
int fail_side_open(const char *p, int f, int m) {
    if (std::strcmp(g_fail_step, "create") == 0 && std::strstr(p, g_fail_side)) {
        errno = ENOSPC;
        return -1;
    }
    return ::open(p, f, m);
}
int fail_side_rename(const char *a, const char *b) {
    if (std::strcmp(g_fail_step, "rename") == 0 && std::strstr(a, g_fail_side)) {
        errno = EXDEV;
        return -1;
    }
    return ::rename(a, b);
}

TEST_F(Slots, ASideFileThatCannotBeWrittenTakesTheOldOneAway) {
    configure();
    // A hash-named pack, so that a save writes a residency file.
    const fs::path pack = dir.path() / "hd" / "x-texture-replacements";
    fs::create_directories(pack);
    qmtest::write_file(pack / "00000001-00000000.png", {});
    char error[256];
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_configure(pack.c_str(), 1, 0, error, sizeof error), 1) << error;
    testing::internal::GetCapturedStdout();
    gpu_hd_textures_set_vram(gpu_get_vram_ptr());

    const fs::path pst = slot_path(6);
    fs::path thumb = pst, hdres = pst;
    thumb.replace_extension(".thumb");
    hdres.replace_extension(".hdres");
    const std::vector<u8> old_side = {'o', 'l', 'd'};
    static const PlatformFileOps failing = {fail_side_open, ::write, ::fsync, ::close, fail_side_rename};
    const struct {
        const char *side;
        const char *step;
    } rows[] = {{".thumb.tmp", "create"}, {".thumb.tmp", "rename"}, {".hdres.tmp", "create"}, {".hdres.tmp", "rename"}};
    u32 seed = 40;
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.side) + " " + r.step);
        qmtest::write_file(pst, old_side);
        qmtest::write_file(thumb, old_side);
        qmtest::write_file(hdres, old_side);
        boot_seeded(cpu, ++seed);
        g_fail_side = r.side;
        g_fail_step = r.step;
        platform_file_ops_set(&failing);
        const std::string printed = save(6, cpu.pc);
        platform_file_ops_set(nullptr);
        EXPECT_NE(printed.find("savestate: SAVED slot 6"), std::string::npos) << printed;
        EXPECT_EQ(savestate_take_save_failed(), 0);
        EXPECT_NE(slurp(pst), old_side);
        const bool thumb_failed = std::strcmp(r.side, ".thumb.tmp") == 0;
        const fs::path &lost = thumb_failed ? thumb : hdres, &kept = thumb_failed ? hdres : thumb;
        EXPECT_FALSE(fs::exists(lost));
        ASSERT_TRUE(fs::exists(kept));
        EXPECT_NE(slurp(kept), old_side);
        EXPECT_EQ(qmtest::temporary_files_of(lost), std::vector<std::string>{});
    }
    // The next save that can write both puts both back.
    save(6, cpu.pc);
    EXPECT_TRUE(fs::exists(thumb));
    EXPECT_TRUE(fs::exists(hdres));
    gpu_hd_textures_shutdown();
}

// A folder the player cannot write: the log and the failure the notice shows name the real
// cause, whether the slot folder could not be made (its open alone would only find it
// missing) or exists read-only. Run as an unprivileged user, since permissions do not bind
// root; the log names the slot as the player sees it.
TEST_F(Slots, ASaveIntoAReadOnlyFolderNamesTheCause) {
    const fs::path fresh = dir.path() / "fresh", kept = dir.path() / "kept";
    fs::create_directories(fresh);
    fs::create_directories(kept / "openbios");
    const auto r = qmtest::run_in_child({}, [&] {
        if (geteuid() == 0) {
            for (const fs::path &p : {dir.path(), fresh, kept, kept / "openbios"})
                if (chown(p.c_str(), 65534, 65534) != 0) return 90;
            if (setgid(65534) != 0 || setuid(65534) != 0) return 91;
        }
        if (chmod(fresh.c_str(), 0555) != 0 || chmod((kept / "openbios").c_str(), 0555) != 0) return 92;
        for (const fs::path &root : {fresh, kept}) {
            savestate_configure(root.c_str(), kBios, kEntry, "openbios", 0x5555AAAAu);
            if (savestate_request_save(3) != 1) return 93;
            std::fflush(stderr);
            savestate_poll(&cpu, cpu.pc);
            std::fprintf(stderr, "cause=[%s] failed=%d\n", savestate_save_failure(), savestate_take_save_failed());
        }
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string denied = std::strerror(EACCES);
    char name[64], pc[16];
    std::snprintf(name, sizeof name, "state_%08X_slot03.pst", kEntry);
    std::snprintf(pc, sizeof pc, "0x%08X", cpu.pc);
    const std::string head = std::string("savestate: SAVE FAILED slot 3 @ pc=") + pc + " -> ";
    for (const std::string &line :
         {head + (fresh / "openbios" / name).string() + ": cannot create the folder " + (fresh / "openbios").string() +
              ": " + denied + "\n",
          head + (kept / "openbios" / name).string() + ": " + denied + "\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
    const std::string line = "cause=[" + denied + "] failed=1\n";
    const size_t first = r.output.find(line);
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(line, first + 1), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("No such file"), std::string::npos) << r.output;
}

// A container written into a slot from elsewhere: each failed step is said as opening, writing
// (with the bytes that got out) or flushing and closing the slot file, and the slot keeps its
// previous file.
TEST_F(Slots, WriteSlotFailuresSayTheirStepAndKeepTheSlot) {
    configure();
    const std::vector<u8> old_bytes = {'o', 'l', 'd'}, bytes = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e'};
    ASSERT_EQ(savestate_write_slot(4, old_bytes.data(), old_bytes.size()), 1);
    const std::string pst = slot_path(4).string();
    static const PlatformFileOps failing = {fail_open, fail_write, fail_fsync, fail_close, fail_rename};
    const struct {
        const char *step;
        std::string line;
    } rows[] = {
        {"create", "savestate: write_slot fopen('" + pst + "') failed: Permission denied\n"},
        {"write", "savestate: write_slot fwrite('" + pst + "') 7/8 failed: No space left on device\n"},
        {"fsync", "savestate: write_slot flush/close('" + pst + "') failed: Input/output error\n"},
        {"close", "savestate: write_slot flush/close('" + pst + "') failed: Input/output error\n"},
        {"rename", "savestate: write_slot flush/close('" + pst + "') failed: Invalid cross-device link\n"},
    };
    for (const auto &r : rows) {
        g_fail_step = r.step;
        platform_file_ops_set(&failing);
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_write_slot(4, bytes.data(), bytes.size()), 0) << r.step;
        const std::string printed = testing::internal::GetCapturedStderr();
        platform_file_ops_set(nullptr);
        EXPECT_EQ(printed, r.line);
        EXPECT_EQ(slurp(pst), old_bytes) << r.step;
        EXPECT_EQ(qmtest::temporary_files_of(pst), std::vector<std::string>{}) << r.step;
    }
}

TEST_F(Slots, KilledMidSaveLeavesAWholeSlot) {
    configure();
    ASSERT_NE(save(9, cpu.pc).find("SAVED"), std::string::npos);
    const fs::path pst = slot_path(9);
    for (int round = 0; round < 4; ++round) {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::freopen("/dev/null", "w", stderr);
            for (u32 i = 0;; ++i) {
                cpu.gpr[1] = i;
                savestate_request_save(9);
                savestate_poll(&cpu, cpu.pc);
            }
        }
        usleep(20000 + 37000 * round);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const auto b = slurp(pst);
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot_state_validate_buffer(b.data(), b.size(), kBios, kEntry), 1) << "round " << round;
        testing::internal::GetCapturedStderr();
        // A killed writer's temporary file is never read.
        for (const std::string &left : qmtest::temporary_files_of(pst)) fs::remove(pst.parent_path() / left);
    }
}

}  // namespace
