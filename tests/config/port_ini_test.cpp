#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <fstream>
#include <sstream>

#include "alloc_failure.h"
#include "config/port_ini.h"
#include "platform/env.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path &p, const std::string &text) {
    qmtest::write_file(p, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every variable the export may write, plus the switch that narrows it.
const char *const k_vars[] = {
    "PS1_KESTRIX_FILL_SCREEN", "PS1_KESTRIX_OUTPUT_ASPECT", "PS1_KESTRIX_WINDOW_WIDTH", "PS1_KESTRIX_WINDOW_HEIGHT",
    "PS1_KESTRIX_REFRESH_HZ",  "PSX_INTERNAL_RESOLUTION",   "PSX_AA_MODE",              "PSX_TEXTURE_FILTER",
    "PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",        "PSX_PGXP_COLOR",
    "PSX_TEXTURE_LOD",         "PSX_ANISO",                 "PSX_FMV_CHROMA",           "PSX_VSYNC",
    "PSX_BLOOM",               "PSX_POST_SHADER",
};

// Loads `ini` (none when null) and exports it in a child process whose environment holds
// exactly `preset` among the variables above; returns the child's view of the variables
// that are set, one "NAME=value" line each. The test process's own environment is never
// touched.
std::string export_in_child(const fs::path &file, const char *ini, const std::map<std::string, std::string> &preset) {
    if (ini) write_text(file, ini);
    const auto r = qmtest::run_in_child({}, [&] {
        for (const char *v : k_vars) unsetenv(v);
        unsetenv("PS1_KESTRIX_TEST_ORIGINAL");
        for (const auto &[k, v] : preset) setenv(k.c_str(), v.c_str(), 1);
        kestrix_port.load(file);
        kestrix_port_environment();
        for (const char *v : k_vars) {
            if (const char *value = platform_env_get(v)) std::printf("%s=%s\n", v, value);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    return r.output;
}

class PortIni : public testing::Test {
protected:
    fs::path file() const { return tmp_.path() / "kestrix-port.ini"; }
    KestrixPortConfig load(const std::string &text) {
        write_text(file(), text);
        KestrixPortConfig c;
        c.load(file());
        return c;
    }
    qmtest::TempDir tmp_;
};

}  // namespace

TEST_F(PortIni, LineRules) {
    const KestrixPortConfig c = load(
        "\xEF\xBB\xBF" "fill=1\n"
        "empty=\n"
        "=x\n"
        "#a=b\n"
        "[section]\n"
        "a=b=c\n"
        "spaced = v \n"
        "twice=1\n"
        "twice=2\r\n");
    EXPECT_EQ(c.get("fill", "fb"), "fb");  // the byte-order mark belongs to the first key
    EXPECT_EQ(c.get("\xEF\xBB\xBF" "fill", ""), "1");
    EXPECT_EQ(c.get("empty", "fb"), "");
    EXPECT_EQ(c.number("empty", 9), 9);
    EXPECT_EQ(c.values.count(""), 0u);
    EXPECT_EQ(c.values.count("#a"), 0u);
    EXPECT_EQ(c.get("a", ""), "b=c");
    EXPECT_EQ(c.get("spaced ", ""), " v ");
    EXPECT_EQ(c.get("twice", ""), "2");
    EXPECT_EQ(c.values.size(), 5u);
    EXPECT_EQ(c.path, file());
}

TEST_F(PortIni, Number) {
    struct Case {
        const char *text;
        int expected;
    };
    const int fb = 77;
    const Case cases[] = {
        {"5", 5},      {"+5", 5},         {" 5", 5},  {"5 ", fb},          {"-1", -1},
        {"-2", fb},    {"32767", 32767},  {"32768", fb}, {"0x10", fb},     {"0", 0},
        // Would wrap into range if narrowed before the test.
        {"4294967301", fb}, {"99999999999999999999999", fb}, {"x", fb},
    };
    for (const Case &c : cases) {
        KestrixPortConfig p;
        p.values["k"] = c.text;
        EXPECT_EQ(p.number("k", fb), c.expected) << c.text;
    }
    EXPECT_EQ(KestrixPortConfig().number("absent", fb), fb);
}

TEST_F(PortIni, SaveReplacesThroughTmpAndKeepsBak) {
    KestrixPortConfig c = load("# hand-edited\nwidth=1280\n\nheight=720\n");
    c.values["vsync"] = "0";
    c.values["aspect"] = "16:9";
    ASSERT_TRUE(c.save());
    EXPECT_EQ(read_text(file()), "# Brackenfold native port settings\naspect=16:9\nheight=720\nvsync=0\nwidth=1280\n");
    EXPECT_EQ(read_text(tmp_.path() / "kestrix-port.ini.bak"), "# hand-edited\nwidth=1280\n\nheight=720\n");
    EXPECT_FALSE(fs::exists(tmp_.path() / "kestrix-port.ini.tmp"));

    KestrixPortConfig again;
    again.load(file());
    EXPECT_EQ(again.values, c.values);

    // A new file is created where load found none.
    KestrixPortConfig fresh;
    fresh.load(tmp_.path() / "new.ini");
    fresh.values["fill"] = "0";
    ASSERT_TRUE(fresh.save());
    EXPECT_EQ(read_text(tmp_.path() / "new.ini"), "# Brackenfold native port settings\nfill=0\n");
    EXPECT_FALSE(fs::exists(tmp_.path() / "new.ini.bak"));
}

TEST_F(PortIni, FailedSaveKeepsTheFile) {
    KestrixPortConfig c = load("width=640\n");
    c.values["width"] = "800";
    fs::create_directory(tmp_.path() / "kestrix-port.ini.tmp");
    EXPECT_FALSE(c.save());
    EXPECT_EQ(read_text(file()), "width=640\n");
    EXPECT_FALSE(KestrixPortConfig().save());  // never loaded: nowhere to write
}

// Running out of memory is a failed save like any other: false, the previous file as it was
// and no temporary or backup file made; keys set together are all set or none.
TEST_F(PortIni, SaveAndAssignThatRunOutOfMemoryChangeNothing) {
    KestrixPortConfig c = load("width=640\n");
    const auto before = c.values;
    qmtest::alloc_fail_in_turn([&] { c.assign({{"width", "800"}, {"height", "600"}, {"aspect", "4:3"}}); },
                               [&](bool failed, bool threw) {
                                   if (failed) {
                                       EXPECT_TRUE(threw);
                                       EXPECT_EQ(c.values, before);
                                   } else {
                                       EXPECT_EQ(c.get("height", ""), "600");
                                   }
                               });
    bool saved = false;
    qmtest::alloc_fail_in_turn([&] { saved = c.save(); }, [&](bool failed, bool threw) {
        ASSERT_FALSE(threw);
        EXPECT_EQ(saved, !failed);
        if (saved) return;
        EXPECT_EQ(read_text(file()), "width=640\n");
        for (const char *other : {"kestrix-port.ini.tmp", "kestrix-port.ini.bak"})
            EXPECT_FALSE(fs::exists(tmp_.path() / other)) << other;
    });
    EXPECT_EQ(read_text(file()), "# Brackenfold native port settings\naspect=4:3\nheight=600\nwidth=800\n");
}

TEST_F(PortIni, EnvironmentExport) {
    const std::string all =
        "fill=0\naspect=16:9\nwidth=1920\nheight=1080\nrefresh=60\nresolution=1080p\naa=4\nfilter=xbr\n"
        "geometry=1\nperspective=1\ncpu=1\ncolor=1\nlod=1\naniso=8\nfmv=1\nvsync=0\nbloom=\nstyle=vibrant\n";
    const std::string dir = tmp_.path().string();

    // Every exported key overwrites what was there; an empty one leaves its variable.
    EXPECT_EQ(export_in_child(file(), all.c_str(), {{"PSX_VSYNC", "1"}, {"PSX_BLOOM", "keep"}}),
              "PS1_KESTRIX_FILL_SCREEN=0\nPS1_KESTRIX_OUTPUT_ASPECT=16:9\nPS1_KESTRIX_WINDOW_WIDTH=1920\n"
              "PS1_KESTRIX_WINDOW_HEIGHT=1080\nPS1_KESTRIX_REFRESH_HZ=60\nPSX_INTERNAL_RESOLUTION=1080p\n"
              "PSX_AA_MODE=4\nPSX_TEXTURE_FILTER=xbr\nPSX_GEOMETRY_CORRECTION=1\nPSX_PERSPECTIVE_TEXTURING=1\n"
              "PSX_PGXP_CPU_MODE=1\nPSX_PGXP_COLOR=1\nPSX_TEXTURE_LOD=1\nPSX_ANISO=8\nPSX_FMV_CHROMA=1\n"
              "PSX_VSYNC=0\nPSX_BLOOM=keep\nPSX_POST_SHADER=" +
                  dir + "/kestrix-postfx/vibrant.pfx\n");

    // Testing the original presentation: display keys only, no style, fill default kept.
    EXPECT_EQ(export_in_child(file(), "aspect=4:3\nvsync=0\nstyle=neutral\n", {{"PS1_KESTRIX_TEST_ORIGINAL", "1"}}),
              "PS1_KESTRIX_FILL_SCREEN=1\nPS1_KESTRIX_OUTPUT_ASPECT=4:3\n");
    EXPECT_EQ(export_in_child(file(), "style=neutral\n", {{"PS1_KESTRIX_TEST_ORIGINAL", "0"}}),
              "PS1_KESTRIX_FILL_SCREEN=1\nPSX_POST_SHADER=" + dir + "/kestrix-postfx/neutral.pfx\n");

    // Style names are exact.
    EXPECT_EQ(export_in_child(file(), "style=Vibrant\n", {}), "PS1_KESTRIX_FILL_SCREEN=1\n");

    // No file: only the fill default, and only when the player has not set it.
    const fs::path none = tmp_.path() / "absent.ini";
    EXPECT_EQ(export_in_child(none, nullptr, {}), "PS1_KESTRIX_FILL_SCREEN=1\n");
    EXPECT_EQ(export_in_child(none, nullptr, {{"PS1_KESTRIX_FILL_SCREEN", "0"}}), "PS1_KESTRIX_FILL_SCREEN=0\n");
}
