// The stand-in title with [runtime] overlay_cache on and the default builder command: its
// overlay module (OVL/STAGE1.BIN, read from the disc into RAM by CD DMA) is captured, compiled
// by the child, published and committed, and then runs natively with the same TTY lines and
// the same picture as a run that interprets it. A second run with the same cache loads the
// shard lazily and starts no child.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "headless_tool.h"
#include "launcher_runner.h"
#include "planted_files.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 900;

struct TitleRun {
    std::string tty;
    unsigned long long native = 0, interpreted = 0;
    unsigned runs = 99;
    std::string vram;
    std::string out, err;
};

class OverlayTitle : public testing::Test {
protected:
    void SetUp() override { qmtest::write_title_with_shard_cache(inst, QM_TITLE_DIR, QM_OVERLAY_TOOLCHAIN); }
    TitleRun run(std::map<std::string, std::string> env, const qmtest::LauncherUserLists *users = nullptr) {
        env["QM_TEST_AUTOCOMPILE_SYNC"] = "1";  // the compile finishes before the guest goes on
        // The compile and 900 frames: a sanitizer build on a busy machine plays them at a few a second.
        const qmtest::LauncherRun r =
            qmtest::run_launcher(inst.exe(), {"--headless"}, env, kFrames, {}, 300000, nullptr, -1, users);
        EXPECT_EQ(r.status, 0) << r.err;
        TitleRun t;
        t.out = r.out;
        t.err = r.err;
        std::istringstream out(r.out);
        for (std::string l; std::getline(out, l);)
            if (l.rfind("EMBERWATCH:", 0) == 0) t.tty += l + "\n";
        const size_t at = r.err.find("qm-test: frame ");
        EXPECT_NE(at, std::string::npos) << r.err;
        if (at != std::string::npos)
            std::sscanf(r.err.c_str() + at, "qm-test: frame %*d overlay native=%llu interpreted=%llu autocompile runs=%u",
                        &t.native, &t.interpreted, &t.runs);
        const size_t v = r.err.find("vram=", at);
        if (v != std::string::npos) t.vram = r.err.substr(v + 5, 8);
        return t;
    }
    // The reference: everything interpreted, nothing compiled.
    TitleRun interpreted() {
        return run({{"PSX_OVERLAY_NATIVE_OFF", "1"}, {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}});
    }
    void compiled_equals_interpreted(const char *tier, bool second_run) {
        const TitleRun ref = interpreted();
        EXPECT_EQ(ref.native, 0u);
        ASSERT_NE(ref.tty.find("overlay OVL/STAGE1.BIN"), std::string::npos) << ref.out;
        const TitleRun t = run({{"PSX_OVERLAY_BACKEND", tier}});
        EXPECT_NE(t.out.find(std::string("quillmere: overlay autocompile enabled (") + tier + ")"), std::string::npos) << t.out;
        EXPECT_GE(t.runs, 1u);
        EXPECT_GT(t.native, 0u) << "the overlay ran natively after the shard was committed\n" << t.err;
        EXPECT_EQ(t.tty, ref.tty);
        EXPECT_EQ(t.vram, ref.vram) << "the picture at frame " << kFrames;
        bool shard = false;
        for (const auto &e : fs::recursive_directory_iterator(inst.dir() / "cache" / "SLXQ-07731" / tier))
            shard = shard || e.path().extension() == ".so";
        EXPECT_TRUE(shard);
        if (!second_run) return;
        const TitleRun again = run({{"PSX_OVERLAY_BACKEND", tier}});
        EXPECT_EQ(again.runs, 0u) << "the cached shard needs no child";
        EXPECT_GT(again.native, 0u) << "loaded lazily on the overlay's first call";
        EXPECT_EQ(again.tty, ref.tty);
        EXPECT_EQ(again.vram, ref.vram);
    }

    qmtest::LauncherInstall inst;
};

TEST_F(OverlayTitle, GccShardRunsTheOverlayNativelyAndTheCacheServesTheNextRun) { compiled_equals_interpreted("gcc", true); }

