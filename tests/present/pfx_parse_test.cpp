// The "pfx 1" parser without GL: one table of texts and their results or messages.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <string>

#include "present/postfx_preset.h"

namespace {

// Preset texts go through pfx_chain_parse and built-in names through pfx_chain_builtin, with no
// window or GL. A refused text must give one exact message; an accepted one must give a chain
// whose fields are then checked. The first test walks two parallel arrays by index, the second
// follows single values into the chain, and the third checks the presets known by name. Parsed
// chains are handed to pfx_chain_free before their variable is reused or dropped.
struct Case {
    const char *text;
    const char *error;  // null: accepted
};

const std::string P = "pfx 1\n";
const std::string BLUR = "  shader builtin:blur\n";

TEST(PfxParse, TextsGiveTheirResultOrMessage) {
    std::string seventeen = P;
    for (int i = 0; i < 17; ++i) seventeen += "pass p" + std::to_string(i) + "\n" + BLUR;
    // Several entries come in pairs around a rule: scale 4 is accepted but 0 and 4.5 are not; "2x"
    // is accepted as a scale but "1.5x" is refused as a uniform. An input may name an earlier pass
    // only, so "b" fails although pass b follows. 1e39 is refused because it exceeds the largest
    // float, about 3.4e38.
    const std::string cases_text[] = {
        P,
        "",
        "# one\n# two\n# three\n",
        "pfx 2\npass a\n" + BLUR,
        "pfx 1 # the format\npass a\n" + BLUR,
        P + "scale 0.5\npass a\n" + BLUR,
        seventeen,
        P + "pass a\n" + BLUR + "  input u_tex previous\n",
        P + "pass a\n" + BLUR + "  input u_tex b\npass b\n" + BLUR,
        P + "pass a\n" + BLUR + "  uniform u_v 1 2 3 4 5\n",
        P + "pass a\n" + BLUR + "  uniform u_v 1.5x\n",
        P + "pass a\n" + BLUR + "  scale 2x\npass b\n" + BLUR,
        P + "pass a\n" + BLUR + "  scale 0\n",
        P + "pass a\n" + BLUR + "  scale 4.5\n",
        P + "pass a\n" + BLUR + "  scale 4\npass b\n" + BLUR,
        P + "pass p\n" + BLUR + "  blend screen\npass q\n" + BLUR,
        "pfx 1\r\npass a\r\n  shader builtin:blur\r\n  input u_tex source\r\n",
        P + "pass a\n",
        P + "pass a\n" + BLUR + "  colour red\n",
        P + "pass a\n" + BLUR + "pass a\n",
        P + "pass a\n  shader builtin:nope\n",
        P + "pass a\n  shader blur.glsl\n",
        P + "pass a\n" + BLUR + "  format rgb\n",
        P + "pass a\n" + BLUR + "  input u_tex\n",
        // Uniforms are decimal numbers: none is infinite or NaN. A scale is a leading float, and
        // an infinite one lies outside (0, 4].
        P + "pass a\n" + BLUR + "  uniform u_v 1 inf\n",
        P + "pass a\n" + BLUR + "  uniform u_v nan\n",
        P + "pass a\n" + BLUR + "  uniform u_v 1e39\n",
        P + "pass a\n" + BLUR + "  scale inf\n",
    };
    // Entry i answers text i, and null means accepted. Two messages name a pass and no line, since
    // they depend on what follows: a blend is valid until another pass comes after it, and a
    // shader may still appear until the pass ends.
    const char *const errors[] = {
        "line 1: no passes",
        "line 0: empty preset",
        "line 3: empty preset",
        "line 1: expected 'pfx 1' first",
        nullptr,
        "line 2: 'scale' outside a pass",
        "line 34: more than 16 passes",
        "line 4: the first pass has no previous",
        "line 4: unknown input 'b' (source, mask, previous or an earlier pass)",
        nullptr,
        "line 4: bad number '1.5x'",
        nullptr,
        "line 4: scale must be in (0, 4]",
        "line 4: scale must be in (0, 4]",
        nullptr,
        "pass 'p': only the last pass may blend",
        nullptr,
        "pass 'a' has no shader",
        "line 4: unknown directive 'colour'",
        "line 4: duplicate pass 'a'",
        "line 3: unknown built-in shader 'nope'",
        "line 3: built-in presets take built-in shaders only: 'blur.glsl'",
        "line 4: format must be rgba8 or rgba16f",
        "line 4: input <sampler> <source>",
        "line 4: bad number 'inf'",
        "line 4: bad number 'nan'",
        "line 4: bad number '1e39'",
        "line 4: scale must be in (0, 4]",
    };
    // This catches a missing entry but not two swapped ones, so add a text and its result at the
    // same position.
    static_assert(std::size(cases_text) == std::size(errors));
    for (size_t i = 0; i < std::size(errors); ++i) {
        PfxChain chain{};
        char err[256] = {};
        const int ok = pfx_chain_parse(cases_text[i].c_str(), "t", nullptr, "", &chain, err, sizeof err);
        SCOPED_TRACE(cases_text[i]);
        if (errors[i]) {
            EXPECT_EQ(ok, 0);
            EXPECT_STREQ(err, errors[i]);
            // A refused text leaves no passes, even when complete ones came before the error, as
            // in the duplicate "pass a" case.
            EXPECT_EQ(chain.pass_count, 0);
        } else {
            EXPECT_EQ(ok, 1) << err;
        }
        pfx_chain_free(&chain);
    }
}

TEST(PfxParse, AcceptedValuesAndTheLastPassRules) {
    PfxChain chain{};
    char err[256] = {};
    // Pass b, being last, asks for a scale and generated reuse that the parser overrides, while
    // its blend is allowed there.
    const std::string text = P + "pass a\n" + BLUR + "  scale 2x\n  uniform u_v 1 2 3 4 5\n  input u_tex source\n" +
                             "pass b\n" + BLUR + "  input u_tex previous\n  input u_m mask\n  scale 0.5\n" +
                             "  generated reuse\n  blend screen\n";
    ASSERT_EQ(pfx_chain_parse(text.c_str(), "t", nullptr, "", &chain, err, sizeof err), 1) << err;
    ASSERT_EQ(chain.pass_count, 2);
    EXPECT_EQ(chain.uses_mask, 1);
    EXPECT_EQ(chain.passes[0].scale, 2.0f);
    // Five values were given; the first four are kept and the fifth is dropped without an error.
    EXPECT_EQ(chain.passes[0].uniforms[0].count, 4);
    EXPECT_EQ(chain.passes[0].uniforms[0].values[3], 4.0f);
    // "previous" is stored as the index of the pass before, here 0 for pass a.
    EXPECT_EQ(chain.passes[1].inputs[0].source, 0);
    EXPECT_EQ(chain.passes[1].inputs[1].source, PFX_SRC_MASK);
    EXPECT_EQ(chain.passes[1].scale, 1.0f);  // the last pass draws the picture's size
    EXPECT_EQ(chain.passes[1].generated, 0);
    // Setting a uniform replaces its count as well as its values: u_v goes from four to one. The
    // temporary array lives until the call ends, so its pointer stays valid.
    EXPECT_EQ(pfx_chain_set_uniform(&chain, "u_v", 1, std::array<float, 1>{7.0f}.data()), 1);
    EXPECT_EQ(chain.passes[0].uniforms[0].count, 1);
    pfx_chain_free(&chain);
    // The scale's leading float as C reads it: a hexadecimal float too.
    const std::string hex = P + "pass a\n" + BLUR + "  scale 0x1.8p0\npass b\n" + BLUR;
    ASSERT_EQ(pfx_chain_parse(hex.c_str(), "t", nullptr, "", &chain, err, sizeof err), 1) << err;
    EXPECT_EQ(chain.passes[0].scale, 1.5f);
    pfx_chain_free(&chain);
}

TEST(PfxParse, BuiltInPresets) {
    struct Preset {
        const char *name;
        int passes;
        int mask;
    };
    for (const Preset p : {Preset{"bloom", 8, 1}, Preset{"fxaa", 1, 0}, Preset{"fxaa_hq", 1, 0}}) {
        PfxChain chain{};
        char err[256] = {};
        // The assertion ends the whole test at the first preset that fails, since the checks below
        // need a parsed chain.
        ASSERT_EQ(pfx_chain_builtin(p.name, &chain, err, sizeof err), 1) << p.name << ": " << err;
        EXPECT_EQ(chain.pass_count, p.passes) << p.name;
        EXPECT_EQ(chain.uses_mask, p.mask) << p.name;
        pfx_chain_free(&chain);
    }
    PfxChain chain{};
    char err[256] = {};
    EXPECT_EQ(pfx_chain_builtin("glow", &chain, err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'glow'");
}

}  // namespace
