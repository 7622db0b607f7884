// The packages that come with the build, as a player finds them in a copy of the build's folder:
// Fast Loading is off until it is turned on in mods/state.toml as the README shows, and then the
// start-up names the load acceleration it chose.
#include <gtest/gtest.h>

#include <string>

#include "launcher_runner.h"

namespace {

TEST(LauncherBundledMods, FastLoadingIsOffUntilThePlayerTurnsItOn) {
    qmtest::LauncherInstall inst;
    qmtest::copy_build_folder(inst);
    const qmtest::LauncherRun off = qmtest::run_launcher(inst.exe(), {"--headless"}, {}, 10);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out.find("load acceleration"), std::string::npos) << off.out;

    struct Case {
        const char *values;  // the feature's [feature.values] lines
        const char *line;
    };
    const Case cases[] = {
        {"multiplier = 4\n", "quillmere: mod selected 4x load acceleration (0 release frames)\n"},
        {"", "quillmere: mod selected 4x load acceleration (0 release frames)\n"},
        {"multiplier = 12\n", "quillmere: mod selected 12x load acceleration (0 release frames)\n"},
        {"multiplier = 4\nuncapped = true\n", "quillmere: mod selected uncapped load acceleration (0 release frames)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values);
        inst.write("mods/state.toml", std::string("format_version = 2\n\n[[feature]]\n"
                                                  "package_id = \"psx.enhancement.fast-loading\"\n"
                                                  "id = \"fast-loading\"\nenabled = true\n\n[feature.values]\n") +
                                          c.values);
        const qmtest::LauncherRun on = qmtest::run_launcher(inst.exe(), {"--headless"}, {}, 10);
        ASSERT_EQ(on.status, 0) << on.err;
        EXPECT_NE(on.out.find(c.line), std::string::npos) << on.out << on.err;
    }
}

}  // namespace
