// Post effects when memory runs out: a pass whose program text cannot be allocated turns its
// chain off with the did-not-compile message, as a pass that does not compile does, and the
// other chains keep running. The program's operator new is replaced (alloc_failure.h).
#include <gtest/gtest.h>

#include <string>

#include "alloc_failure.h"
#include "present/present_test_seams.h"
#include "present_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "present/postfx.h"
#include "present/postfx_preset.h"
#include "present/presentation.h"

namespace {

using presenttest::PresentTest;

constexpr int W = 320, H = 240;

TEST_F(PresentTest, APassWhoseTextCannotBeAllocatedSwitchesItsChainOff) {
    ASSERT_TRUE(start(W, H));
    gl_renderer_set_bloom(1.0f);
    gl_renderer_set_post_aa(1);
    presenttest::fill_vram(0, 0, W, H, 0x6318);
    // One present builds every program; the bloom chain's are then let go, so that its next run
    // builds them again, while FXAA's stay built.
    presenttest::capture_stdout([] { gl_renderer_present_vram(0, 0, W, H, 0, 0); });
    ASSERT_EQ(pfx_slot_failed(PFX_SLOT_BLOOM), 0);
    postfx_slot_release(PFX_SLOT_BLOOM);
    const u64 bloom = s_bloom_passes, paa = s_paa_passes;
    bool returned = false;
    const std::string out = presenttest::capture_stdout([&] {
        qmtest::AllocFailAfter fail(0);  // the first allocation: the first bloom pass's text
        try {
            postfx_present(0, 1, 0, 0, W, H);
            returned = true;
        } catch (...) {
        }
        EXPECT_FALSE(qmtest::alloc_fail_pending());
    });
    ASSERT_TRUE(returned) << "an exception left the present";
    const PfxChain &chain = *pfx_slot_chain(PFX_SLOT_BLOOM);
    EXPECT_EQ(out, std::string("quillmere: post effect '") + chain.name + "' pass '" + chain.passes[0].name +
                       "' did not compile; effect off\n");
    EXPECT_EQ(pfx_slot_failed(PFX_SLOT_BLOOM), 1);
    EXPECT_EQ(s_bloom_passes, bloom);
    EXPECT_EQ(s_paa_passes, paa + 1);
    gl_renderer_set_bloom(0.0f);
    gl_renderer_set_post_aa(0);
}

}  // namespace