// The cached shards damaged between two runs, as a disk error, a partial copy of the install or
// a sync tool leaves them: cut to 20,000 bytes (which, mapped, ended the program with SIGBUS at
// every start), then one byte changed at the same size. Each next run says in one line per
// shard that it removed it, builds the overlay's shard again and runs the overlay natively with
// the same TTY lines.
TEST_F(OverlayTitle, DamagedCachedShardsAreRemovedAndBuiltAgain) {
    const TitleRun first = run({{"PSX_OVERLAY_BACKEND", "gcc"}});
    ASSERT_GT(first.native, 0u) << first.err;
    const auto shards = [this] {
        std::vector<fs::path> found;
        for (const auto &e : fs::recursive_directory_iterator(inst.dir() / "cache" / "SLXQ-07731" / "gcc"))
            if (e.path().extension() == ".so" && e.path().string().find("/.build-") == std::string::npos)
                found.push_back(e.path());
        return found;
    };
    const std::vector<std::pair<const char *, void (*)(const fs::path &)>> damage = {
        {"cut to 20,000 bytes", [](const fs::path &p) { fs::resize_file(p, 20000); }},
        {"one byte changed",
         [](const fs::path &p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekg(4096);
             const char c = static_cast<char>(f.get() ^ 0x5A);
             f.seekp(4096);
             f.put(c);
         }},
    };
    for (const auto &[what, harm] : damage) {
        SCOPED_TRACE(what);
        const std::vector<fs::path> damaged = shards();
        ASSERT_FALSE(damaged.empty());
        for (const fs::path &p : damaged) {
            ASSERT_GT(fs::file_size(p), 20000u) << p;
            harm(p);
        }
        const TitleRun t = run({{"PSX_OVERLAY_BACKEND", "gcc"}});
        for (const fs::path &p : damaged) {
            const std::string line = "quillmere: damaged overlay shard " + p.string() + " (";
            const size_t at = t.err.find(line);
            ASSERT_NE(at, std::string::npos) << t.err;
            EXPECT_NE(t.err.find(") removed; the next overlay build makes it again\n", at), std::string::npos) << t.err;
            EXPECT_EQ(t.err.find(line, at + 1), std::string::npos) << "one line";
        }
        EXPECT_GE(t.runs, 1u) << "the overlay's shard is built again";
        EXPECT_GT(t.native, 0u) << t.err;
        EXPECT_EQ(t.tty, first.tty);
        EXPECT_FALSE(shards().empty());
    }
}

TEST_F(OverlayTitle, TccShardRunsTheOverlayNatively) { compiled_equals_interpreted("tcc", false); }

// Files and folders under the shard cache, with their modes.
std::vector<std::pair<fs::path, mode_t>> cache_entries(const fs::path &cache) {
    std::vector<std::pair<fs::path, mode_t>> out;
    for (const auto &e : fs::recursive_directory_iterator(cache)) {
        struct stat st{};
        if (::lstat(e.path().c_str(), &st) == 0) out.emplace_back(e.path(), st.st_mode);
    }
    return out;
}

