// The capture JSON written from synthetic RAM and bitmaps (no guest runs): window objects,
// the guard word, the history folder and log, the store's sequence order, and the DMA preserve.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/ram_dispatch.h"
#include "util/hash.h"
#include "overlay_fixture.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlays_test_seams.h"
#include "platform/file_publish.h"
#include "platform/platform_test_seams.h"
#include "odd_files.h"
#include "support.h"

namespace overlay_test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<u8> unbase64(const std::string &s) {
    std::vector<u8> out;
    u32 acc = 0;
    int bits = 0;
    for (char c : s) {
        const char *k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *at = std::strchr(k, c);
        if (c == '=' || !at) break;
        acc = (acc << 6) | static_cast<u32>(at - k);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<u8>(acc >> bits));
        }
    }
    return out;
}

void mark(u32 *bm, u32 phys) { bm[phys >> 7] |= 1u << ((phys >> 2) & 31u); }
bool marked(const u32 *bm, u32 phys) { return (bm[phys >> 7] >> ((phys >> 2) & 31u)) & 1u; }

class CaptureTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        store = root.path() / "caps" / "overlay_captures.json";
        fs::create_directories(store.parent_path());
        ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
        overlay_capture_set_enabled(1);
        overlay_capture_set_active(1);
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    }
    u8 *ram() { return memory_get_ram_ptr(); }
    fs::path store;
};

// The text of one object up to its base64 and after it.
struct Obj {
    std::string head, b64, tail;
};
std::vector<Obj> objects(const std::string &text) {
    std::vector<Obj> out;
    size_t at = 0;
    while ((at = text.find("  {\n", at)) != std::string::npos) {
        const size_t b = text.find("\"bytes_b64\": \"", at) + 14, e = text.find('"', b), end = text.find("\n  }", e) + 4;
        out.push_back({text.substr(at, b - at), text.substr(b, e - b), text.substr(e, end - e)});
        at = end;
    }
    return out;
}

