// Emberwatch's output does not depend on how its code runs or how the devices are serviced: the
// picture at the 1,800th vertical blank, the TTY text and the SPU's output are those of the
// build before overlay shards ran by default, idle skipping recognised the title's waits and the
// drive and counters were advanced lazily (their hashes are kept here; the sound's since the
// kernel's fuller interrupt path, whose guest cycles move the title's CD commands and with them
// the music a few samples on). Shown with the overlay
// cache off (everything interpreted or translated, devices polled in every stretch) and with the
// build's game.toml (a first run capturing and compiling the stage overlays, a second running
// them as shards).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/hash.h"
#include "headless_tool.h"

namespace {

namespace fs = std::filesystem;
using qmtest::build_dir;

#ifdef QM_SANITIZED
constexpr const char *kFrames = "600";
#else
constexpr const char *kFrames = "1800";
#endif

struct Reference {
    const char *picture;  // SHA-256 of the decoded picture's RGB bytes
    const char *tty;      // of the TTY file
    const char *wav;      // of the WAV file
};
#ifndef QM_SANITIZED
// A sanitizer build takes its reference from its own first run (below).
constexpr Reference kReference = {
    "ff69c3f7b0b4b85a3a3e8f3f20b3f257a46f95264097224744d278f12aabcdec",
    "95c98677b388424f29ca48c58f09baf05bf64a66e2406e3ab1aab6255f9c2ec4",
    "9e86040e763ab7f11b54985a070728f79f44d872e6f78d516caa8913086308d6",
};
#endif

std::string sha256_hex(const std::vector<unsigned char> &bytes) {
    u8 d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    std::string s;
    char h[3];
    for (u8 b : d) {
        std::snprintf(h, sizeof h, "%02x", b);
        s += h;
    }
    return s;
}

struct Output {
    int status = -1;
    std::string out, picture, tty, wav;
};

Output run_title(const fs::path &program, const fs::path &dir, const std::vector<std::string> &extra,
                 const std::map<std::string, std::string> &env = {}) {
    const fs::path png = dir / "out.png", tty = dir / "out.txt", wav = dir / "out.wav";
    std::vector<std::string> args = {program.string(),
                                     "--bios",
                                     (build_dir() / "quillbios.bin").string(),
                                     "--disc",
                                     (build_dir() / "title" / "emberwatch.cue").string(),
                                     "--frames",
                                     kFrames,
                                     "--png",
                                     png.string(),
                                     "--tty",
                                     tty.string(),
                                     "--wav",
                                     wav.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const qmtest::ChildResult r = qmtest::run_in_child(env, [&] {
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        return 127;
    });
    Output o;
    o.status = r.exit_code;
    o.out = r.output;
    const qmtest::Picture p = qmtest::read_png(png);
    o.picture = sha256_hex(p.rgb);
    o.tty = sha256_hex(qmtest::read_bytes(tty));
    o.wav = sha256_hex(qmtest::read_bytes(wav));
    return o;
}

void expect_reference(const Output &o, const Reference &ref, const char *what) {
    EXPECT_EQ(o.status, 0) << what << "\n" << o.out;
    EXPECT_EQ(o.picture, ref.picture) << what << ": the picture";
    EXPECT_EQ(o.tty, ref.tty) << what << ": the TTY text";
    EXPECT_EQ(o.wav, ref.wav) << what << ": the SPU output";
}

TEST(TitleOutput, TheSameWithTheOverlayCacheOffAndOnAndDevicesPolledOrNot) {
    qmtest::TempDir dir;
    const fs::path tool = build_dir() / "psx-headless-run";

    // Everything as before: no game.toml (overlays interpreted, no idle skipping), every device
    // advanced in every stretch.
    const Output polled = run_title(tool, dir.path(), {}, {{"PSX_DEVICE_SERVICE_POLLED", "1"}});
#ifdef QM_SANITIZED
    const Reference ref = {polled.picture.c_str(), polled.tty.c_str(), polled.wav.c_str()};
#else
    const Reference &ref = kReference;
#endif
    expect_reference(polled, ref, "polled devices, no overlay cache");

    // A player's configuration: the program beside its own cache and toolchain, the build's
    // game.toml, whose files are named relative to its folder, with the title's files and the
    // licence folder beside it, as in a copy of the build folder.
    const fs::path inst = dir.path() / "install";
    fs::create_directories(inst);
    std::error_code ec;
    fs::create_hard_link(tool, inst / "psx-headless-run", ec);
    if (ec) fs::copy_file(tool, inst / "psx-headless-run");
    fs::create_directory_symlink(build_dir() / "overlay_toolchain", inst / "overlay_toolchain");
    fs::create_directory_symlink(build_dir() / "title", inst / "title");
    fs::copy(build_dir() / "licenses", inst / "licenses");
    fs::copy_file(build_dir() / "game.toml", inst / "game.toml");
    const std::vector<std::string> game = {"--game", (inst / "game.toml").string()};

    const Output first = run_title(inst / "psx-headless-run", dir.path(), game);
    expect_reference(first, ref, "first run with the overlay cache");
    const Output second = run_title(inst / "psx-headless-run", dir.path(), game);
    expect_reference(second, ref, "second run with the overlay cache");
    // The second run ran the stage overlays natively: no interpreted dispatch into them.
    unsigned long long native = 0, interp = 0, insn_native = 0, insn_interp = 0;
    const size_t at = second.out.find("psx-headless-run: overlay dispatches ");
    ASSERT_NE(at, std::string::npos) << second.out;
    ASSERT_EQ(std::sscanf(second.out.c_str() + at,
                          "psx-headless-run: overlay dispatches %llu native, %llu interpreted; guest instructions %llu "
                          "native, %llu interpreted",
                          &native, &interp, &insn_native, &insn_interp),
              4);
    EXPECT_GT(native, 0u);
    EXPECT_EQ(interp, 0u);
    EXPECT_GE(insn_native * 100, (insn_native + insn_interp) * 95) << insn_native << " native, " << insn_interp
                                                                     << " interpreted";
}

}  // namespace