// A player whose session has the umask 0 (a shared machine, a misconfigured login): the shard
// cache the first run makes, the builder's files in it included, and the capture store the
// builder compiles with its history, are the player's alone; folders 0700, files with no bit for
// the group or others, those the program writes itself 0600. Then another user of the machine
// plants the shards: open to anyone's writes, theirs, in a folder of theirs. Each next run names
// each shard in one line, loads none of them, and plays on with the overlay interpreted (the
// same TTY lines). A shard folder an older version left open to anyone's writes is the player's
// again, named in one line, and its shards run. Last, the folder that holds the store is open to
// anyone's writes: the run names the store in one line, starts no builder and plays on
// interpreted. Before, the cache and the store's history were 0777 and the store 0666, such
// shards were loaded and run, the builder compiled any store it found, and an older version's
// shard folder was refused at every run.
TEST_F(OverlayTitle, UnderUmask0TheCacheAndStoreAreThePlayersAndPlantedOnesAreRefused) {
    const qmtest::ScopedUmask umask0(0);
    const TitleRun first = run({{"PSX_OVERLAY_BACKEND", "gcc"}});
    ASSERT_GT(first.native, 0u) << first.err;
    const fs::path cache = inst.dir() / "cache";
    std::vector<fs::path> shards;
    for (const auto &[path, mode] : cache_entries(cache)) {
        SCOPED_TRACE(path.string());
        if (S_ISDIR(mode)) {
            EXPECT_EQ(mode & 07777, 0700u);
        } else {
            EXPECT_EQ(mode & 077, 0u);
        }
        const std::string name = path.filename().string();
        if (name.rfind(".abi_", 0) == 0 || path.extension() == ".dss") {
            EXPECT_EQ(mode & 07777, 0600u);
        }
        if (path.extension() == ".so" && path.string().find("/.build-") == std::string::npos) shards.push_back(path);
    }
    EXPECT_EQ(fs::status(cache).permissions(), fs::perms::owner_all);
    ASSERT_FALSE(shards.empty());
    const fs::path store = inst.dir() / "overlay_captures.json", history = store.string() + ".d";
    EXPECT_EQ(fs::status(store).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(history).permissions(), fs::perms::owner_all);
    const auto snapshots = cache_entries(history);
    EXPECT_FALSE(snapshots.empty());
    for (const auto &[path, mode] : snapshots) EXPECT_EQ(mode & 07777, 0600u) << path;
    std::map<fs::path, mode_t> modes;
    for (const fs::path &s : shards) modes[s] = static_cast<mode_t>(fs::status(s).permissions());

    // The two files another user could plant, and what may have become of the folder that holds
    // them: left open to anyone's writes by an older version, or another user's.
    struct Plant {
        const char *what;
        void (*plant)(const fs::path &shard);
        std::string why;  // for a folder, after "which"; empty for a folder made the player's again
        bool folder;
    };
    std::vector<Plant> plants;
    for (const qmtest::PlantedFile &p : qmtest::kPlantedFiles) plants.push_back({p.what, p.plant, p.why, false});
    for (const qmtest::PlantedFolder &p : qmtest::kPlantedFolders)
        plants.push_back({p.what, p.plant, p.why ? std::string(p.why).substr(3) : "", true});
    for (const auto &p : plants) {
        SCOPED_TRACE(p.what);
        std::set<fs::path> folders;
        for (const fs::path &s : shards) folders.insert(s.parent_path());
        for (const fs::path &s : p.folder ? std::vector<fs::path>(folders.begin(), folders.end()) : shards) p.plant(s);
        // No builder: the planted shards are the only ones there.
        const TitleRun t = run({{"PSX_OVERLAY_BACKEND", "gcc"}, {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}});
        EXPECT_EQ(t.tty, first.tty) << "the game played on";
        if (p.folder && p.why.empty()) {
            // An older version's folders: the player's again, each named once, and their shards run.
            for (const fs::path &f : folders) {
                const std::string line = qmtest::tightened_line(f);
                const size_t at = t.err.find(line);
                EXPECT_NE(at, std::string::npos) << t.err;
                EXPECT_EQ(t.err.find(line, at + 1), std::string::npos) << "one line";
                EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_all) << f;
            }
            EXPECT_EQ(t.err.find("refused"), std::string::npos) << t.err;
            EXPECT_GT(t.native, 0u) << t.err;
            continue;
        }
        for (const fs::path &s : shards) {
            // In a folder of another's, the shard's manifest is met first, and nothing is read
            // from it: the shard is left to the interpreter without being opened.
            const std::string line =
                p.folder ? "quillmere: overlay shard manifest " + fs::path(s).replace_extension(".ranges").string() +
                               " ignored: it is in the folder " + s.parent_path().string() + ", which " + p.why +
                               "; its shard's code runs interpreted\n"
                         : "quillmere: overlay shard " + s.string() + " refused: " + p.why + "; its code runs interpreted\n";
            const size_t at = t.err.find(line);
            EXPECT_NE(at, std::string::npos) << t.err;
            EXPECT_EQ(t.err.find(line, at + 1), std::string::npos) << "one line";
        }
        EXPECT_EQ(t.native, 0u) << "no planted shard was run";
        EXPECT_GT(t.interpreted, 0u);
        for (const fs::path &s : shards) qmtest::give_back_planted(s, modes[s]);
        for (const fs::path &f : folders) qmtest::give_back_folder(f, 0700);
    }

    fs::remove_all(cache);  // no shard to run but one built from the store
    const fs::perms install = fs::status(inst.dir()).permissions();
    fs::permissions(inst.dir(), fs::perms::all);
    const TitleRun t = run({{"PSX_OVERLAY_BACKEND", "gcc"}});
    fs::permissions(inst.dir(), install);
    const std::string line = "quillmere: overlay capture store " + store.string() + " refused: it is in the folder " +
                             inst.dir().string() +
                             ", which is writable by its group or by others (mode 0777); no overlay is built from it\n";
    const size_t at = t.err.find(line);
    EXPECT_NE(at, std::string::npos) << t.err;
    EXPECT_EQ(t.err.find(line, at + 1), std::string::npos) << "one line";
    EXPECT_EQ(t.runs, 0u) << "no builder was handed the store";
    EXPECT_EQ(t.native, 0u);
    EXPECT_EQ(t.tty, first.tty) << "the game played on";
}