TEST_F(CaptureTest, ExecutedWordsEitherSideOf64KiBMakeTwoWindows) {
    mark(g_dirty_ram_exec_pc_bitmap, 0xFFFC);
    mark(g_dirty_ram_exec_pc_bitmap, 0x10000);
    mark(g_dirty_ram_dispatch_pc_bitmap, 0x10000);
    mark(g_dirty_ram_dispatch_seg_bitmap[0], 0x10000);
    mark(g_dirty_ram_dispatch_seg_bitmap[2], 0x10000);
    for (u32 i = 0; i < 0x2000; ++i) ram()[0xF000 + i] = static_cast<u8>(i * 7);
    ASSERT_NE(overlay_capture_write_current("manual", 0, g_psx_ram_size, 0), 0u);
    const std::string text = slurp(store);
    ASSERT_EQ(text.substr(0, 2), "[\n");
    ASSERT_EQ(text.substr(text.size() - 3), "\n]\n");
    const std::vector<Obj> o = objects(text);
    ASSERT_EQ(o.size(), 2u) << text.substr(0, 400);
    EXPECT_EQ(o[0].head,
              "  {\n    \"schema\": \"quillmere overlay capture v3\",\n    \"load_addr\": \"0x8000F000\",\n"
              "    \"size\": 4100,\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"");
    EXPECT_EQ(o[0].tail,
              "\",\n    \"executed_pcs\": [\"0x8000FFFC\", \"0x80010000\"],\n    \"dispatch_entry_pcs\": [\"0x80010000\"],\n"
              "    \"dispatch_entry_segments\": {\"kuseg\": [\"0x00010000\"], \"kseg0\": [], \"kseg1\": [\"0xA0010000\"]},\n"
              "    \"function_entry_pcs\": [],\n    \"seeds\": [\"0x80010000\"]\n  }")
        << "the guard word belongs to the window";
    EXPECT_EQ(unbase64(o[0].b64), std::vector<u8>(ram() + 0xF000, ram() + 0x10004));
    EXPECT_NE(o[1].head.find("\"load_addr\": \"0x80010000\",\n    \"size\": 4100,"), std::string::npos);
    EXPECT_EQ(text.find("  }\n  {"), std::string::npos);
    EXPECT_NE(text.find("  },\n  {"), std::string::npos);
}

TEST_F(CaptureTest, LastRamPageHasNoGuardAndAnEmptyCaptureIsTwoBrackets) {
    overlay_capture_write_current("manual", 0, g_psx_ram_size, 0);
    EXPECT_EQ(slurp(store), "[\n\n]\n");
    mark(g_dirty_ram_exec_pc_bitmap, g_psx_ram_size - 4);
    overlay_capture_write_current("manual", 0, g_psx_ram_size, 0);
    const std::vector<Obj> o = objects(slurp(store));
    ASSERT_EQ(o.size(), 1u);
    EXPECT_NE(o[0].head.find("\"size\": 4096,\n    \"guard_bytes\": 0,"), std::string::npos) << o[0].head;
}

// A store named by its folder: the file "overlay_captures.json" there; a folder whose store
// path would be too long is refused like a long path, and the store stays where it was.
TEST_F(CaptureTest, AStoreFolderNamesTheStoreInIt) {
    const fs::path dir = root.path() / "out";
    fs::create_directories(dir);
    ASSERT_EQ(overlay_capture_set_out_dir(dir.c_str()), 1);
    EXPECT_EQ(std::string(overlay_capture_path()), (dir / "overlay_captures.json").string());
    mark(g_dirty_ram_exec_pc_bitmap, 0x20000);
    ASSERT_NE(overlay_capture_write_current("manual", 0, g_psx_ram_size, 0), 0u);
    EXPECT_EQ(objects(slurp(dir / "overlay_captures.json")).size(), 1u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_init(std::string(760, 'd').c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillmere: overlay capture path is too long (782 bytes): " +
                                                          std::string(760, 'd') +
                                                          "/overlay_captures.json; the limit is 767 bytes\n");
    EXPECT_EQ(std::string(overlay_capture_path()), (dir / "overlay_captures.json").string());
    ASSERT_EQ(overlay_capture_init(nullptr), 1);
    EXPECT_EQ(std::string(overlay_capture_path()), "./overlay_captures.json");
    ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
}

std::vector<std::string> lines_of(const fs::path &p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(CaptureTest, HistoryKeepsOneFilePerSignatureAndLogsEachOnce) {
    overlay_capture_configure_history(1, nullptr, "SLUS-000.01");
    mark(g_dirty_ram_exec_pc_bitmap, 0x100000);
    std::memcpy(ram() + 0x100000, "code \"q\" \\", 10);
    const u64 sig = overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0);
    ASSERT_NE(sig, 0u);
    EXPECT_EQ(overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0), sig);
    const fs::path hist = store.string() + ".d";
    char name[40];
    std::snprintf(name, sizeof name, "%016llX.json", static_cast<unsigned long long>(sig));
    EXPECT_EQ(std::distance(fs::directory_iterator(hist), fs::directory_iterator()), 1);
    const std::string snapshot = slurp(hist / name);
    const std::vector<std::string> log = lines_of(store.parent_path() / "overlay_captures.addendum.jsonl");
    ASSERT_EQ(log.size(), 1u) << "the same snapshot is logged once";
    const std::string &l = log[0];
    EXPECT_EQ(l.rfind("{\"schema\":\"quillmere overlay capture addendum v1\",\"game\":\"SLUS-000_01\",\"session\":\"", 0), 0u) << l;
    EXPECT_NE(l.find(std::string(",\"sequence\":1,\"reason\":\"autocap\",\"fnv64\":\"") + std::string(name, 16) +
                     "\",\"captures\":[{\"schema\":\"quillmere overlay capture v3\",\"load_addr\":\"0x80100000\","),
              std::string::npos);
    bool in_str = false, esc = false, blank_outside = false;
    for (char c : l) {
        if (in_str) {
            if (esc) esc = false;
            else if (c == '\\') esc = true;
            else if (c == '"') in_str = false;
        } else if (c == '"') {
            in_str = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            blank_outside = true;
        }
    }
    EXPECT_FALSE(blank_outside);
    const size_t b = snapshot.find("\"bytes_b64\": \"") + 14;
    EXPECT_NE(l.find(snapshot.substr(b, snapshot.find('"', b) - b)), std::string::npos) << "base64 unchanged";

    // Another file under that signature's name: the next identical snapshot takes "-1".
    write_file(hist / name, "other bytes");
    EXPECT_EQ(overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0), sig);
    std::snprintf(name, sizeof name, "%016llX-1.json", static_cast<unsigned long long>(sig));
    EXPECT_EQ(slurp(hist / name), snapshot);
}

