// Start-up arms the traces from PSX_PARITY_TRACE and PSX_DEVTRACE: the stand-in title run as a
// player starts it, for a few frames.
#include <gtest/gtest.h>

#include <string>

#include "launcher_runner.h"

namespace {

const std::string k_title = QM_TITLE_DIR;

// Paths are joined from k_title, so game.toml can lie in the install while the executable, disc
// and seeds stay in the title's folder.
std::string game_toml() {
    return "[game]\nname = \"Emberwatch\"\nid = \"SLXQ-07731\"\nexe = \"" + k_title + "/SLXQ_077.31\"\ndiscs = [\"" +
           k_title + "/emberwatch.cue\"]\ndisc_serials = [\"SLXQ-07731\"]\n\n[recompiler]\nseeds = \"" + k_title +
           "/seeds.txt\"\nout_stem = \"emberwatch\"\n";
}

TEST(TraceArmingRun, ParityTracePrintsBothArmedLinesWithTheDefaults) {
    qmtest::LauncherInstall inst;
    inst.write("game.toml", game_toml());
    // The run sets no address or watch list, so these values must come from the defaults.
    const std::string parity = "quillmere: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)\n";
    const std::string device = "quillmere: device-event trace ARMED\n";

    auto r = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"PSX_PARITY_TRACE", "1"}}, 3);
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching for the joined text also requires the device line to follow the parity line
    // directly: PSX_PARITY_TRACE alone arms both.
    EXPECT_NE(r.out.find(parity + device), std::string::npos) << r.out;

    // A value of "0" must count as off, though the variable is set.
    r = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"PSX_DEVTRACE", "1"}, {"PSX_PARITY_TRACE", "0"}}, 3);
    EXPECT_EQ(r.status, 0) << r.err;
    // The short text catches an armed line with other addresses too.
    EXPECT_EQ(r.out.find("parity trace ARMED"), std::string::npos);
    EXPECT_NE(r.out.find(device), std::string::npos) << r.out;
}

}  // namespace
