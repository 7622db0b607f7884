// Post-effect presets: a "pfx 1" preset file loaded as the player's preset is loaded, with one
// shader file beside it ("a.glsl", the first part of the input) that its passes may name.
#include "fuzz_support.h"
#include "present/postfx_preset.h"

QM_FUZZ_TARGET(postfx_preset) {
    FuzzedDataProvider in(data, size);
    const std::filesystem::path dir = qmfuzz::fresh_dir("pfx");
    qmfuzz::write_file(dir / "a.glsl", in.ConsumeRandomLengthString(4096));
    const std::filesystem::path preset = dir / "preset.pfx";
    qmfuzz::write_file(preset, in.ConsumeRemainingBytes<u8>());
    static PfxChain chain;
    char err[256];
    if (pfx_chain_load_file(preset.c_str(), &chain, err, sizeof err)) {
        const float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        for (int p = 0; p < chain.pass_count; ++p)
            for (int u = 0; u < chain.passes[p].uniform_count; ++u)
                (void)pfx_chain_set_uniform(&chain, chain.passes[p].uniforms[u].name, 4, values);
    }
    pfx_chain_free(&chain);
}