// A persist folder past 599 bytes is written whole: the copy lands in it, its v2 line names it,
// and nothing is made at the folder's first 599 bytes.
TEST_F(CaptureTest, ALongPersistFolderIsUsedWhole) {
    fs::path persist = root.path();
    while (persist.string().size() < 700) persist /= std::string(150, 'p');
    fs::create_directories(persist);
    overlay_capture_configure_history(1, persist.c_str(), "SLUS-000.01");
    mark(g_dirty_ram_exec_pc_bitmap, 0x100000);
    ASSERT_NE(overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0), 0u);
    ASSERT_EQ(std::distance(fs::directory_iterator(persist), fs::directory_iterator()), 1);
    const fs::path copy = fs::directory_iterator(persist)->path();
    EXPECT_EQ(copy.extension(), ".json");
    const std::vector<std::string> log = lines_of(store.parent_path() / "overlay_captures.addendum.jsonl");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(",\"snapshot\":\"" + copy.string() + "\"}"), std::string::npos) << log[0];
    EXPECT_FALSE(fs::exists(persist.string().substr(0, 599))) << "nothing at the cut folder";
}

// The v2 line's path is a JSON string whatever the persist folder's name: a control character
// as \u00XX in upper case, a byte of no UTF-8 character likewise, a UTF-8 character as it is.
TEST_F(CaptureTest, APersistFolderOfAnyNameIsLoggedAsAJsonString) {
    const fs::path persist = root.path() / "p\x01\xFF\xC3\xA9";
    fs::create_directories(persist);
    overlay_capture_configure_history(1, persist.c_str(), "G");
    mark(g_dirty_ram_exec_pc_bitmap, 0x100000);
    ASSERT_NE(overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0), 0u);
    const std::vector<std::string> log = lines_of(store.parent_path() / "overlay_captures.addendum.jsonl");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(",\"snapshot\":\"" + root.path().string() + "/p\\u0001\\u00FF\xC3\xA9/G_"),
              std::string::npos)
        << log[0];
}

// Something other than a file under a history file's name (a FIFO nobody writes, a folder, a
// link to /dev/zero) is no equal snapshot: the next identical snapshot takes the next name at
// once, never waiting on the FIFO or reading the device without end.
TEST_F(CaptureTest, AHistoryNameHoldingNoFileIsPassedOver) {
    overlay_capture_configure_history(1, nullptr, "G");
    mark(g_dirty_ram_exec_pc_bitmap, 0x100000);
    const fs::path hist = store.string() + ".d";
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        if (std::string(odd.name) == "dangling link") continue;  // nothing there: written at the name
        SCOPED_TRACE(odd.name);
        fs::remove_all(hist);
        const u64 sig = overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0);
        ASSERT_NE(sig, 0u);
        char name[40];
        std::snprintf(name, sizeof name, "%016llX.json", static_cast<unsigned long long>(sig));
        const std::string snapshot = slurp(hist / name);
        fs::remove(hist / name);
        odd.make(hist / name);
        const qmtest::ChildResult r = qmtest::run_in_child(
            {}, [&] { return overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0) == sig ? 0 : 1; },
            std::chrono::seconds(60));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::snprintf(name, sizeof name, "%016llX-1.json", static_cast<unsigned long long>(sig));
        EXPECT_EQ(slurp(hist / name), snapshot);
    }
}

