// Loading the player's preset: messages, the environment's fixed path, shader files beside
// the preset and the refusal of over-long paths. No GL: programs are built at the first
// present.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/platform_test_seams.h"
#include "present/present_test_seams.h"
#include "present_fixture.h"
#include "gl/batch/gl_batch.h"
#include "platform/env.h"
#include "present/postfx.h"
#include "present/postfx_preset.h"

namespace {

namespace fs = std::filesystem;
using presenttest::capture_stdout;

// Each test writes preset and shader files into its own temporary folder with write(), loads them
// through gl_renderer_set_post_shader inside capture_stdout, and compares the printed text
// exactly. It then checks the state left behind: the stored user path, the loaded flag or the user
// slot's chain. That state and the PSX_POST_SHADER variable live outside the fixture, so reset()
// runs both before and after a test to keep one test's preset from reaching the next.
class PfxLoad : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qm_pfx_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        reset();
    }
    void TearDown() override {
        reset();
        // remove_all deletes a symbolic link itself and does not follow it, so a link to /dev/zero
        // goes without the device being touched.
        fs::remove_all(dir_);
    }
    // The variable has to go too, not just the stored path: while it is set, it overrides the path
    // a test passes in.
    static void reset() {
        platform_env_unset("PSX_POST_SHADER");
        pfx_user_path_reset();
        postfx_forget_objects();
        pfx_apply_mask_need();
    }
    // Parent folders are created, so a name may hold one, as in "fx/mine.pfx". The stream is a
    // temporary that closes at the end of its statement, so the text is on disk before the path is
    // returned.
    fs::path write(const std::string &name, const std::string &text) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    fs::path dir_;
};

TEST_F(PfxLoad, APresetWithShaderFilesBesideItAndBuiltIns) {
    write("fx/tint.glsl", "void main() { o = texture(u_tex, v_uv) * vec4(1.0, 0.5, 0.5, 1.0); }\n");
    // The preset says just "tint.glsl" while the file lies in fx/, so the load succeeds when the
    // name is resolved against the preset's folder.
    const fs::path preset = write("fx/mine.pfx",
                                  "pfx 1\npass blur\n  shader builtin:blur\n  input u_tex source\n  uniform u_dir 1 0\n"
                                  "pass tint\n  shader tint.glsl\n  input u_tex previous\n  input u_m mask\n");
    const std::string out = capture_stdout([&] { gl_renderer_set_post_shader(preset.c_str()); });
    EXPECT_EQ(out, "quillmere: post shader '" + preset.string() + "' (2 passes, mask)\n");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    // Pass 1 is "tint"; finding the colour factor in its source proves that the file's text was
    // read, with no present needed.
    EXPECT_NE(pfx_slot_chain(PFX_SLOT_USER)->passes[1].shader.find("vec4(1.0, 0.5, 0.5, 1.0)"), std::string::npos);
    EXPECT_EQ(s_bcls_on, 1);  // the preset reads the mask, so the class bit is drawn
}

TEST_F(PfxLoad, FailuresAreReportedOnceAndNothingLoads) {
    const std::string missing = (dir_ / "none.pfx").string();
    EXPECT_EQ(capture_stdout([&] { gl_renderer_set_post_shader(missing.c_str()); }),
              "quillmere: post effect '" + missing + "' not loaded: cannot open '" + missing + "'\n");
    // The slot remembers the failure: another load returns 0 and prints nothing, so the message
    // does not repeat.
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(pfx_stage_load(PFX_SLOT_USER), 0); }), "");  // never retried
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);

    const fs::path nope = write("nope.pfx", "pfx 1\npass a\n  shader builtin:nope\n");
    EXPECT_EQ(capture_stdout([&] { gl_renderer_set_post_shader(nope.c_str()); }),
              "quillmere: post effect '" + nope.string() + "' not loaded: line 3: unknown built-in shader 'nope'\n");

    // Over-long paths are refused, not cut to another file's name.
    const std::string long_path = "/tmp/" + std::string(1095, 'a');
    // "/tmp/" and 1095 letters make 1100 characters, the length the message reports.
    const std::string out = capture_stdout([&] { gl_renderer_set_post_shader(long_path.c_str()); });
    EXPECT_EQ(out, "quillmere: post effect '" + long_path +
                       "' not loaded: path of 1100 characters is longer than 1023\n");
    // The refused path is not kept, and neither is the earlier nope.pfx.
    EXPECT_STREQ(pfx_user_path(), "");
    const std::string base = "/tmp/" + std::string(600, 'd');
    std::string text;
    char err[256] = {};
    // Folder and name each fit the limit alone: 605 and 505 characters. Joined with a slash they
    // make 605 + 1 + 505 = 1111, so the check has to be on the joined path.
    EXPECT_EQ(pfx_file_loader((std::string(500, 'b') + ".glsl").c_str(), base.c_str(), &text, err, sizeof err), 0);
    EXPECT_STREQ(err, "shader path of 1111 characters is longer than 1023");
}

TEST_F(PfxLoad, AnEmptyEnvironmentPathLoadsNothingWhateverStartUpPasses) {
    const fs::path preset = write("p.pfx", "pfx 1\npass a\n  shader builtin:blur\n  input u_tex source\n");
    // Set but empty differs from unset: the variable still overrides the argument, and the valid
    // preset passed below is ignored without a message.
    platform_env_set("PSX_POST_SHADER", "", 0);
    EXPECT_EQ(capture_stdout([&] { gl_renderer_set_post_shader(preset.c_str()); }), "");
    EXPECT_EQ(capture_stdout([&] { gl_renderer_set_post_shader(preset.c_str()); }), "");
    EXPECT_STREQ(pfx_user_path(), "");
    EXPECT_EQ(postfx_wanted(), 0);
}

TEST_F(PfxLoad, TheEnvironmentPathWinsOverTheArgument) {
    const fs::path env = write("env.pfx", "pfx 1\npass a\n  shader builtin:fxaa\n  input u_tex source\n");
    platform_env_set("PSX_POST_SHADER", env.c_str(), 0);
    // The argument names a file that should not exist, so using it by mistake would print a
    // "cannot open" message instead.
    const std::string out = capture_stdout([] { gl_renderer_set_post_shader("/nowhere.pfx"); });
    EXPECT_EQ(out, "quillmere: post shader '" + env.string() + "' (1 passes)\n");
    EXPECT_STREQ(pfx_user_path(), env.c_str());
}

// A path that holds no file, as the preset or as a shader it names, cannot be opened: a folder
// is not "too large", a FIFO nobody writes is not waited on, a link to /dev/zero is not read
// without end.
TEST_F(PfxLoad, APathThatHoldsNoFileCannotBeOpened) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    fs::create_symlink("/dev/zero", dir_ / "zero");
    fs::create_symlink(dir_ / "gone", dir_ / "dangling");
    for (const char *name : {"fifo", "folder", "zero", "dangling"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir_ / name).string();
        EXPECT_EQ(capture_stdout([&] { gl_renderer_set_post_shader(path.c_str()); }),
                  "quillmere: post effect '" + path + "' not loaded: cannot open '" + path + "'\n");
        const fs::path preset = write("uses.pfx", std::string("pfx 1\npass a\n  shader ") + name + "\n");
        EXPECT_EQ(capture_stdout([&] { gl_renderer_set_post_shader(preset.c_str()); }),
                  "quillmere: post effect '" + preset.string() + "' not loaded: line 3: cannot open '" + path + "'\n");
        EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    }
}

}  // namespace