// A player of a system that gives each user a group of their own, whose session has the umask
// 002: the program's folder is 0775, open to the player's own group alone. The capture store
// there is the player's: the first run hands it to the builder and runs the overlay from its
// shard. The run sees user lists in which the player (root here) has such a group. Before, the
// store's folder was refused, no builder ever started, and every overlay ran interpreted.
TEST_F(OverlayTitle, UnderUmask002TheProgramsFolderInThePlayersOwnGroupFeedsTheBuilder) {
    std::string cannot;
    if (!qmtest::can_write_user_lists(&cannot)) GTEST_SKIP() << cannot << " (the run needs user lists of its own)";
    if (::geteuid() != 0) GTEST_SKIP() << "the run's user lists name root as the player";
    std::ofstream(inst.top() / "passwd") << "root:x:0:0:root:/root:/bin/sh\n";
    std::ofstream(inst.top() / "group") << "root:x:0:\n";
    const qmtest::LauncherUserLists users{inst.top() / "passwd", inst.top() / "group"};
    const qmtest::ScopedUmask umask002(002);
    ASSERT_EQ(::chown(inst.dir().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(inst.dir().c_str(), 0775), 0);
    const TitleRun t = run({{"PSX_OVERLAY_BACKEND", "gcc"}}, &users);
    EXPECT_EQ(t.err.find("refused"), std::string::npos) << t.err;
    EXPECT_GE(t.runs, 1u) << "the builder was handed the store\n" << t.err;
    EXPECT_GT(t.native, 0u) << t.err;
    EXPECT_EQ(fs::status(inst.dir() / "overlay_captures.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(inst.dir() / "cache").permissions(), fs::perms::owner_all);
}

// A run that ends after its overlay was captured, built and run from its shard: the capture
// store the next build reads still holds the overlay's window. Before, the end wrote an empty
// list over it ("[\n\n]\n"): nothing had marked the interpreter's bitmaps since the snapshot the
// build came from cleared them, and the end's snapshot replaced the store whatever it held.
TEST_F(OverlayTitle, TheEndOfARunKeepsTheCapturedOverlayInTheStore) {
    const TitleRun t = run({{"PSX_OVERLAY_BACKEND", "gcc"}});
    ASSERT_GT(t.native, 0u) << t.err;
    const std::string store = qmtest::read_text(inst.dir() / "overlay_captures.json");
    EXPECT_NE(store, "[\n\n]\n");
    EXPECT_NE(store.find("\"schema\": \"quillmere overlay capture v3\""), std::string::npos) << store.substr(0, 200);
}

}  // namespace