// A snapshot whose persist copy failed is logged with its whole text (v1) and is not taken as
// logged: the next identical snapshot is logged again, until one is persisted (v2); only then
// does the same snapshot stop being logged.
TEST_F(CaptureTest, AFailedPersistCopyLeavesTheNextIdenticalSnapshotToBeLoggedAgain) {
    const fs::path persist = root.path() / "persist";  // not there yet: the copy cannot be made
    overlay_capture_configure_history(1, persist.c_str(), "G");
    mark(g_dirty_ram_exec_pc_bitmap, 0x100000);
    std::memcpy(ram() + 0x100000, "persist me", 10);
    const fs::path log = store.parent_path() / "overlay_captures.addendum.jsonl";
    testing::internal::CaptureStderr();
    const u64 sig = overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0);
    ASSERT_NE(sig, 0u);
    EXPECT_EQ(overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0), sig);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string failed = "quillmere: failed to persist overlay capture snapshot " + persist.string() + "/G_";
    ASSERT_NE(err.find(failed), std::string::npos) << err;
    EXPECT_NE(err.find(failed, err.find(failed) + 1), std::string::npos) << "the second snapshot tried again: " << err;
    std::vector<std::string> lines = lines_of(log);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string &l : lines) {
        EXPECT_EQ(l.rfind("{\"schema\":\"quillmere overlay capture addendum v1\"", 0), 0u) << l;
    }
    EXPECT_NE(lines[1].find(",\"sequence\":2,"), std::string::npos) << lines[1];

    fs::create_directories(persist);
    EXPECT_EQ(overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0), sig);
    lines = lines_of(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].rfind("{\"schema\":\"quillmere overlay capture addendum v2\"", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(",\"sequence\":3,"), std::string::npos) << lines[2];
    EXPECT_EQ(std::distance(fs::directory_iterator(persist), fs::directory_iterator()), 1);
    EXPECT_EQ(overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0), sig);
    EXPECT_EQ(lines_of(log).size(), 3u) << "a persisted snapshot is logged once";
}

TEST_F(CaptureTest, AnOlderSequenceNeverReplacesTheStore) {
    mark(g_dirty_ram_exec_pc_bitmap, 0x100000);
    ASSERT_NE(overlay_capture_write_sequence("late", 100), 0u);
    const std::string newer = slurp(store);
    ram()[0x100000] ^= 0xFF;
    ASSERT_NE(overlay_capture_write_sequence("late", 99), 0u);
    EXPECT_EQ(slurp(store), newer);
    EXPECT_EQ(std::distance(fs::directory_iterator(store.string() + ".d"), fs::directory_iterator()), 2)
        << "the late snapshot still has its history file";
}

// Two runs of the program that share a store and commit at the same moment: one is still
// writing its snapshot when the other commits. Each writes under a name of its own, so the
// store ends as one whole snapshot, never a mix of the two.
int s_writing_signal = -1;
std::string s_store_prefix;

ssize_t slow_store_write(int fd, const void *buf, size_t n) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, target, sizeof target - 1);
    const std::string path = len > 0 ? std::string(target, static_cast<size_t>(len)) : std::string();
    const bool store_temp = path.rfind(s_store_prefix, 0) == 0 && path.find('/', s_store_prefix.size()) == std::string::npos;
    if (!store_temp || n < 2) return ::write(fd, buf, n);
    // Half the store's bytes, then the other run commits, then the rest.
    const ssize_t first = ::write(fd, buf, n / 2);
    const char go = 1;
    if (::write(s_writing_signal, &go, 1) != 1) return -1;
    usleep(300 * 1000);
    const ssize_t rest = ::write(fd, static_cast<const char *>(buf) + n / 2, n - n / 2);
    return first < 0 || rest < 0 ? -1 : first + rest;
}

