// Post-effect presets when memory runs out: a preset whose load cannot have the memory it needs
// fails whole with its one message; nothing is thrown out of the C entries. The program's
// operator new is replaced (alloc_failure.h) so that a test can make one fail.
#include <filesystem>
#include <fstream>
#include <string>

#include "alloc_failure.h"
#include "platform/platform_test_seams.h"
#include "present/present_test_seams.h"
#include "present_fixture.h"
#include "gl/batch/gl_batch.h"
#include "platform/env.h"
#include "present/postfx.h"
#include "present/postfx_preset.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using presenttest::capture_stdout;

// Writes text to the file name in dir; its path.
fs::path put_file(const qmtest::TempDir &dir, const std::string &name, const std::string &text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return dir.path() / name;
}

// Runs a C entry with one allocation failing; false when an exception left it.
template <class Fn>
bool no_throw(Fn fn) {
    try {
        fn();
        return true;
    } catch (...) {
        return false;
    }
}

void forget_presets() {
    platform_env_unset("PSX_POST_SHADER");
    pfx_user_path_reset();
    postfx_forget_objects();
    pfx_apply_mask_need();
}

// Every allocation of the load in turn fails, from the path's copy to the last shader text.
TEST(PfxMemory, AnyAllocationOfAPresetLoadThatFailsFailsTheWholePreset) {
    qmtest::TempDir dir;
    put_file(dir, "tint_the_picture.glsl", "void main() { o = texture(u_tex, v_uv) * vec4(1.0, 0.5, 0.5, 1.0); }\n");
    const fs::path preset = put_file(dir, "two_passes_and_a_mask.pfx",
                                     "pfx 1\npass blur_horizontally\n  shader builtin:blur\n  input u_tex source\n"
                                     "  uniform u_dir 1 0\npass tint_after_the_blur\n  shader tint_the_picture.glsl\n"
                                     "  input u_tex previous\n  input u_bloom_mask mask\n");
    // The one message; a shader file that cannot be read names the line that asked for it.
    const std::string refused = "quillmere: post effect '" + preset.string() + "' not loaded: ";
    long failures = 0;
    for (long k = 0;; ++k) {
        forget_presets();
        bool failed = false, returned = false;
        const std::string out = capture_stdout([&] {
            qmtest::AllocFailAfter fail(k);
            returned = no_throw([&] { gl_renderer_set_post_shader(preset.c_str()); });
            failed = !qmtest::alloc_fail_pending();
        });
        ASSERT_TRUE(returned) << "allocation " << k << " failed with an exception";
        if (!failed) {
            EXPECT_EQ(out, "quillmere: post shader '" + preset.string() + "' (2 passes, mask)\n");
            EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
            break;
        }
        ++failures;
        SCOPED_TRACE("allocation " + std::to_string(k) + " failed");
        EXPECT_EQ(out.rfind(refused, 0), 0u) << out;
        EXPECT_TRUE(out.ends_with("out of memory\n") && out.find('\n') == out.size() - 1) << out;
        EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
        EXPECT_EQ(pfx_slot_chain(PFX_SLOT_USER)->pass_count, 0);
        EXPECT_EQ(s_bcls_on, 0);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(failures, 3);
    forget_presets();
}

}  // namespace
