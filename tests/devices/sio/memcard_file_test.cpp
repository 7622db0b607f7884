// Card files are never lost: failures of the file operations, a process killed while it
// writes, symlinked and long paths, and the maintenance calls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "alloc_failure.h"
#include "devices/devices_test_seams.h"
#include "devices/sio/memcard.h"
#include "kill_at_each_call.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

std::vector<u8> read_bytes(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

std::vector<u8> formatted() {
    std::vector<u8> img(MEMCARD_BYTES);
    memcard_format(img.data());
    return img;
}

// File operations that fail one step with a chosen errno, the others passing through.
enum class Fail { None, Read, Create, Write, Fsync, Rename };
Fail g_fail = Fail::None;
int g_errno = 0;

MemcardFileOps failing_ops() {
    MemcardFileOps ops;
    ops.open = [](const char *p, int flags, int mode) {
        if (g_fail == Fail::Create && (flags & O_CREAT) != 0) {
            errno = g_errno;
            return -1;
        }
        return ::open(p, flags, mode);
    };
    ops.read = [](int fd, void *b, size_t n) -> ssize_t {
        if (g_fail == Fail::Read) {
            errno = g_errno;
            return -1;
        }
        return ::read(fd, b, n);
    };
    ops.write = [](int fd, const void *b, size_t n) -> ssize_t {
        if (g_fail == Fail::Write) {
            // Part of the image reaches the disk before the disk is full.
            const ssize_t w = ::write(fd, b, n < 4096 ? n : 4096);
            if (w < static_cast<ssize_t>(n) && w > 0) return w;
            errno = g_errno;
            return -1;
        }
        return ::write(fd, b, n);
    };
    ops.fsync = [](int fd) {
        if (g_fail == Fail::Fsync) {
            errno = g_errno;
            return -1;
        }
        return ::fsync(fd);
    };
    ops.close = [](int fd) { return ::close(fd); };
    ops.rename = [](const char *a, const char *b) {
        if (g_fail == Fail::Rename) {
            errno = g_errno;
            return -1;
        }
        return ::rename(a, b);
    };
    return ops;
}

class MemcardFiles : public ::testing::Test {
protected:
    void SetUp() override {
        card1_ = dir_.path() / "card1.mcd";
        g_fail = Fail::None;
        ops_ = failing_ops();
        memcard_set_file_ops(&ops_);
    }
    void TearDown() override {
        memcard_set_file_ops(nullptr);
        memcard_init_slots(nullptr, nullptr);
    }
    void start() { memcard_init_slots(dir_.path().c_str(), nullptr); }
    // Only the card files themselves: no temporary file left behind. (Each bound card's lock
    // file, "<card>.lock", stays beside it by design and is not listed.)
    std::vector<std::string> dir_names() {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir_.path()))
            if (e.path().extension() != ".lock") out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    qmtest::TempDir dir_;
    fs::path card1_;
    MemcardFileOps ops_;
};

s32 dirty_of(int slot) {
    s32 dirty = -1;
    memcard_debug_info(slot, nullptr, nullptr, nullptr, &dirty);
    return dirty;
}

TEST_F(MemcardFiles, UnreadableCardIsNeitherLoadedNorReplaced) {
    std::vector<u8> mine = formatted();
    mine[200] = 0x42;
    qmtest::write_file(card1_, mine);
    g_fail = Fail::Read;
    g_errno = EIO;
    testing::internal::CaptureStderr();
    start();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(memcard_is_present(0));
    EXPECT_EQ(read_bytes(card1_), mine);
    EXPECT_NE(err.find(card1_.string()), std::string::npos) << err;
    EXPECT_NE(err.find(std::strerror(EIO)), std::string::npos) << err;
}

// A folder where no card can be created (read-only): each slot's failure goes to stderr and,
// the same line without its prefix, to the front end's hook, once.
std::vector<std::pair<int, std::string>> g_reported;