TEST_F(CaptureTest, TwoRunsCommittingOneStoreLeaveOneWholeSnapshot) {
    mark(g_dirty_ram_exec_pc_bitmap, 0x100000);
    for (u32 i = 0; i < 0x4000; ++i) ram()[0x100000 + i] = static_cast<u8>(i * 13);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other run: a different snapshot, its store write held up halfway.
        close(pipe_fds[0]);
        s_writing_signal = pipe_fds[1];
        s_store_prefix = fs::weakly_canonical(store).string() + ".";
        static const PlatformFileOps k_slow = {[](const char *path, int flags, int mode) { return ::open(path, flags, mode); },
                                               slow_store_write, ::fsync, ::close, ::rename};
        platform_file_ops_set(&k_slow);
        ram()[0x100000] ^= 0xFF;  // a difference in either half of the text
        ram()[0x100FF0] ^= 0xFF;
        _exit(overlay_capture_write_current("other run", 0, g_psx_ram_size, 0) != 0 ? 0 : 1);
    }
    close(pipe_fds[1]);
    char go = 0;
    ASSERT_EQ(read(pipe_fds[0], &go, 1), 1);
    const u64 mine = overlay_capture_write_current("this run", 0, g_psx_ram_size, 0);
    ASSERT_NE(mine, 0u);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(pipe_fds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other run's commit failed";
    const std::string text = slurp(store);
    std::vector<std::string> whole;
    for (const auto &e : fs::directory_iterator(store.string() + ".d")) whole.push_back(slurp(e.path()));
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_TRUE(text == whole[0] || text == whole[1]) << "the store holds neither snapshot whole";
    for (const auto &e : fs::directory_iterator(store.parent_path()))
        EXPECT_TRUE(e.path() == store || e.is_directory()) << e.path() << " was left behind";
}

TEST_F(CaptureTest, DmaOverExecutedCodePreservesItAndClearsOnlyThen) {
    mark(g_dirty_ram_dispatch_pc_bitmap, 0x120000);
    overlay_capture_before_dma(0x120000, 0x800);
    EXPECT_TRUE(marked(g_dirty_ram_dispatch_pc_bitmap, 0x120000)) << "no executed code there: nothing cleared";
    EXPECT_FALSE(fs::exists(store));

    mark(g_dirty_ram_exec_pc_bitmap, 0x120ABC);
    overlay_capture_before_dma(0x120100, 0x100);
    EXPECT_FALSE(marked(g_dirty_ram_exec_pc_bitmap, 0x120ABC));
    EXPECT_FALSE(marked(g_dirty_ram_dispatch_pc_bitmap, 0x120000));
    overlay_capture_wait_pending();
    const std::vector<Obj> o = objects(slurp(store));
    ASSERT_EQ(o.size(), 1u) << "the preserve writer wrote the outgoing code";
    EXPECT_NE(o[0].head.find("\"load_addr\": \"0x80120000\""), std::string::npos);
}

// While the store cannot be written (here its folder would have to be made inside a plain file),
// outgoing overlays keep coming: the preserve writer holds only a few of them for another try,
// and the rest go the way of a snapshot that cannot be had (written at once, which fails too).
// Each failure is reported once while it lasts. Once the folder can be written, the snapshots
// held are written. (Before, every outgoing overlay queued another copy of RAM for ever, and
// every try printed its lines again.)
TEST_F(CaptureTest, OutgoingOverlaysWhileTheStoreFailsAreHeldInBoundsAndReportedOnce) {
    const fs::path plain = root.path() / "plain";
    std::ofstream(plain) << "a file where the store's folder should be";
    const fs::path failing = plain / "caps" / "overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(failing.c_str()), 1);
    constexpr int kOverlays = 24;
    testing::internal::CaptureStderr();
    for (int i = 0; i < kOverlays; ++i) {
        mark(g_dirty_ram_exec_pc_bitmap, 0x120ABC);
        overlay_capture_before_dma(0x120100, 0x100);
    }
    const int held = overlay_capture_preserve_held();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, kOverlays / 2) << "every outgoing overlay was held";
    const auto count = [&err](const std::string &line) {
        size_t n = 0;
        for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("quillmere: ERROR: additive capture history write failed: "), 1u) << err;
    EXPECT_EQ(count("quillmere: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"), 1u) << err;
    fs::remove(plain);
    fs::create_directories(failing.parent_path());
    overlay_capture_wait_pending();
    ASSERT_TRUE(fs::exists(failing)) << "the held snapshots were not written";
    EXPECT_EQ(objects(slurp(failing)).size(), 1u);
}

