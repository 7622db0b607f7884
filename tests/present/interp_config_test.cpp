// Temporal blending's configuration: which rates switch it on, the rates it keeps and the
// line it prints. No context is needed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "present_fixture.h"
#include "present/interp.h"
#include "present/interp_state.h"

namespace {

using presenttest::capture_stdout;

// Checks temporal blending's settings through its setters, the printed line, the diagnostic call
// and the module's own state variables. The first test runs a table of rates through one setter;
// the second plants a fake history and sees which setter calls empty it. That state is global and
// carries over between calls, so the second test starts from known rates and switches everything
// off at the end.
struct ConfigCase {
    double host, target, source;
    // Handed to the setter as the blend mode; the enabled line words 0, 1 and 2 differently.
    int mode;
    int active;
    // A target of 0 leaves the choice to the setter: the faster of host and source, so host 144
    // with source 60 gives 144. A disabled case stores 0.
    double stored_target;
    const char *line;
};

TEST(InterpConfig, RatesDecideActivityTargetAndLine) {
    const ConfigCase cases[] = {
        {144, 0, 60, 0, 1, 144,
         "quillmere: GL temporal frame blending enabled: 144.0 presents/s from 60.000 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n"},
        {50, 0, 60, 1, 1, 60,  // the source rate wins over a slower host
         "quillmere: GL temporal frame blending enabled: 60.0 presents/s from 60.000 guest frames/s on the render "
         "thread (change-adaptive blend; no motion vectors)\n"},
        {60, 120, 50, 2, 1, 120,
         "quillmere: GL temporal frame blending enabled: 120.0 presents/s from 50.000 guest frames/s on the render "
         "thread (hold, in-between frames from render passes; no motion vectors)\n"},
        {144, 0, 0.5, 0, 0, 0, "quillmere: GL temporal frame blending disabled (host 144.0 Hz)\n"},
        {144, 0, 1001, 0, 0, 0, "quillmere: GL temporal frame blending disabled (host 144.0 Hz)\n"},
        {144, 1200, 60, 0, 0, 0, "quillmere: GL temporal frame blending disabled (host 144.0 Hz)\n"},
    };
    // Each call prints its line even if nothing changed: the last three cases all end disabled
    // with the same text.
    for (const ConfigCase &c : cases) {
        const std::string out =
            capture_stdout([&] { gl_renderer_set_interpolation(1, c.host, c.target, c.source, c.mode); });
        EXPECT_EQ(out, c.line) << c.source;
        // Starts at -1, which no case expects, so a value the diagnostic call fails to write shows
        // up.
        int enabled = -1;
        u64 host_bits = 0;
        double target = -1;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, &host_bits, &target, nullptr);
        double host = 0;
        // The host rate comes back as the bit pattern of a double in a u64; copying the bytes
        // recovers it, where a cast would convert the number.
        std::memcpy(&host, &host_bits, sizeof host);
        EXPECT_EQ(enabled, c.active) << c.source;
        EXPECT_EQ(target, c.stored_target) << c.source;
        // The host rate is kept even when blending is refused, unlike the target and source, which
        // go to 0.
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(s_interp_source_hz, c.active ? c.source : 0.0);
    }
    // These rates would be accepted, so only the 0 in the first argument turns blending off.
    const std::string off = capture_stdout([] { gl_renderer_set_interpolation(0, 75, 0, 60, 0); });
    EXPECT_EQ(off, "quillmere: GL temporal frame blending disabled (host 75.0 Hz)\n");
    EXPECT_EQ(s_interp_enabled, 0);
}

TEST(InterpConfig, ChangesOfRatesSourceOrSuspensionEmptyTheHistory) {
    // Sets the baseline, so that the next call differs from it in the mode alone.
    capture_stdout([] { gl_renderer_set_interpolation(1, 144, 0, 60, 0); });
    // Plants a non-empty history by hand, as no frame is presented here; it has to be planted
    // again after each call that empties it.
    const auto filled = [] {
        s_interp_valid = 2;
        s_pgen_promote = 1;
    };
    filled();
    capture_stdout([] { gl_renderer_set_interpolation(1, 144, 0, 60, 1); });  // only the mode
    EXPECT_EQ(s_interp_valid, 2);
    // With no explicit target the host rate decides it, so 144 to 120 moves the target.
    capture_stdout([] { gl_renderer_set_interpolation(1, 120, 0, 60, 1); });  // another target
    EXPECT_EQ(s_interp_valid, 0);
    EXPECT_EQ(s_pgen_promote, -1);
    filled();
    EXPECT_EQ(capture_stdout([] { gl_renderer_set_interpolation_source(1); }),
              "quillmere: GL temporal blending follows guest frame flips (flip-aware source)\n");
    EXPECT_EQ(s_interp_valid, 0);
    filled();
    capture_stdout([] { gl_renderer_set_interpolation_source(1); });  // unchanged
    // Not suspended yet, so this changes nothing and the history must survive.
    gl_renderer_set_interpolation_suspended(0);
    EXPECT_EQ(s_interp_valid, 2);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(s_interp_valid, 0);
    EXPECT_EQ(gl_renderer_set_interpolation_blend(2), 1);
    // The answer is not the stored mode: 0 comes back here while the next check reads 1.
    EXPECT_EQ(gl_renderer_set_interpolation_blend(1), 0);
    EXPECT_EQ(s_interp_blend_mode, 1);
    // Puts the shared state back for later tests; the EXPECT checks above do not return early, so
    // this is reached even when one fails.
    gl_renderer_set_interpolation_suspended(0);
    capture_stdout([] {
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_interpolation(0, 144, 0, 60, 0);
    });
}

}  // namespace