TEST_F(MemcardFiles, FailuresReachTheReportHookAsPrinted) {
    g_reported.clear();
    memcard_set_report_hook([](int slot, const char *line) { g_reported.emplace_back(slot, line); });
    g_fail = Fail::Create;
    g_errno = EACCES;
    testing::internal::CaptureStderr();
    start();
    memcard_flush_all();
    const std::string err = testing::internal::GetCapturedStderr();
    memcard_set_report_hook(nullptr);
    EXPECT_FALSE(memcard_is_present(0));
    EXPECT_FALSE(memcard_is_present(1));
    ASSERT_EQ(g_reported.size(), 2u) << err;
    std::string printed;
    for (int slot = 0; slot < 2; ++slot) {
        const auto &[s, line] = g_reported[static_cast<size_t>(slot)];
        EXPECT_EQ(s, slot);
        EXPECT_EQ(line.rfind("memory card " + std::to_string(slot + 1) + ": cannot create \"", 0), 0u) << line;
        EXPECT_NE(line.find(std::strerror(EACCES)), std::string::npos) << line;
        printed += "quillmere: " + line + "\n";
    }
    EXPECT_EQ(err, printed);
}

TEST_F(MemcardFiles, FolderWhereTheCardShouldBeIsLeftAlone) {
    fs::create_directories(card1_);
    testing::internal::CaptureStderr();
    start();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(memcard_is_present(0));
    EXPECT_TRUE(memcard_is_present(1));
    EXPECT_TRUE(fs::is_directory(card1_));
}