// A CD-ROM block is kept as the transfer left it in RAM. DMA addresses wrap at the end of RAM
// (2 MiB or 8 MiB; the 2 MiB are mirrored in the host's 8), so a block that runs past the end
// goes on at RAM's first byte. Delivered again with the same bytes it is kept once; with a byte
// changed (here in its wrapped part) its copy is replaced.
TEST_F(CaptureTest, CdromBlocksAreKeptAsTheTransferLeftThem) {
    struct Case {
        bool ram_8mb;
        u32 addr, len;
    };
    const Case cases[] = {
        {false, 0x100000u, 0x800u},   // inside RAM
        {false, 0x1BF800u, 0x41000u},  // 0x800 bytes past the end of 2 MiB
        {true, 0x7FF000u, 0x2000u},    // 0x1000 bytes past the end of 8 MiB
    };
    u8 *host = ram();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr);
        overlay_capture_reset_for_tests();
        overlay_capture_set_enabled(1);
        overlay_capture_set_active(1);
        psx_mod_set_main_ram_8mb(c.ram_8mb ? 1 : 0);
        psx_ram_apply_size_request();
        const u32 size = c.ram_8mb ? 0x800000u : 0x200000u;
        // RAM's bytes, and beyond a 2 MiB RAM host bytes that the guest never sees.
        for (u32 i = 0; i < PSX_RAM_HOST_BYTES; ++i) host[i] = i < size ? static_cast<u8>(i * 7u + (i >> 12)) : 0xEEu;
        auto expected = [&] {
            std::vector<u8> want(c.len);
            for (u32 i = 0; i < c.len; ++i) want[i] = host[(c.addr + i) % size];
            return crc32_compute(want.data(), want.size());
        };

        overlay_capture_on_dma(c.addr, c.len, host);
        EXPECT_EQ(overlay_capture_count(), 1);
        EXPECT_EQ(overlay_capture_get_region_crc(c.addr, c.len), expected());
        overlay_capture_on_dma(c.addr, c.len, host);
        EXPECT_EQ(overlay_capture_count(), 1);

        const u32 changed = (c.addr + c.len - 1u) % size;
        host[changed] ^= 0xFFu;
        overlay_capture_on_dma(c.addr, c.len, host);
        EXPECT_EQ(overlay_capture_count(), 1);
        EXPECT_EQ(overlay_capture_get_region_crc(c.addr, c.len), expected()) << "the new bytes replace the copy";
    }
    psx_mod_set_main_ram_8mb(0);
    psx_ram_apply_size_request();
}

// What stands at the history log's name and is not a file is not appended to: never waited on
// (a FIFO), never written through (a link to /dev/zero), and named in the failure line; the
// snapshot's own history file is still written. Each write runs in a child with a deadline.
TEST_F(CaptureTest, AHistoryLogThatIsNotAFileIsNotAppendedTo) {
    const fs::path log = store.parent_path() / "overlay_captures.addendum.jsonl";
    mark(g_dirty_ram_exec_pc_bitmap, 0x100000);
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        if (std::string(odd.name) == "dangling link") continue;  // the log is made where the link points
        SCOPED_TRACE(odd.name);
        odd.make(log);
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                overlay_capture_configure_history(1, nullptr, "G");
                return overlay_capture_write_current("autocap", 0, g_psx_ram_size, 0) != 0 ? 0 : 1;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.output.find("quillmere: failed to append overlay capture history " + log.string() + " (" +
                                odd.what + ")\n"),
                  std::string::npos)
            << r.output;
        fs::remove_all(log);
    }
}

}  // namespace
}  // namespace overlay_test
