// The texture-pack session: opening a pack root as a hash-named pack and/or a
// DuckStation-layout pack, carrying upload tracking over a reload of the same root, the
// dumping switch, full resets and the diagnostic record.
//
// A session always owns a DuckStation-layout pack (it serves dumping even for hash-named
// roots); a hash-named pack is added when the root is one. Everything that changes the
// session from the emulation thread takes the render thread first: the renderer's cache and
// mode calls do, and the remaining entries sync explicitly.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>

#include "content/gpu_hd_textures_internal.h"
#include "content/out_of_memory.h"
#include "util/echo_text.h"
#include "util/answer_or.h"
#include "platform/program_files.h"

namespace fs = std::filesystem;

namespace {

void no_mode(int) {}
void no_cache() {}
void no_sync(const char *) {}
constexpr GpuHdTextureRenderer kNoRenderer = {no_mode, no_cache};

constinit GpuHdTextureRenderer s_renderer = kNoRenderer;
using RenderThreadSync = void (*)(const char *reason);
constinit RenderThreadSync s_render_thread_sync = no_sync;

}  // namespace

namespace hd_front {

Front g_front;

namespace {

void write_message(char *buffer, u32 size, const char *text) {
    if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

// Whether root (without a trailing separator) is a hash-named pack: an index file in it or
// beside it, or a folder named so.
bool hash_named_root(const fs::path &root) {
    std::error_code ec;
    if (fs::exists(root / "Hashes.ini", ec)) return true;
    if (fs::exists(root.parent_path() / "Hashes.ini", ec)) return true;
    constexpr std::string_view kSuffix = "-texture-replacements";
    const std::string name = root.filename().string();
    return name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

void close_session() {
    s_renderer.set_mode(0);
    s_renderer.clear_cache();
    g_front.session.reset();
    ++g_front.generation;
}

// Moves the old session's upload tracking into the new one; the message of a failure.
const char *carry_tracking(Session &old_session, Session &fresh) {
    if (!duck_texture_pack_copy_tracking(fresh.duck.get(), old_session.duck.get()))
        return "Could not preserve texture-upload tracking during reload.";
    if (old_session.hd && fresh.hd) {
        u8 *state = nullptr;
        size_t size = 0;
        if (!hd_texture_pack_tracking_state_save(old_session.hd.get(), &state, &size))
            return "Could not save Beetle texture-upload tracking during reload.";
        const int loaded = hd_texture_pack_tracking_state_load(fresh.hd.get(), state, size);
        std::free(state);
        if (!loaded) return "Could not restore Beetle texture-upload tracking during reload.";
    }
    fresh.uploads = old_session.uploads;
    return nullptr;
}

// Steps after the root check; throws what the library throws.
int open_session(const char *root, int replacements, int dump, char *error, u32 error_size) {
    auto fresh = std::make_unique<Session>();
    fresh->root = root;
    fresh->replacements = replacements != 0;
    fresh->dump = dump != 0;
    fs::path root_path(fresh->root);
    if (root_path.filename().empty() && root_path.has_parent_path()) root_path = root_path.parent_path();

    HdTexturePack *hd = nullptr;
    if (hash_named_root(root_path)) {
        if (!hd_texture_pack_create(root, &hd, error, error_size)) return 0;
    } else {
        char ignored[kMessageSize];
        hd_texture_pack_create(root, &hd, ignored, sizeof ignored);
    }
    fresh->hd.reset(hd);

    if (!fresh->hd) {
        // The layout's folders, made where this process may write. A pack in a read-only place
        // (a packaged install, read-only media) is used for what it holds without them; a dump
        // that cannot be written there says so when it is written.
        const fs::path base = root_path.filename() == "replacements" ? root_path.parent_path() : root_path;
        for (const fs::path &folder : {base / "replacements", platform_written_place(base / "dumps")})
            if (platform_folder_writable(folder)) fs::create_directories(folder);
    }

    DuckTexturePack *duck = nullptr;
    if (!duck_texture_pack_create(root, &duck, error, error_size)) return 0;
    fresh->duck.reset(duck);

    if (Session *old_session = g_front.session.get()) {
        s_renderer.clear_cache();
        char flush_message[kMessageSize] = "";
        if (duck_texture_pack_flush_dumps(old_session->duck.get(), flush_message, sizeof flush_message) < 0) {
            content::store_text(old_session->error_text, flush_message);
            write_message(error, error_size, flush_message);
            return 0;
        }
        if ((old_session->replacements || old_session->dump) && old_session->root == fresh->root) {
            if (const char *failure = carry_tracking(*old_session, *fresh)) {
                write_message(error, error_size, failure);
                return 0;
            }
        }
    }

    s_renderer.set_mode(fresh->replacements ? 1 : fresh->dump ? 1 : 0);
    s_renderer.clear_cache();
    g_front.session = std::move(fresh);
    ++g_front.generation;

    const Session &s = *g_front.session;
    DuckTexturePackInfo duck_info;
    duck_texture_pack_get_info(s.duck.get(), &duck_info);
    size_t replacements_found = duck_info.replacements, ambiguous = duck_info.ambiguous;
    if (s.hd) {
        HdTexturePackInfo hd_info;
        hd_texture_pack_get_info(s.hd.get(), &hd_info);
        replacements_found = hd_info.replacement_count;
        ambiguous = hd_info.ambiguous_count;
    }
    std::printf("quillmere: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n",
                echo_path(s.root).c_str(), replacements_found, ambiguous, static_cast<size_t>(duck_info.ignored));
    std::fflush(stdout);
    if (duck_info.message && *duck_info.message)
        std::fprintf(stderr, "quillmere: texture pack: %s\n", echo_path(duck_info.message).c_str());
    return 1;
}

// The diagnostic text: the pack's text and the session's error text, joined, kept with the
// session; throws what the library throws.
const char *diagnostic_text(Session &s, const char *pack_text) {
    std::string text = pack_text ? pack_text : "";
    if (!s.error_text.empty()) text += text.empty() ? s.error_text : "; " + s.error_text;
    // Texts are kept for the session's life so that handed-out pointers stay valid.
    if (s.diagnostic_texts.empty() || s.diagnostic_texts.back() != text) s.diagnostic_texts.push_back(std::move(text));
    return s.diagnostic_texts.back().c_str();
}

}  // namespace

void full_reset(Session &s) {
    s_renderer.clear_cache();
    s.compositions.clear();
    s.composition_bytes = 0;
    s.copy_pending = false;
    hd_texture_pack_reset_tracking(s.hd.get());
    duck_texture_pack_reset_tracking(s.duck.get());
}

}  // namespace hd_front

using hd_front::g_front;

extern "C" {

void gpu_hd_textures_set_renderer(const GpuHdTextureRenderer *renderer) {
    s_renderer = renderer ? *renderer : kNoRenderer;
}

void gpu_hd_textures_set_render_thread_sync(void (*sync)(const char *reason)) { s_render_thread_sync = sync ? sync : no_sync; }

int gpu_hd_textures_configure(const char *root, int replacements, int dump, char *error, u32 error_size) {
    hd_front::write_message(error, error_size, "");
    if (!root || !*root) {
        if (!replacements && !dump) {
            hd_front::close_session();
            return 1;
        }
        hd_front::write_message(error, error_size, "Select an external texture-pack directory.");
        return 0;
    }
    try {
        return hd_front::open_session(root, replacements, dump, error, error_size);
    } catch (const std::exception &e) {
        hd_front::write_message(error, error_size, e.what());
    }
    return 0;
}

void gpu_hd_textures_shutdown(void) { hd_front::close_session(); }

int gpu_hd_textures_reload(char *error, u32 error_size) {
    const hd_front::Session *s = g_front.session.get();
    if (!s) {
        hd_front::write_message(error, error_size, "No texture-pack session is active.");
        return 0;
    }
    // The root is copied: configuring replaces the session that owns it. A copy that cannot be
    // had fails as configuring does when memory runs out, the session kept.
    std::string root;
    try {
        root = s->root;
    } catch (const std::exception &e) {
        hd_front::write_message(error, error_size, e.what());
        return 0;
    }
    return gpu_hd_textures_configure(root.c_str(), s->replacements, s->dump, error, error_size);
}

void gpu_hd_textures_set_dump_enabled(int enabled) {
    hd_front::Session *s = g_front.session.get();
    const bool on = enabled != 0;
    if (!s || s->dump == on) return;
    s_render_thread_sync("hd_set_dump");
    if (!on) {
        char message[hd_front::kMessageSize] = "";
        if (duck_texture_pack_flush_dumps(s->duck.get(), message, sizeof message) < 0) {
            content::store_text(s->error_text, message);
            s->dump_failed = true;
            return;
        }
    } else if (!s->replacements) {
        // Nothing was tracked while the session was inactive.
        hd_front::full_reset(*s);
    }
    s_renderer.set_mode(on || s->replacements ? 1 : 0);
    s->dump = on;
    s->dump_failed = false;
}

void gpu_hd_textures_reset_tracking(void) {
    if (g_front.session) hd_front::full_reset(*g_front.session);
}

int gpu_hd_textures_replacements_enabled(void) { return g_front.session && g_front.session->replacements ? 1 : 0; }

void gpu_hd_textures_get_diag(GpuHdTextureDiag *out) {
    if (!out) return;
    *out = GpuHdTextureDiag{};
    hd_front::Session *s = g_front.session.get();
    if (!s) {
        out->root = "";
        out->diagnostic = "";
        return;
    }
    s_render_thread_sync("hd_diag");
    *out = s->counters;
    out->root = s->root.c_str();
    out->active = s->replacements || s->dump ? 1 : 0;
    out->replacements = s->replacements ? 1 : 0;
    out->dump = s->dump && !s->dump_failed ? 1 : 0;
    out->format = s->hd ? 1 : 2;
    DuckTexturePackInfo duck_info;
    duck_texture_pack_get_info(s->duck.get(), &duck_info);
    if (s->hd) {
        HdTexturePackInfo hd_info;
        hd_texture_pack_get_info(s->hd.get(), &hd_info);
        out->replacement_count = hd_info.replacement_count;
    } else {
        out->replacement_count = duck_info.replacements;
    }
    out->dumped_textures = duck_info.dumped_textures;
    out->pending_dump_sources = duck_info.pending_dump_sources;
    out->decoded_images = duck_info.decoded_images;
    out->decode_evictions = duck_info.decode_evictions;
    out->decoded_bytes = duck_info.decoded_bytes;

    // A text that cannot be built or kept for want of memory shows that failure instead; the
    // counters above are whole either way.
    out->diagnostic =
        answer_or(content::kOutOfMemoryText, [&] { return hd_front::diagnostic_text(*s, duck_info.message); });
}
}