// What stands at a card's path is opened as a file, never waited on or read without end: a
// FIFO, a device or a folder leaves the slot empty and the thing as it was, with one line that
// says what it is; the other slot plays on. (Run in a child: a wait would hang it, not the test.)
TEST_F(MemcardFiles, NoCardFileAtThePathIsSaidAndLeftAlone) {
    const struct {
        const char *what;
        std::function<void(const fs::path &)> plant;
        const char *said;
    } cases[] = {
        {"FIFO", [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
        {"link to /dev/zero", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }, "is a device"},
        {"folder", [](const fs::path &p) { fs::create_directory(p); }, "is a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(card1_);
        c.plant(card1_);
        const auto r = qmtest::run_in_child({}, [&] {
            start();
            std::fprintf(stderr, "present=%d,%d\n", memcard_is_present(0), memcard_is_present(1));
            return 0;
        }, std::chrono::seconds(20));
        ASSERT_FALSE(r.overran);
        EXPECT_EQ(r.output, "quillmere: memory card 1: \"" + card1_.string() + "\" " + c.said +
                                "; the slot stays empty and the file untouched\npresent=0,1\n");
        EXPECT_EQ(fs::symlink_status(card1_).type(), c.what == std::string("FIFO")   ? fs::file_type::fifo
                                                     : c.what == std::string("folder") ? fs::file_type::directory
                                                                                       : fs::file_type::symlink);
    }
}

// Two copies of the program on one card folder (two processes): the first holds the card while
// it runs. For the second the card is not in the slot, as for a card file that cannot be opened:
// its game finds no card (reads and writes answer -1, so it is never told a save succeeded), one
// line says why, and the front end is told the same line to show. The card file keeps the
// first copy's saves. Once the first has ended (killed, even), the next start holds the card
// again and plays it.
TEST_F(MemcardFiles, ASecondCopyFindsNoCardWhereTheFirstHoldsIt) {
    int to_first[2], to_second[2];
    ASSERT_EQ(pipe(to_first), 0);
    ASSERT_EQ(pipe(to_second), 0);
    const MemcardSlotPaths paths = {card1_.c_str(), 1, nullptr, 0};
    const std::vector<u8> first_save(128, 0xAA), second_save(128, 0xBB);
    std::fflush(nullptr);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        char go = 0;
        memcard_init_slots(nullptr, &paths);
        if (write(to_second[1], "r", 1) != 1 || read(to_first[0], &go, 1) != 1) _exit(1);
        memcard_write_sector(0, 10, first_save.data());
        const int flushed = memcard_flush(0);
        if (write(to_second[1], flushed == 0 ? "s" : "f", 1) != 1) _exit(1);
        for (;;) pause();  // until killed
    }
    // Ended however the test ends, so a failed assertion never leaves it waiting.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    } first_copy{first};
    char got = 0;
    ASSERT_EQ(read(to_second[0], &got, 1), 1);
    g_reported.clear();
    memcard_set_report_hook([](int slot, const char *line) { g_reported.emplace_back(slot, line); });
    testing::internal::CaptureStderr();
    memcard_init_slots(nullptr, &paths);  // the second copy
    memcard_set_report_hook(nullptr);
    ASSERT_EQ(write(to_first[1], "g", 1), 1);
    ASSERT_EQ(read(to_second[0], &got, 1), 1);
    EXPECT_EQ(got, 's') << "the first copy could not save";
    EXPECT_EQ(memcard_is_present(0), 0);
    u8 sector[128];
    EXPECT_EQ(memcard_read_sector(0, 0, sector), -1);
    EXPECT_EQ(memcard_write_sector(0, 20, second_save.data()), -1) << "a save on a card not in the slot";
    memcard_flush_all();
    const std::string line = "memory card 1: \"" + card1_.string() +
                             "\" is in use by another copy of the program; the slot stays empty and the file untouched";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillmere: " + line + "\n");
    ASSERT_EQ(g_reported.size(), 1u);
    EXPECT_EQ(g_reported[0], std::make_pair(0, line));
    std::vector<u8> want = formatted();
    std::copy(first_save.begin(), first_save.end(), want.begin() + 10 * 128);
    EXPECT_EQ(read_bytes(card1_), want) << "the first copy's save was written over";

    kill(first, SIGKILL);
    int status = 0;
    waitpid(first, &status, 0);
    first_copy.pid = 0;
    for (const int fd : {to_first[0], to_first[1], to_second[0], to_second[1]}) close(fd);
    testing::internal::CaptureStderr();
    memcard_init_slots(nullptr, &paths);
    EXPECT_EQ(memcard_is_present(0), 1);
    ASSERT_EQ(memcard_write_sector(0, 30, second_save.data()), 0);
    EXPECT_EQ(memcard_flush(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::copy(second_save.begin(), second_save.end(), want.begin() + 30 * 128);
    EXPECT_EQ(read_bytes(card1_), want);
}

// Both slots set to one card file (through a link, too): the card is in the first slot only, and
// the line for the second says where it is, not that another copy of the program holds it.
TEST_F(MemcardFiles, OneFileForBothSlotsIsInTheFirstOnly) {
    const fs::path link = dir_.path() / "link.mcd";
    fs::create_symlink(card1_.filename(), link);
    for (const fs::path &second : {card1_, link}) {
        SCOPED_TRACE(second.string());
        const MemcardSlotPaths paths = {card1_.c_str(), 1, second.c_str(), 1};
        g_reported.clear();
        memcard_set_report_hook([](int slot, const char *line) { g_reported.emplace_back(slot, line); });
        testing::internal::CaptureStderr();
        memcard_init_slots(nullptr, &paths);
        memcard_set_report_hook(nullptr);
        const std::string line = "memory card 2: \"" + second.string() +
                                 "\" is the card in memory card 1; the slot stays empty and the file untouched";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillmere: " + line + "\n");
        ASSERT_EQ(g_reported.size(), 1u);
        EXPECT_EQ(g_reported[0], std::make_pair(1, line));
        EXPECT_EQ(memcard_is_present(0), 1);
        EXPECT_EQ(memcard_is_present(1), 0);
    }
}

// A kill at any moment of a card's save (as each of its system calls begins, in turn) leaves the
// next start a whole card: as it was, or with the new save; never cut, never gone.
TEST_F(MemcardFiles, AKillAtAnyMomentOfASaveLeavesAWholeCard) {
    std::vector<u8> before = formatted();
    before[10 * 128 + 5] = 0x11;
    std::vector<u8> after = before;
    std::fill(after.begin() + 10 * 128, after.begin() + 11 * 128, 0x22);
    const int runs = qmtest::kill_at_each_call(
        [&] {
            for (const auto &e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
            qmtest::write_file(card1_, before);
            start();
            ASSERT_EQ(memcard_write_sector(0, 10, after.data() + 10 * 128), 0);
        },
        [&] { memcard_flush(0); },
        [&](int, bool killed) {
            const std::vector<u8> now = read_bytes(card1_);
            EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
            if (!killed) {
                EXPECT_EQ(now, after);
            }
        });
    EXPECT_GT(runs, 5);
}

// Temporary files of this card that killed runs left are removed as the card is bound; another
// card's, and a live run's, stay.
TEST_F(MemcardFiles, BindingACardRemovesItsStaleTemporaryFiles) {
    const time_t old = time(nullptr) - 3600;
    const std::string dead = "4194309";  // above the kernel's largest process id
    const std::vector<std::pair<std::string, bool>> planted = {
        {"card1.mcd.tmp." + dead + ".4", true},
        {"card1.mcd.tmp." + std::to_string(getppid()) + ".4", false},
        {"card1.mcd.tmp", false},
        {"other.mcd.tmp." + dead + ".4", false},
    };
    for (const auto &[name, removed] : planted) {
        qmtest::write_file(dir_.path() / name, {1, 2, 3});
        const timespec times[2] = {{old, 0}, {old, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path() / name).c_str(), times, 0), 0);
    }
    start();
    for (const auto &[name, removed] : planted) EXPECT_EQ(fs::exists(dir_.path() / name), !removed) << name;
}

TEST_F(MemcardFiles, FailedCreationLeavesTheSlotEmptyAndNoFile) {
    g_fail = Fail::Write;
    g_errno = ENOSPC;
    testing::internal::CaptureStderr();
    start();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(memcard_is_present(0));
    EXPECT_FALSE(memcard_is_present(1));
    EXPECT_TRUE(dir_names().empty());
    EXPECT_NE(err.find(std::strerror(ENOSPC)), std::string::npos) << err;
}

TEST_F(MemcardFiles, FailedFlushKeepsTheOldCardAndRetriesLater) {
    const struct {
        Fail step;
        int err;
    } cases[] = {{Fail::Create, EACCES}, {Fail::Write, ENOSPC}, {Fail::Fsync, EIO}, {Fail::Rename, EXDEV}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::strerror(c.err));
        g_fail = Fail::None;
        start();
        const std::vector<u8> before = read_bytes(card1_);
        const std::vector<u8> sector(128, 0x99);
        ASSERT_EQ(memcard_write_sector(0, 70, sector.data()), 0);
        g_fail = c.step;
        g_errno = c.err;
        testing::internal::CaptureStderr();
        EXPECT_EQ(memcard_flush(0), -1);
        EXPECT_EQ(memcard_flush(0), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_bytes(card1_), before);
        EXPECT_EQ(dirty_of(0), 1);
        EXPECT_NE(err.find(std::strerror(c.err)), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "a repeated failure prints once: " << err;
        EXPECT_EQ(dir_names(), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));

        g_fail = Fail::None;
        EXPECT_EQ(memcard_flush(0), 0);
        EXPECT_EQ(dirty_of(0), 0);
        std::vector<u8> want = before;
        std::copy(sector.begin(), sector.end(), want.begin() + 70 * 128);
        EXPECT_EQ(read_bytes(card1_), want);
    }
}

// Running out of memory at any allocation of a card-file write is a failed write: the C entry
// answers -1 and throws nothing, no temporary file is left, a flushed card stays dirty with the
// old file in place, and a new card file is either not made at all or made whole.
TEST_F(MemcardFiles, WritesThatRunOutOfMemoryFailWithoutThrowingOrLeavingFiles) {
    start();
    const std::vector<u8> sector(128, 0x5A);
    ASSERT_EQ(memcard_write_sector(0, 70, sector.data()), 0);
    std::vector<u8> after = read_bytes(card1_);
    std::copy(sector.begin(), sector.end(), after.begin() + 70 * 128);
    const fs::path fresh = dir_.path() / "fresh.mcd";

    struct Case {
        const char *name;
        int (*call)(const char *);
        const char *arg;
    };
    const std::string fresh_s = fresh.string();
    const Case cases[] = {
        {"flush", [](const char *) { return memcard_flush(0); }, nullptr},
        {"format_file", [](const char *p) { return memcard_format_file(p); }, fresh_s.c_str()},
    };
    for (const Case &c : cases) {
        const std::vector<u8> card_before = read_bytes(card1_);
        const s32 dirty_before = dirty_of(0);
        SCOPED_TRACE(c.name);
        int result = -2;
        qmtest::alloc_fail_in_turn(
            [&] { result = c.call(c.arg); },
            [&](bool failed, bool threw) {
                ASSERT_FALSE(threw);
                if (!failed) return;
                EXPECT_EQ(result, -1);
                EXPECT_FALSE(fs::exists(fresh));
                EXPECT_EQ(read_bytes(card1_), card_before);
                EXPECT_EQ(dirty_of(0), dirty_before);
                EXPECT_EQ(dir_names(), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
            });
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(read_bytes(card1_), after);
    EXPECT_EQ(dirty_of(0), 0);
    EXPECT_EQ(read_bytes(fresh), formatted());
}

// An imported card is in the slot whether or not its file could be written; a failed write
// leaves it dirty, and the next flush writes it.
TEST_F(MemcardFiles, ImportedCardIsKeptWhenItsWriteFails) {
    start();
    const std::vector<u8> img(MEMCARD_BYTES, 0x11);
    g_fail = Fail::Rename;
    g_errno = EIO;
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_import_raw(0, img.data()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::strerror(EIO)), std::string::npos) << err;
    EXPECT_EQ(read_bytes(card1_), formatted());
    EXPECT_EQ(dirty_of(0), 1);
    std::vector<u8> held(MEMCARD_BYTES);
    ASSERT_EQ(memcard_export_raw(0, held.data()), 0);
    EXPECT_EQ(held, img);
    g_fail = Fail::None;
    EXPECT_EQ(memcard_flush(0), 0);
    EXPECT_EQ(read_bytes(card1_), img);
    EXPECT_EQ(memcard_import_raw(0, formatted().data()), 0);
    EXPECT_EQ(read_bytes(card1_), formatted());
    EXPECT_EQ(memcard_import_raw(1, nullptr), -1);
    memcard_rebind_path(1, "");
    EXPECT_EQ(memcard_import_raw(1, img.data()), -1) << "an unbound slot";
}

// A child writes sectors in a loop and publishes the card after every three, as the device
// service does once per frame; whenever it is killed the card file is a whole image that some
// completed publication produced, and the next start loads it. Write i fills sector
// 64 + i % 64 with the word i.
std::vector<u8> image_after(int last) {
    std::vector<u8> img = formatted();
    for (int i = 0; i <= last; ++i)
        for (int w = 0; w < 32; ++w) std::memcpy(img.data() + (64 + i % 64) * 128 + w * 4, &i, 4);
    return img;
}

TEST_F(MemcardFiles, KilledWriterAlwaysLeavesAWholeCard) {
    std::mt19937 rng(1234);
    for (int run = 0; run < 60; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(memcard_format_file(card1_.c_str()), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Small writes, and no waiting for the disk (a kill loses nothing the kernel
            // holds), so most kills land while an image is being written.
            MemcardFileOps chunked = failing_ops();
            chunked.write = [](int fd, const void *b, size_t n) { return ::write(fd, b, n < 2048 ? n : 2048); };
            chunked.fsync = [](int) { return 0; };
            memcard_set_file_ops(&chunked);
            const MemcardSlotPaths paths = {card1_.c_str(), 1, nullptr, 0};
            memcard_init_slots(nullptr, &paths);
            u8 sector[128];
            for (int i = 0;; ++i) {
                for (int w = 0; w < 32; ++w) std::memcpy(sector + w * 4, &i, 4);
                memcard_write_sector(0, 64 + i % 64, sector);
                if (i % 3 == 2) memcard_flush_all();
            }
        }
        usleep(std::uniform_int_distribution<int>(0, 8000)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::vector<u8> img = read_bytes(card1_);
        ASSERT_EQ(img.size(), MEMCARD_BYTES);
        // The newest write is the largest word found in the written sectors.
        int last = -1;
        for (int s = 64; s < 128; ++s) {
            int w;
            std::memcpy(&w, img.data() + s * 128, 4);
            if (w != -1) last = std::max(last, w);  // all FF: never written
        }
        EXPECT_EQ(img, last < 0 ? formatted() : image_after(last)) << "last write " << last;
        EXPECT_TRUE(last < 0 || last % 3 == 2) << "a publication held part of a frame's writes: " << last;
        const MemcardSlotPaths paths = {card1_.c_str(), 1, nullptr, 0};
        memcard_init_slots(nullptr, &paths);
        std::vector<u8> loaded(MEMCARD_BYTES);
        ASSERT_EQ(memcard_export_raw(0, loaded.data()), 0);
        EXPECT_EQ(loaded, img);
        memcard_init_slots(nullptr, nullptr);
    }
}

TEST_F(MemcardFiles, SymlinkedCardIsWrittenAtItsTargetAndStaysALink) {
    const fs::path real = dir_.path() / "store" / "real.mcd";
    fs::create_directories(real.parent_path());
    fs::create_symlink(real, card1_);  // dangling: the card is created at the target
    start();
    ASSERT_TRUE(memcard_is_present(0));
    const std::vector<u8> sector(128, 0x77);
    memcard_write_sector(0, 3, sector.data());
    EXPECT_EQ(memcard_flush(0), 0);
    EXPECT_TRUE(fs::is_symlink(card1_));
    const std::vector<u8> img = read_bytes(real);
    ASSERT_EQ(img.size(), MEMCARD_BYTES);
    EXPECT_EQ(img[3 * 128], 0x77);
}

TEST_F(MemcardFiles, LongPathIsKeptWhole) {
    fs::path deep = dir_.path();
    while (deep.string().size() < 600) deep /= std::string(60, 'd');
    fs::create_directories(deep);
    const fs::path card = deep / "long.mcd";
    const MemcardSlotPaths paths = {card.c_str(), 1, nullptr, 0};
    memcard_init_slots(nullptr, &paths);
    ASSERT_TRUE(memcard_is_present(0));
    EXPECT_EQ(fs::file_size(card), MEMCARD_BYTES);
    const char *bound = nullptr;
    memcard_debug_info(0, &bound, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(bound), card.string());
}

// A slot without its own path is bound to "<folder>/card<N>.mcd", the folder's text taken as
// given: a folder written with a trailing "/" gets a second one, which names the same file.
TEST_F(MemcardFiles, DefaultCardFilesAreNamedFromTheFolderAsGiven) {
    const std::string folder = dir_.path().string();
    for (const std::string &given : {folder, folder + "/"}) {
        SCOPED_TRACE(given);
        memcard_init_slots(given.c_str(), nullptr);
        for (int slot = 0; slot < 2; ++slot) {
            const char *path = nullptr;
            memcard_debug_info(slot, &path, nullptr, nullptr, nullptr);
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(std::string(path), given + "/card" + std::to_string(slot + 1) + ".mcd");
            EXPECT_TRUE(memcard_is_present(slot));
        }
        EXPECT_EQ(dir_names(), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
    }
}

TEST_F(MemcardFiles, RebindDirMovesBoundSlotsAndNeverReplacesAFile) {
    // Slot 1 is bound to a short file: bound, but without a card.
    const fs::path short_card = dir_.path() / "card2.mcd";
    qmtest::write_file(short_card, std::vector<u8>(1000, 0x22));
    testing::internal::CaptureStderr();
    start();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(memcard_is_present(0));
    ASSERT_FALSE(memcard_is_present(1));
    const std::vector<u8> sector(128, 0x31);
    memcard_write_sector(0, 9, sector.data());
    memcard_flush(0);
    const std::vector<u8> mine = read_bytes(card1_);
    auto bound = [](int slot) {
        const char *path = nullptr;
        memcard_debug_info(slot, &path, nullptr, nullptr, nullptr);
        return std::string(path);
    };

    const fs::path to = dir_.path() / "moved";
    EXPECT_EQ(memcard_rebind_dir(to.c_str()), 0);
    EXPECT_EQ(read_bytes(to / "card1.mcd"), mine);
    EXPECT_EQ(bound(1), (to / "card2.mcd").string()) << "a bound slot moves with the cards";
    EXPECT_FALSE(fs::exists(to / "card2.mcd")) << "a slot without a card writes nothing";
    EXPECT_EQ(read_bytes(short_card).size(), 1000u);

    // A write that fails there: the card is bound there all the same and written by the next
    // flush.
    const fs::path third = dir_.path() / "third";
    g_fail = Fail::Write;
    g_errno = ENOSPC;
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_rebind_dir(third.c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bound(0), (third / "card1.mcd").string());
    EXPECT_EQ(dirty_of(0), 1);
    EXPECT_FALSE(fs::exists(third / "card1.mcd"));
    g_fail = Fail::None;
    EXPECT_EQ(memcard_flush(0), 0);
    EXPECT_EQ(read_bytes(third / "card1.mcd"), mine);

    const fs::path other = dir_.path() / "other";
    const std::vector<u8> theirs(MEMCARD_BYTES, 0x44);
    qmtest::write_file(other / "card1.mcd", theirs);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_rebind_dir(other.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_bytes(other / "card1.mcd"), theirs);
    EXPECT_EQ(bound(0), (third / "card1.mcd").string());
}

// Running out of memory while loading, reloading or summarising a card file answers as a file
// that could not be read: nothing throws, a slot is either loaded whole or empty with its file
// as it was (a missing one not created), and one slot's failure does not cost the other.
TEST_F(MemcardFiles, LoadsThatRunOutOfMemoryLeaveSlotsWholeOrEmpty) {
    std::vector<u8> mine = formatted();
    mine[300] = 0x5C;
    // The folder as each start finds it: empty (both cards are created), or holding card 1.
    auto reset_folder = [&](bool existing) {
        memcard_init_slots(nullptr, nullptr);
        for (const std::string &name : dir_names()) fs::remove(dir_.path() / name);
        if (existing) qmtest::write_file(card1_, mine);
    };
    testing::internal::CaptureStderr();
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing card" : "new cards");
        reset_folder(existing);
        qmtest::alloc_fail_in_turn([&] { start(); }, [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            size_t files = 0;
            for (int slot = 0; slot < 2; ++slot) {
                SCOPED_TRACE(slot);
                const fs::path file = dir_.path() / ("card" + std::to_string(slot + 1) + ".mcd");
                files += fs::exists(file) ? 1 : 0;
                EXPECT_EQ(dirty_of(slot), 0);
                if (memcard_is_present(slot)) {
                    std::vector<u8> held(MEMCARD_BYTES);
                    memcard_export_raw(slot, held.data());
                    EXPECT_EQ(held, read_bytes(file));
                    EXPECT_EQ(held, existing && slot == 0 ? mine : formatted());
                } else {
                    EXPECT_TRUE(failed);
                    if (existing && slot == 0)
                        EXPECT_EQ(read_bytes(file), mine);
                    else
                        EXPECT_FALSE(fs::exists(file));
                }
            }
            EXPECT_EQ(dir_names().size(), files) << "no temporary file is left";
            if (failed) reset_folder(existing);
        });
        EXPECT_TRUE(memcard_is_present(0) && memcard_is_present(1));
    }

    // Reloading cards changed on disk.
    std::vector<u8> two = formatted();
    two[400] = 0x7E;
    qmtest::write_file(dir_.path() / "card2.mcd", two);
    qmtest::write_file(card1_, formatted());
    const std::vector<u8> sector(128, 0x19);
    memcard_write_sector(0, 80, sector.data());
    int result = -2;
    qmtest::alloc_fail_in_turn([&] { result = memcard_reload_bound(); }, [&](bool failed, bool threw) {
        ASSERT_FALSE(threw);
        EXPECT_EQ(result, 0);
        int present = 0;
        for (int slot = 0; slot < 2; ++slot) {
            SCOPED_TRACE(slot);
            EXPECT_EQ(dirty_of(slot), 0);
            if (!memcard_is_present(slot)) continue;
            ++present;
            std::vector<u8> held(MEMCARD_BYTES);
            memcard_export_raw(slot, held.data());
            EXPECT_EQ(held, slot == 0 ? formatted() : two);
        }
        EXPECT_EQ(present, failed ? 1 : 2) << "a failed read costs its own slot only";
    });

    // A summary.
    MemcardSummary s{};
    qmtest::alloc_fail_in_turn([&] { result = memcard_summary_path(card1_.c_str(), &s); },
                               [&](bool failed, bool threw) {
                                   ASSERT_FALSE(threw);
                                   EXPECT_EQ(result, 0);
                                   EXPECT_EQ(s.exists, failed ? 0 : 1);
                                   EXPECT_EQ(s.valid, failed ? 0 : 1);
                                   EXPECT_EQ(s.total_blocks, 15);
                               });
    testing::internal::GetCapturedStderr();
}

TEST_F(MemcardFiles, SectorAndDebugAccessBounds) {
    start();
    u8 buf[128];
    EXPECT_EQ(memcard_read_sector(0, 1024, buf), -1);
    EXPECT_EQ(memcard_read_sector(2, 0, buf), -1);
    EXPECT_EQ(memcard_write_sector(0, 1024, buf), -1);
    std::vector<u8> big(64);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x1FFF0, 64, big.data()), 16u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x20000, 64, big.data()), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(2, 0, 64, big.data()), 0u);
    memcard_rebind_path(0, "");
    EXPECT_EQ(memcard_read_sector(0, 0, buf), -1) << "an unbound slot has no card";
}

TEST_F(MemcardFiles, SummaryOfACardFile) {
    std::vector<u8> img = formatted();
    img[2 * 128] = 0x51;  // directory frame 2 in use
    qmtest::write_file(card1_, img);
    MemcardSummary s;
    EXPECT_EQ(memcard_summary_path(card1_.c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used_blocks, 1);
    EXPECT_EQ(s.used_flags[1], 1);
    EXPECT_EQ(s.total_blocks, 15);
    EXPECT_EQ(memcard_summary_path((dir_.path() / "none").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 0);
    EXPECT_EQ(memcard_summary_path(card1_.c_str(), nullptr), -1);
}

}  // namespace
