// The "pfx 1" parser, the preset and shader loaders and the chain slots (see
// postfx_preset.h). Parsing needs no GL; the pass programs are built at the first present.
#include "present/postfx_preset.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/echo_text.h"
#include "util/number_reader.h"
#include "gl/batch/gl_batch.h"
#include "gl/gl_renderer_hooks.h"
#include "gl/rthread/gl_rth.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "present/postfx.h"
#include "present/present_test_seams.h"

namespace {

// Turns preset text, built in or read from a file, into a PfxChain of passes, and keeps one chain
// per slot with its load state. A slot is loaded on demand by pfx_stage_load, which parses the
// text and fetches shader bodies through a loader callback; the result, good or bad, then stands
// until the slot is reset or, for the player's slot, a new path is set. The slots, the player's
// path and its environment flag are shared file state without a lock of their own. After a change
// to what is loaded or switched on, pfx_apply_mask_need must run so the bloom class marking
// follows it.
enum : size_t { PATH_MAX_CHARS = 1023, FILE_MAX = 1048576 };

// Both flags at 0 mean the slot has not been tried yet. pfx_slot_fail can set failed while loaded
// is still 1, so code that asks whether a slot is usable has to look at failed as well.
struct PfxSlot {
    PfxChain chain;
    s32 loaded = 0;
    s32 failed = 0;
};
PfxSlot s_pfx[PFX_SLOTS];
std::string s_pfx_user_path;
// Set once the environment has supplied the path; from then on gl_renderer_set_post_shader ignores
// its argument until pfx_user_path_reset.
bool s_pfx_user_env = false;

// Indexed by slot, so the order must match the PFX_SLOT_ constants. The null entry is the player's
// slot, which loads from s_pfx_user_path instead.
const char *const k_slot_presets[PFX_SLOTS] = {"bloom", nullptr, "fxaa", "fxaa_hq"};

// dst needs room for max_chars + 1 bytes because the terminator is written after the cut text;
// callers therefore pass PFX_NAME - 1.
void copy_cut(char *dst, const std::string &src, size_t max_chars) {
    const size_t n = std::min(src.size(), max_chars);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// A null buffer or a size of 0 drops the message, so callers may pass no buffer; a long message is
// cut and still terminated.
void set_err(char *err, int size, const char *fmt, ...) {
    if (!err || size <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, static_cast<size_t>(size), fmt, ap);
    va_end(ap);
}

// Writes "line N: message" (the message at most 199 characters).
void pfx_fail(char *err, int size, int line, const char *fmt, ...) {
    if (!err || size <= 0) return;
    char msg[200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    std::snprintf(err, static_cast<size_t>(size), "line %d: %s", line, msg);
}

// One line's tokens: the keyword, then arguments separated by spaces or tabs; a token ends
// at a blank, "\r", "#" or the line's end, and nothing after "#" or "\r" is read.
struct LineTokens {
    const char *p;
    // One past the line's last character. The line is not terminated there, so each read of *p
    // must be preceded by the test against end.
    const char *end;
    // Returns an empty string once the line is used up, which the parser takes as a missing
    // argument. "scale 0.25#half" gives "scale", "0.25" and then empty strings.
    std::string next() {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        const char *s = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '#') ++p;
        std::string t(s, p);
        // Jumping to the end keeps later calls from reading the comment's words as arguments.
        if (p < end && (*p == '#' || *p == '\r')) p = end;
        return t;
    }
};

// Shortens without reporting it: a number longer than 31 characters is read from its first 31.
std::string cut(std::string s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// A decimal number that is the whole token: "inf", "nan" and hexadecimal floats are none, so a
// uniform never holds an infinite or NaN value.
bool parse_float_whole(const std::string &t, float *v) {
    const NumRead<float> r = num_read<float>(t, NumRule{.skip_space = true});
    if (!r.ok()) return false;
    *v = r.value;
    return true;
}

// The two-valued directives: the value naming "on" stores 1, the other 0.
struct Choice {
    const char *keyword;
    const char *first, *second;  // in the message's order
    const char *off, *on;
    // The pointer to member lets one parser branch serve all the rows; a new two-valued directive
    // needs just a row here and an s32 field in PfxPass.
    s32 PfxPass::*field;
};
// The off value has to be the default, because fresh_pass leaves these fields at 0: rgba8, linear,
// replace and run. The message order is separate, so "generated" reports "reuse or run" while
// reuse stores 1.
constexpr Choice k_choices[] = {
    {"format", "rgba8", "rgba16f", "rgba8", "rgba16f", &PfxPass::format},
    {"filter", "linear", "nearest", "linear", "nearest", &PfxPass::filter},
    {"blend", "replace", "screen", "replace", "screen", &PfxPass::blend},
    {"generated", "reuse", "run", "run", "reuse", &PfxPass::generated},
};

const Choice *find_choice(const std::string &keyword) {
    for (const Choice &c : k_choices)
        if (keyword == c.keyword) return &c;
    return nullptr;
}

// Zeroes everything, then sets scale to 1, since 0 lies outside the range the scale directive
// accepts.
PfxPass fresh_pass(const std::string &name) {
    PfxPass p{};
    copy_cut(p.name, name, PFX_NAME - 1);
    p.scale = 1.0f;
    return p;
}

// The player's preset path, or none: a path longer than a path may be is refused rather than
// cut (a cut path could open another file), and so is one the memory cannot hold; each refusal
// is the one message of a preset that does not load.
void take_user_path(const char *path) {
    s_pfx_user_path.clear();
    const size_t n = std::strlen(path);
    // This text stands unless the length test replaces it: the empty bad_alloc handler below falls
    // through to the same message.
    char why[96] = "out of memory";
    if (n > PATH_MAX_CHARS) {
        std::snprintf(why, sizeof why, "path of %zu characters is longer than %zu", n,
                      static_cast<size_t>(PATH_MAX_CHARS));
    } else {
        try {
            s_pfx_user_path.assign(path, n);
            return;
        } catch (const std::bad_alloc &) {
        }
    }
    std::printf("quillmere: post effect '%s' not loaded: %s\n", echo_path(path).c_str(), why);
    std::fflush(stdout);
}
}  // namespace

// Works in two stages: each line is checked and stored as it is read, then the whole chain is
// checked for things no single line can show, such as a pass without a shader. Returns 1, or 0
// with a message and a chain of no passes. Running out of memory throws instead and can leave a
// half-filled chain, which the caller has to free as pfx_stage_load does.
int pfx_chain_parse(const char *text, const char *name, PfxShaderLoader loader, const char *base_dir, PfxChain *chain,
                    char *err, int err_size) {
    if (!chain) return 0;
    pfx_chain_free(chain);
    *chain = PfxChain{};
    copy_cut(chain->name, name ? name : "", PFX_NAME - 1);
    if (!loader) loader = pfx_builtin_only;
    if (!base_dir) base_dir = "";
    if (!text) text = "";
    bool header = false;
    int line = 0;
    const auto fail = [&](const char *fmt, auto... args) {
        pfx_fail(err, err_size, line, fmt, args...);
        pfx_chain_free(chain);
        return 0;
    };
    const char *p = text;
    while (*p) {
        const char *eol = std::strchr(p, '\n');
        const char *end = eol ? eol : p + std::strlen(p);
        ++line;
        LineTokens tok{p, end};
        // Moves on before the line is examined, so each continue below goes to the next line. A
        // last line without a newline stops at the terminator.
        p = eol ? eol + 1 : end;
        const std::string keyword = cut(tok.next(), 31);
        if (keyword.empty()) continue;
        if (!header) {
            // Blank and comment lines may come before the header, since they yield no keyword and
            // are skipped above.
            if (keyword != "pfx" || cut(tok.next(), 15) != "1") return fail("expected 'pfx 1' first");
            header = true;
            continue;
        }
        // The count before this line is applied: the open pass is n - 1 and the one before it n -
        // 2.
        const int n = chain->pass_count;
        if (keyword == "pass") {
            if (n >= PFX_MAX_PASSES) return fail("more than %d passes", static_cast<int>(PFX_MAX_PASSES));
            const std::string pname = cut(tok.next(), 31);
            if (pname.empty()) return fail("pass needs a name");
            for (int i = 0; i < n; ++i)
                if (pname == chain->passes[i].name) return fail("duplicate pass '%s'", pname.c_str());
            chain->passes[n] = fresh_pass(pname);
            chain->pass_count = n + 1;
            continue;
        }
        if (n == 0) return fail("'%s' outside a pass", keyword.c_str());
        PfxPass &pass = chain->passes[n - 1];
        if (keyword == "shader") {
            const std::string spec = cut(tok.next(), 511);
            if (spec.empty()) return fail("shader needs an argument");
            char msg[256] = {};
            std::string body;
            if (!loader(spec.c_str(), base_dir, &body, msg, sizeof msg)) return fail("%s", msg);
            // A second shader line in the same pass replaces the first.
            pass.shader = std::move(body);
        } else if (keyword == "input") {
            const std::string sampler = cut(tok.next(), 31), source = cut(tok.next(), 31);
            if (sampler.empty() || source.empty()) return fail("input <sampler> <source>");
            if (pass.input_count >= PFX_MAX_INPUTS) return fail("more than %d inputs", static_cast<int>(PFX_MAX_INPUTS));
            s32 src = 0;
            if (source == "source") {
                src = PFX_SRC_SOURCE;
            } else if (source == "source_down") {
                src = PFX_SRC_SOURCE_DOWN;
            } else if (source == "mask") {
                src = PFX_SRC_MASK;
                // Set for the whole chain, as pfx_apply_mask_need asks per slot and not per pass.
                chain->uses_mask = 1;
            } else if (source == "previous") {
                if (n == 1) return fail("the first pass has no previous");
                // With the third pass open, n is 3, the pass itself is index 2 and previous is
                // index 1.
                src = n - 2;
            } else {
                // Marks "not found"; it must differ from the PFX_SRC_ values and from a pass
                // index. The reserved words are tested first, so a pass named "mask" cannot be
                // reached by its name.
                src = -100;
                // Stops before the open pass, so a pass can read neither itself nor a later one
                // and the chain can run in file order.
                for (int i = 0; i < n - 1; ++i)
                    if (source == chain->passes[i].name) src = i;
                if (src == -100)
                    return fail("unknown input '%s' (source, mask, previous or an earlier pass)", source.c_str());
            }
            PfxInput &in = pass.inputs[pass.input_count++];
            copy_cut(in.sampler, sampler, PFX_NAME - 1);
            in.source = src;
        } else if (keyword == "scale") {
            // The token's leading float as C reads it ("2x" is 2, "0x1p1" is 2); one without any
            // is 0, refused below.
            const float v = num_saturate<float>(cut(tok.next(), 31), kNumCReal, 0.0f);
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too.
            if (!(v > 0.0f && v <= 4.0f)) return fail("scale must be in (0, 4]");
            pass.scale = v;
        } else if (const Choice *c = find_choice(keyword)) {
            const std::string v = cut(tok.next(), 15);
            if (v != c->off && v != c->on) return fail("%s must be %s or %s", c->keyword, c->first, c->second);
            pass.*(c->field) = v == c->on;
        } else if (keyword == "uniform") {
            if (pass.uniform_count >= PFX_MAX_UNIFORMS)
                return fail("more than %d uniforms", static_cast<int>(PFX_MAX_UNIFORMS));
            const std::string uname = cut(tok.next(), 31);
            if (uname.empty()) return fail("uniform needs a name");
            PfxUniform u{};
            copy_cut(u.name, uname, PFX_NAME - 1);
            // Takes up to four values and stops at the first missing one: "uniform u_dir 1 0"
            // gives a count of 2.
            for (int k = 0; k < 4; ++k) {
                const std::string t = cut(tok.next(), 31);
                if (t.empty()) break;
                if (!parse_float_whole(t, &u.values[k])) return fail("bad number '%s'", t.c_str());
                u.count = k + 1;
            }
            if (u.count == 0) return fail("uniform '%s' needs 1..4 values", uname.c_str());
            pass.uniforms[pass.uniform_count++] = u;
        } else {
            return fail("unknown directive '%s'", keyword.c_str());
        }
    }
    if (!header) return fail("empty preset");
    if (chain->pass_count == 0) return fail("no passes");
    for (int i = 0; i < chain->pass_count; ++i) {
        const PfxPass &pass = chain->passes[i];
        if (pass.shader.empty()) {
            set_err(err, err_size, "pass '%s' has no shader", pass.name);
            pfx_chain_free(chain);
            return 0;
        }
        // These checks wait for the end of the text because a pass is known to be last only then.
        // They belong to no line, so their messages name the pass.
        if (pass.blend && i != chain->pass_count - 1) {
            set_err(err, err_size, "pass '%s': only the last pass may blend", pass.name);
            pfx_chain_free(chain);
            return 0;
        }
    }
    // The last pass gets full scale and runs on generated frames whatever the preset says, so
    // "scale 0.5" or "generated reuse" there is dropped without a message. For bloom this means
    // the composite is drawn over each generated frame's own picture.
    PfxPass &last = chain->passes[chain->pass_count - 1];
    last.scale = 1.0f;
    last.generated = 0;
    return 1;
}

int pfx_read_file(const char *path, std::string *text, char *err, int err_size) {
    // Opened as a file: a folder, a FIFO or a device at the path cannot be opened as a preset
    // or shader (never waited on or read without end); only a file over 1 MiB is too large.
    PlatformReadFailure failure;
    try {
        if (!platform_read_file(path, FILE_MAX, *text, &failure)) {
            if (failure.too_large)
                set_err(err, err_size, "'%s' too large", path);
            else
                set_err(err, err_size, "cannot open '%s'", path);
            return 0;
        }
    } catch (const std::bad_alloc &) {
        // Failing here with a message lets callers treat lack of memory like a file that cannot be
        // opened.
        text->clear();
        set_err(err, err_size, "out of memory");
        return 0;
    }
    // A NUL inside the file ends the text, as it would for any C reader.
    text->resize(std::strlen(text->c_str()));
    return 1;
}

// Has the PfxShaderLoader signature and ignores the base directory, as built-in shaders have no
// folder. The 8 is the length of "builtin:", so "builtin:blur" looks up "blur".
int pfx_builtin_only(const char *spec, const char *, std::string *text, char *err, int err_size) {
    if (std::strncmp(spec, "builtin:", 8) != 0) {
        set_err(err, err_size, "built-in presets take built-in shaders only: '%s'", spec);
        return 0;
    }
    const char *body = pfx_builtin_shader(spec + 8);
    if (!body) {
        set_err(err, err_size, "unknown built-in shader '%s'", spec + 8);
        return 0;
    }
    *text = body;
    return 1;
}

// Lets a preset from a file mix built-in shaders with its own. A relative name is joined to the
// preset's folder: base "fx" and "glow.glsl" give "fx/glow.glsl". A name starting with "/" is used
// as it is.
int pfx_file_loader(const char *spec, const char *base_dir, std::string *text, char *err, int err_size) {
    if (std::strncmp(spec, "builtin:", 8) == 0) return pfx_builtin_only(spec, base_dir, text, err, err_size);
    const std::string path =
        base_dir && base_dir[0] && spec[0] != '/' ? std::string(base_dir) + "/" + spec : std::string(spec);
    // A longer path is refused rather than cut, which could open another file.
    if (path.size() > PATH_MAX_CHARS) {
        set_err(err, err_size, "shader path of %zu characters is longer than %zu", path.size(),
                static_cast<size_t>(PATH_MAX_CHARS));
        return 0;
    }
    return pfx_read_file(path.c_str(), text, err, err_size);
}

int pfx_chain_load_file(const char *path, PfxChain *chain, char *err, int err_size) {
    std::string text;
    if (!pfx_read_file(path, &text, err, err_size)) {
        // The chain is freed on a failed read as well, so a previous preset does not stay behind
        // in it.
        pfx_chain_free(chain);
        return 0;
    }
    const char *slash = std::strrchr(path, '/'), *back = std::strrchr(path, '\\');
    // Takes whichever separator comes later, since a path may mix both: "fx\sub/a.pfx" gives the
    // base "fx\sub".
    const char *sep = back && (!slash || back > slash) ? back : slash;
    const std::string base = sep ? std::string(path, sep) : std::string();
    return pfx_chain_parse(text.c_str(), path, pfx_file_loader, base.c_str(), chain, err, err_size);
}

// A null or unknown name empties the chain and returns 0, the same outcome as a text that fails to
// parse.
int pfx_chain_builtin(const char *preset, PfxChain *chain, char *err, int err_size) {
    const char *text = preset ? pfx_builtin_preset(preset) : nullptr;
    if (!text) {
        set_err(err, err_size, "unknown preset '%s'", preset ? preset : "");
        pfx_chain_free(chain);
        return 0;
    }
    return pfx_chain_parse(text, preset, pfx_builtin_only, "", chain, err, err_size);
}

// Drops the shader texts and the pass count; other fields, uses_mask among them, keep their old
// values until the next parse. GL objects are not touched here and need postfx_slot_release.
void pfx_chain_free(PfxChain *chain) {
    if (!chain) return;
    // Swapping with an empty string gives the memory back, where clear() could keep the capacity.
    for (PfxPass &p : chain->passes) std::string().swap(p.shader);
    chain->pass_count = 0;
}

// Changes each uniform of that name in the chain and returns how many it found. Names are not tied
// to a pass: setting u_dir on the bloom chain would overwrite all six blur directions and return
// 6. More than four values are cut to four, and null values change the count alone.
int pfx_chain_set_uniform(PfxChain *chain, const char *name, int count, const float *values) {
    if (!chain || !name || chain->pass_count == 0) return 0;
    int changed = 0;
    for (int i = 0; i < chain->pass_count; ++i) {
        PfxPass &p = chain->passes[i];
        for (int u = 0; u < p.uniform_count; ++u) {
            PfxUniform &un = p.uniforms[u];
            if (std::strcmp(un.name, name) != 0) continue;
            un.count = std::min(count, 4);
            for (int k = 0; values && k < un.count; ++k) un.values[k] = values[k];
            ++changed;
        }
    }
    return changed;
}

PfxChain *pfx_slot_chain(int slot) { return slot >= 0 && slot < PFX_SLOTS ? &s_pfx[slot].chain : nullptr; }
int pfx_slot_failed(int slot) { return slot >= 0 && slot < PFX_SLOTS ? s_pfx[slot].failed : 0; }
// Leaves loaded and the chain as they are; pfx_stage_load tests failed first, so the slot stays
// off until it is reset.
void pfx_slot_fail(int slot) {
    if (slot >= 0 && slot < PFX_SLOTS) s_pfx[slot].failed = 1;
}
// The pointer belongs to the string and holds only until the path is next changed.
const char *pfx_user_path(void) { return s_pfx_user_path.c_str(); }

// Parses a slot at most once: later calls return the stored result, so a broken preset prints its
// message once and an edited file is not noticed until the slot is reset.
int pfx_stage_load(int slot) {
    if (slot < 0 || slot >= PFX_SLOTS) return 0;
    PfxSlot &s = s_pfx[slot];
    if (s.failed) return 0;
    if (s.loaded) return 1;
    char err[256] = {};
    int ok = 0;
    // Tokens, paths and shader texts are strings: memory that cannot be had fails the load like
    // any other error, with nothing of the chain kept.
    try {
        if (slot == PFX_SLOT_USER)
            ok = pfx_chain_load_file(s_pfx_user_path.c_str(), &s.chain, err, sizeof err);
        else
            ok = pfx_chain_parse(pfx_builtin_preset(k_slot_presets[slot]), k_slot_presets[slot], pfx_builtin_only, "",
                                 &s.chain, err, sizeof err);
    } catch (const std::bad_alloc &) {
        // A throw skips the parser's own cleanup, so the half-read chain is emptied here.
        pfx_chain_free(&s.chain);
        set_err(err, sizeof err, "out of memory");
        ok = 0;
    }
    if (ok && slot == PFX_SLOT_USER)
        std::printf("quillmere: post shader '%s' (%d passes%s)\n", echo_path(s_pfx_user_path).c_str(),
                    s.chain.pass_count, s.chain.uses_mask ? ", mask" : "");
    if (!ok) {
        std::printf("quillmere: post effect '%s' not loaded: %s\n",
                    slot == PFX_SLOT_USER ? echo_path(s_pfx_user_path).c_str() : "built-in", err);
        s.failed = 1;
        std::fflush(stdout);
        return 0;
    }
    s.loaded = 1;
    std::fflush(stdout);
    return 1;
}

// Returns the slots to "not tried". The player's path and the environment flag survive, so the
// next pfx_stage_load reads the same preset again.
void pfx_slots_reset(void) {
    for (int i = 0; i < PFX_SLOTS; ++i) {
        postfx_slot_release(i);
        pfx_chain_free(&s_pfx[i].chain);
        s_pfx[i].loaded = s_pfx[i].failed = 0;
    }
}

void pfx_apply_mask_need(void) {
    // Tests loaded first because a failed parse can leave uses_mask set in a chain without passes.
    const auto uses = [](int slot) { return s_pfx[slot].loaded && s_pfx[slot].chain.uses_mask; };
    // Bloom counts by its strength alone, loaded or not; the other slots count when they are
    // switched on, loaded and read the mask. With bloom at 0, no player's path and plain FXAA,
    // whose preset reads just the source, the result is 0.
    const s32 need = s_bloom > 0.0f || (!s_pfx_user_path.empty() && uses(PFX_SLOT_USER)) ||
                     (s_post_aa == 1 && uses(PFX_SLOT_FXAA)) || (s_post_aa == 2 && uses(PFX_SLOT_FXAA_HQ));
    // Most calls change nothing, and leaving here spares the recompute, which must run after the
    // flag has its new value.
    if (need == s_bcls_on) return;
    s_bcls_on = need;
    gl_renderer_pgxp_recompute();
}

extern "C" {

// The environment variable wins over the argument and, once found, fixes the path for later calls.
// A null path means no preset. The mask need is worked out last because it depends on whether the
// new chain loaded and reads the mask.
int gl_renderer_set_post_shader(const char *path) {
    gl_rth_acquire("post_shader");
    if (!s_pfx_user_env) {
        const char *env = platform_env_get("PSX_POST_SHADER");
        if (env) {
            s_pfx_user_env = true;
        } else {
            postfx_slot_release(PFX_SLOT_USER);
            pfx_chain_free(&s_pfx[PFX_SLOT_USER].chain);
            // Without clearing both flags pfx_stage_load would return the old preset's result and
            // never open the new path.
            s_pfx[PFX_SLOT_USER].loaded = s_pfx[PFX_SLOT_USER].failed = 0;
        }
        take_user_path(env ? env : path ? path : "");
    }
    int ok = 1;
    if (!s_pfx_user_path.empty()) ok = pfx_stage_load(PFX_SLOT_USER);
    pfx_apply_mask_need();
    return ok;
}

int gl_renderer_post_shader_loaded(void) {
    gl_rth_acquire("post_shader");
    return s_pfx[PFX_SLOT_USER].loaded && !s_pfx[PFX_SLOT_USER].failed;
}
}

// Forgets the environment's fixed path (a new session in tests).
void pfx_user_path_reset(void) {
    // Clears just the flag and the path; a chain already loaded in the player's slot stays until
    // the slot is reset.
    s_pfx_user_env = false;
    s_pfx_user_path.clear();
}
