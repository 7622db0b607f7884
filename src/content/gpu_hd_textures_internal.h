// Inside the HD texture front: the session, the process-wide state, compositions and leases.
// Shared by the front's own units only.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "content/duck/duck_texture_pack.h"
#include "content/gpu_hd_textures.h"
#include "content/gpu_hd_textures_gl.h"
#include "content/hash_pack/hd_texture_pack.h"
#include "content/hd_texture_draw_query.h"

namespace hd_front {

constexpr u32 kVramWidth = 1024;
constexpr u32 kVramHeight = 512;
constexpr u64 kVramWords = u64{kVramWidth} * kVramHeight;
constexpr size_t kMaxUploads = 256;
constexpr u64 kMaxUploadTexels = 524288;
constexpr size_t kMaxCompositions = 256;
constexpr u64 kCompositionBudget = 67108864;  // bytes of all compositions, and of one
constexpr u32 kMaxCompositionSide = 8192;
constexpr size_t kMaxParts = 64;
constexpr size_t kMessageSize = 256;

// Several replacement parts painted over the native texture at a common scale.
struct Composition {
    std::vector<u64> signature;
    std::vector<u8> pixels;  // width * height RGBA
    u32 width = 0;
    u32 height = 0;
    u64 key = 0;
    u64 last_use = 0;
    u64 mask = 0;  // bit i: part i had decoded pixels
};

struct UploadRect {
    u16 x = 0, y = 0, w = 0, h = 0;
    bool operator==(const UploadRect &) const = default;
};

struct PackDeleter {
    void operator()(HdTexturePack *p) const { hd_texture_pack_destroy(p); }
    void operator()(DuckTexturePack *p) const { duck_texture_pack_destroy(p); }
};

struct Session {
    std::string root;
    // Declared so that the hash-named pack is destroyed first.
    std::unique_ptr<DuckTexturePack, PackDeleter> duck;
    std::unique_ptr<HdTexturePack, PackDeleter> hd;
    bool replacements = false;
    bool dump = false;
    bool dump_failed = false;
    bool copy_pending = false;
    std::vector<std::shared_ptr<Composition>> compositions;
    u64 composition_bytes = 0;
    u64 use_clock = 0;
    std::string error_text;
    std::deque<std::string> diagnostic_texts;
    std::vector<UploadRect> uploads;
    GpuHdTextureDiag counters{};
    u64 dump_count = 0;

    ~Session() {
        hd.reset();
        duck.reset();
    }
};

struct Front {
    std::unique_ptr<Session> session;
    const u16 *native_vram = nullptr;
    bool dumps_suppressed = false;
    u64 generation = 0;
    u64 composition_serial = 0;
};

extern Front g_front;

// Clears the renderer's replacement cache, drops every composition and both packs' tracking.
void full_reset(Session &s);

// The query of a draw: 0 unless VRAM is bound, the bounds are given and valid and the depth
// is not 3. The texture window is applied to the bounds.
bool build_query(u32 texpage, u16 clut_x, u16 clut_y, const int bounds[4], u32 window, HdTextureDrawQuery &q);
// Hands a draw to dump authoring when dumping is on, not failed and not suppressed.
void dump_draw(Session &s, const HdTextureDrawQuery &q, int semi);

// Copies a rectangle out of VRAM (x wraps at 1024, y at 512) into w * h halfwords.
void copy_rect(const u16 *vram, u32 x, u32 y, u32 w, u32 h, u16 *out);

// ---- compositions ----

// The exact description a composition is built from.
void composition_signature(const Session &s, const HdTextureDrawQuery &q, const DuckTextureMatch *parts,
                           size_t count, std::vector<u64> &out);
// The listed composition with this mask and signature (its use refreshed), or null.
std::shared_ptr<Composition> find_composition(Session &s, u64 mask, const std::vector<u64> &signature);
// Builds (or finds again) the composition of the decoded parts; null when nothing was decoded
// or it would be too large.
std::shared_ptr<Composition> compose(Session &s, const HdTextureDrawQuery &q, const DuckTextureMatch *parts,
                                     const DuckTexturePixels *decoded, size_t count, std::vector<u64> &&signature);

}  // namespace hd_front

// What keeps a returned image's pixels alive.
struct GpuHdTextureLease {
    HdTexturePixels hd{};
    DuckTexturePixels duck{};
    std::shared_ptr<hd_front::Composition> composition;
    ~GpuHdTextureLease() {
        hd_texture_pixels_release(&hd);
        duck_texture_pixels_release(&duck);
    }
};
