// The launcher as a player starts it: an install folder holding the program (a hard link, so
// that the program's own folder is this one) and what sits beside it, and a run of it as a
// child process with its stdout and stderr captured apart. A frame limit ends the guest after
// that many vblanks (the test program wraps gpu_set_vblank_callback for it).
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace qmtest {

struct LauncherRun {
    int status = -1;      // exit status; 128 + signal when a signal ended it; -1 when not started
    int signal = 0;       // the signal that ended it; 0 when it exited (or did not start)
    int start_error = 0;  // errno of the pipe or fork that failed when it did not start
    bool timed_out = false;
    std::string out, err;
    // When the allowance ran out: what the program's processes and threads were doing just
    // before it was killed (process_tree).
    std::string at_timeout;
};

// A run as a failure message wants it: how the program ended (its exit status, or the signal
// and whether the allowance had run out), what it was doing then, and the last lines of its
// stdout and stderr. A test prints it with << when an expectation about the run fails.
std::string describe(const LauncherRun &run, size_t lines = 20);
inline std::ostream &operator<<(std::ostream &os, const LauncherRun &run) { return os << describe(run); }

// The process pid and those below it, one line each: its pid and name, and its threads by name
// with their state and the system call each waits in (futex, wait4, poll...), read from /proc.
// Empty when pid is gone.
std::string process_tree(pid_t pid);

// The last n lines of text.
std::string last_lines(const std::string &text, size_t n);

// The test program beside the build's quillmere: QM_LAUNCHER_UNDER_TEST, else
// <build>/tests/launcher/quillmere_under_test.
std::filesystem::path launcher_program();

// A TempDir with the program linked in as "quillmere" and the build's window icon in assets/
// beside it. with_bundled_bios copies the build's QuillBIOS to bios/quillbios.bin beside it.
// With folder, the program is installed in that folder (made, with its parents) inside the
// TempDir: a folder whose name a player chose, or one some levels down. With path_bytes too, more
// folders (of "p"s) below it make the install folder's path exactly that long.
class LauncherInstall {
public:
    explicit LauncherInstall(bool with_bundled_bios = true, const std::filesystem::path &folder = {},
                             size_t path_bytes = 0);
    const std::filesystem::path &dir() const { return install_; }
    // The TempDir the install lies in (dir() itself without a folder).
    const std::filesystem::path &top() const { return dir_.path(); }
    std::filesystem::path exe() const { return dir() / "quillmere"; }
    void write(const std::string &relative, const std::string &text) const;

private:
    TempDir dir_;
    std::filesystem::path install_;
};

// Vertical blanks the stand-in title spends on its opening movie before its game loop runs.
inline constexpr unsigned long kTitleBootFrames = 360;

// Writes the stand-in title's game.toml into inst, naming its EXE, disc and seeds in title_dir,
// with the text of more after it.
inline void write_title_game_toml(const LauncherInstall &inst, const std::string &title_dir,
                                  const std::string &more = "") {
    inst.write("game.toml", "[game]\nname = \"Emberwatch\"\nid = \"SLXQ-07731\"\nexe = \"" + title_dir +
                                "/SLXQ_077.31\"\ndiscs = [\"" + title_dir +
                                "/emberwatch.cue\"]\ndisc_serials = [\"SLXQ-07731\"]\n\n[recompiler]\nseeds = \"" +
                                title_dir + "/seeds.txt\"\nout_stem = \"emberwatch\"\n" + more);
}

// The title as the build sets it up for a player: [runtime] overlay_cache on (and the lines of
// runtime_more), and the build's overlay toolchain beside the program, so the first run compiles
// the overlay's shard into cache/ beside it and later runs load it from there.
inline void write_title_with_shard_cache(const LauncherInstall &inst, const std::string &title_dir,
                                         const std::string &toolchain, const std::string &runtime_more = "") {
    write_title_game_toml(inst, title_dir, "\n[runtime]\noverlay_cache = true\n" + runtime_more);
    std::filesystem::create_directory_symlink(toolchain, inst.dir() / "overlay_toolchain");
}

// The build's folder as a player copies it, into inst beside the program under test: game.toml
// (naming the title's files relative to itself), the licence folder that makes that folder the
// one they are read from, the packages that come with the build (mods/bundled), and links to the
// title's files and the overlay toolchain.
void copy_build_folder(const LauncherInstall &inst);

// Writes a mod package's manifest.toml into the install's mods folder (installed/<id>/<version>),
// with whatever files it names beside it (name, contents).
inline void write_mod_package(const LauncherInstall &inst, const std::string &id, const std::string &version,
                              const std::string &manifest,
                              const std::vector<std::pair<std::string, std::string>> &files = {}) {
    const std::string folder = "mods/installed/" + id + "/" + version + "/";
    inst.write(folder + "manifest.toml", manifest);
    for (const auto &[name, contents] : files) inst.write(folder + name, contents);
}

// Signals sent to a running program: once the file when_exists (in the run's folder) exists, or
// once when answers true when it is given, each of signals in turn, gap_ms apart.
struct LauncherSignals {
    std::string when_exists;
    std::vector<int> signals;
    unsigned gap_ms = 0;
    std::function<bool()> when = nullptr;
    // And only once the program's stdout holds this text (when not empty).
    std::string when_out = {};
};

// The machine's users and groups as a run sees them: files in the form of /etc/passwd and
// /etc/group, put over the system's for that run alone (use_user_lists, planted_files.h).
struct LauncherUserLists {
    std::filesystem::path passwd, group;
};

// How many times needle stands in text (a line said once, say).
size_t count_of(const std::string &text, const std::string &needle);

// The frame count the test program wrote into the last sector of card 2 as its run's end began
// (QM_TEST_CARD_AT_END), as the card file holds it; 0 when it is not a whole card.
unsigned long long last_card_frame(const std::filesystem::path &card);

// What a run leaves beside the program for its freeze watchdog: the frame count of its heartbeat
// file in dir (0 while there is none), and its freeze dumps there (psx_freeze_dump_*).
unsigned long long heartbeat_frames(const std::filesystem::path &dir);
std::vector<std::filesystem::path> freeze_dumps(const std::filesystem::path &dir);

// A sanitizer build (QM_SANITIZED) runs the title far below its frame rate: a stretch of fewer
// than ten frames in two seconds (a "slow_frames" freeze dump) is the truth there, not a false
// alarm. Hard freezes and spins are false alarms in every build.
#ifdef QM_SANITIZED
constexpr bool kSlowFramesExpected = true;
#else
constexpr bool kSlowFramesExpected = false;
#endif

// Runs exe with args in cwd (the install folder when empty), with env added to the current
// environment; frame_limit > 0 ends the guest after that many vblanks. With signals, they are
// sent as described there (never when the file does not appear). With as_user >= 0 the program
// runs as that user (become_user); a child that cannot switch ends with status 125 unstarted.
// With users, the program sees those lists; a child that cannot put them in place ends with
// status 124 unstarted.
LauncherRun run_launcher(const std::filesystem::path &exe, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env = {}, int frame_limit = 0,
                         const std::filesystem::path &cwd = {}, unsigned timeout_ms = 60000,
                         const LauncherSignals *signals = nullptr, long as_user = -1,
                         const LauncherUserLists *users = nullptr);

}  // namespace qmtest
