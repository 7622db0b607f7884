// Post-effect presets: the "pfx 1" text format, its parser and loaders, the built-in shaders
// and presets, and the four chain slots (0 bloom, 1 the player's preset, 2 FXAA, 3
// high-quality FXAA).
//
// "pfx 1" text: a header line "pfx 1", then passes. Each "pass NAME" is followed by its
// directives: "shader SPEC" (a file relative to the preset's folder, or "builtin:NAME"),
// "input SAMPLER SOURCE" (source, source_down, mask, previous or an earlier pass),
// "scale N" (0 < N <= 4), "format rgba8|rgba16f", "filter linear|nearest",
// "blend replace|screen" (last pass only), "generated run|reuse" and "uniform NAME V..."
// (1 to 4 numbers). "#" starts a comment.
#pragma once
#include <string>

#include "util/types.h"

enum : int { PFX_MAX_PASSES = 16, PFX_MAX_INPUTS = 4, PFX_MAX_UNIFORMS = 8, PFX_NAME = 32 };
enum : s32 { PFX_SRC_SOURCE = -1, PFX_SRC_MASK = -2, PFX_SRC_SOURCE_DOWN = -3 };

struct PfxInput {
    char sampler[PFX_NAME];
    s32 source;  // PFX_SRC_* or an earlier pass's index
};

struct PfxUniform {
    char name[PFX_NAME];
    s32 count;  // 1..4
    float values[4];
};

struct PfxPass {
    char name[PFX_NAME];
    std::string shader;  // fragment program body; empty until "shader"
    float scale;
    s32 format;     // 0 rgba8, 1 rgba16f
    s32 filter;     // 0 linear, 1 nearest
    s32 generated;  // 0 run, 1 reuse
    s32 blend;      // 0 replace, 1 screen
    s32 input_count;
    s32 uniform_count;
    PfxInput inputs[PFX_MAX_INPUTS];
    PfxUniform uniforms[PFX_MAX_UNIFORMS];
};

struct PfxChain {
    char name[PFX_NAME];
    s32 pass_count;
    s32 uses_mask;
    PfxPass passes[PFX_MAX_PASSES];
};

// A shader loader: fills text and answers 1, or answers 0 with a message in err.
using PfxShaderLoader = int (*)(const char *spec, const char *base_dir, std::string *text, char *err, int err_size);

// Parses text into chain; 1, or 0 with the message in err and the chain emptied. A null
// loader takes built-in shaders only.
int pfx_chain_parse(const char *text, const char *name, PfxShaderLoader loader, const char *base_dir, PfxChain *chain,
                    char *err, int err_size);
int pfx_chain_load_file(const char *path, PfxChain *chain, char *err, int err_size);
int pfx_chain_builtin(const char *preset, PfxChain *chain, char *err, int err_size);
// A preset file's text (at most 1 MiB); 0 with the message in err.
int pfx_read_file(const char *path, std::string *text, char *err, int err_size);
int pfx_file_loader(const char *spec, const char *base_dir, std::string *text, char *err, int err_size);
int pfx_builtin_only(const char *spec, const char *base_dir, std::string *text, char *err, int err_size);
// The built-in shader of that bare name, or null.
const char *pfx_builtin_shader(const char *name);
// The built-in preset text of that name, or null.
const char *pfx_builtin_preset(const char *name);
void pfx_chain_free(PfxChain *chain);
int pfx_chain_set_uniform(PfxChain *chain, const char *name, int count, const float *values);

// The four chain slots.
enum : int { PFX_SLOT_BLOOM = 0, PFX_SLOT_USER = 1, PFX_SLOT_FXAA = 2, PFX_SLOT_FXAA_HQ = 3, PFX_SLOTS = 4 };
PfxChain *pfx_slot_chain(int slot);
// Marks a loaded slot failed (a pass that did not compile): it never runs again.
void pfx_slot_fail(int slot);
// Loads a slot on first use: 1 loaded, 0 failed (reported once).
int pfx_stage_load(int slot);
// Empties every slot (renderer shutdown); the user preset path stays.
void pfx_slots_reset(void);
// The player's preset path; empty for none.
const char *pfx_user_path(void);
// Re-evaluates whether the drawing code must write the bloom class into the stencil.
void pfx_apply_mask_need(void);

extern "C" {
// Sets the player's preset (PSX_POST_SHADER, when set even empty, fixes it instead).
int gl_renderer_set_post_shader(const char *path);
int gl_renderer_post_shader_loaded(void);
}
