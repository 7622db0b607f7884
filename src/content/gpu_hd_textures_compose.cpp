// Compositions: when several DuckStation-layout replacements (or one that leaves texels
// uncovered) serve one draw, the native texture is painted at the largest scale of the parts
// and every decoded part is laid over the texels it covers. A composition is identified by
// the exact description it was built from (the draw's texels and palette by hash, the filter
// setting and every part) and kept in the session's list, at most 256 of them within 64 MiB,
// the least recently used evicted first.
#include <algorithm>
#include <cmath>

#include "content/gpu_hd_textures_internal.h"

namespace hd_front {

namespace {

// The 5-5-5 colour of a native texel as RGBA; colour 0 is clear, the mask bit semi-transparent.
void native_rgba(u16 c, u8 *out) {
    // The added 15 rounds to the nearest value instead of down: 0 gives 0, 16 gives 132 and 31
    // gives exactly 255.
    const auto expand = [](u32 c5) { return static_cast<u8>((c5 * 255 + 15) / 31); };
    out[0] = expand(c & 0x1F);
    out[1] = expand((c >> 5) & 0x1F);
    out[2] = expand((c >> 10) & 0x1F);
    // Only the whole word 0 is clear. Black with the mask bit (0x8000) is not 0, so it gets alpha
    // 128.
    out[3] = c == 0 ? 0 : (c & 0x8000) ? 128 : 255;
}

// Depth 2 has no palette: with length 0, read_palette copies nothing and the signature hashes an
// empty palette.
size_t palette_length(u32 depth) { return depth == 0 ? 16 : depth == 1 ? 256 : 0; }

// Columns wrap at 1024 within the same line. Entries past the depth's length stay unset, so
// callers must index only with 4 or 8 bits as the depth allows.
void read_palette(const u16 *vram, const HdTextureDrawQuery &q, u16 *palette) {
    const u16 *row = vram + size_t{q.clut_y & 0x1FFu} * kVramWidth;
    const size_t n = palette_length(q.depth);
    for (size_t i = 0; i < n; ++i) palette[i] = row[(q.clut_x + i) & 0x3FF];
}

// The class of a replacement texel: -1 none, else the alpha it gives (0, 128 or 255).
int texel_class(const u8 *t, bool st) {
    // Without the semi-transparent mark the result is only opaque or clear, split at alpha 128.
    if (!st) return t[3] >= 128 ? 255 : 0;
    if (t[0] == 0 && t[1] == 0 && t[2] == 0 && t[3] == 0) return -1;
    if (t[3] < 243) return 128;
    // Black with alpha 243 or more counts as clear here, while any other colour that opaque gives
    // 255.
    return (t[0] | t[1] | t[2]) ? 255 : 0;
}

// The output range along one axis of the texels a part covers, clamped to [0, size).
void cover_range(s32 cover, u32 extent, u32 lo, u32 native, u32 size, u32 &first, u32 &end) {
    // Rounding outwards keeps every pixel the part touches; overlay then tests each centre. With
    // 10 texels drawn at 25 pixels, a cover of 2 texels from 3 gives 7.5 to 12.5, so the range is
    // 7 to 13, and pixel 12 is dropped later because its centre falls on texel 5.0.
    const double scale = static_cast<double>(size) / native;
    const double a = std::floor((static_cast<double>(cover) - lo) * scale);
    const double b = std::ceil((static_cast<double>(cover) + extent - lo) * scale);
    // A part may begin before the draw or end after it, so the value is clamped while still a
    // double; converting a negative double to u32 would be undefined.
    first = static_cast<u32>(std::clamp(a, 0.0, static_cast<double>(size)));
    end = static_cast<u32>(std::clamp(b, 0.0, static_cast<double>(size)));
}

// Lays one part over the canvas by walking output pixels and mapping each centre back to a native
// texel position, then to a position in the decoded image. Pixels are replaced, not blended, so a
// later part wins where two overlap.
void overlay(Composition &c, const HdTextureDrawQuery &q, const DuckTextureMatch &part, const DuckTexturePixels &view,
             bool linear) {
    const u32 W = c.width, H = c.height;
    const u32 W0 = q.u_max - q.u_min + 1u, H0 = q.v_max - q.v_min + 1u;
    u32 x0, x1, y0, y1;
    cover_range(part.cover_u, part.cover_w, q.u_min, W0, W, x0, x1);
    cover_range(part.cover_v, part.cover_h, q.v_min, H0, H, y0, y1);
    if (x0 >= x1 || y0 >= y1 || part.image_w == 0 || part.image_h == 0) return;
    const bool st = part.key.semi_transparent != 0;
    const s32 iw = static_cast<s32>(view.width), ih = static_cast<s32>(view.height);
    const auto texel = [&](s32 col, s32 row) {
        return view.pixels + static_cast<size_t>(row) * view.stride + static_cast<size_t>(col) * 4;
    };
    for (u32 y = y0; y < y1; ++y) {
        // Centre of the output line in native texels: with v_min 32, 64 lines drawn at 256 pixels,
        // y 0 gives 32.125.
        const double L = q.v_min + (y + 0.5) * H0 / H;
        if (L < part.cover_v || L >= static_cast<double>(part.cover_v) + part.cover_h) continue;
        // The image's own rectangle sets the mapping and the cover only limits it, so a part can
        // show a piece of a larger image. For a 128-pixel image spanning 32 texels from 32, 32.125
        // gives 0.5, which is row 0.
        const double py = ih * (L - part.image_v) / part.image_h;
        const s32 row = std::clamp(static_cast<s32>(std::floor(py)), 0, ih - 1);
        for (u32 x = x0; x < x1; ++x) {
            const double K = q.u_min + (x + 0.5) * W0 / W;
            if (K < part.cover_u || K >= static_cast<double>(part.cover_u) + part.cover_w) continue;
            const double px = iw * (K - part.image_u) / part.image_w;
            const s32 col = std::clamp(static_cast<s32>(std::floor(px)), 0, iw - 1);
            const u8 *nearest = texel(col, row);
            u8 *out = c.pixels.data() + (size_t{y} * W + x) * 4;
            const int cls = texel_class(nearest, st);
            // Both "none" and clear erase the pixel: inside its cover a part hides the native
            // texture even where it is empty itself.
            if (cls <= 0) {
                std::fill(out, out + 4, u8{0});
                continue;
            }
            // The class is stored instead of the image's own alpha, because a composition's alpha
            // may only be 0, 128 or 255.
            out[3] = static_cast<u8>(cls);
            if (!linear) {
                std::copy(nearest, nearest + 3, out);
                continue;
            }
            // Bilinear over the texels of the same class only, so that clear neighbours never
            // tint opaque ones.
            const double sx = px - 0.5, sy = py - 0.5;
            // Texel centres lie at .5, hence the half-pixel shift. For px 1.75, sx is 1.25, so
            // columns 1 and 2 weigh 0.75 and 0.25.
            const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
            const s32 bx = static_cast<s32>(std::floor(sx)), by = static_cast<s32>(std::floor(sy));
            double sum[3] = {0, 0, 0}, weight = 0;
            for (int k = 0; k < 4; ++k) {
                const s32 tx = std::clamp(bx + (k & 1), 0, iw - 1), ty = std::clamp(by + (k >> 1), 0, ih - 1);
                const u8 *t = texel(tx, ty);
                if (texel_class(t, st) != cls) continue;
                const double w = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                for (int ch = 0; ch < 3; ++ch) sum[ch] += w * t[ch];
                weight += w;
            }
            // Dividing by the weight actually gathered makes up for skipped neighbours: if only a
            // 0.75 share matched, the colour keeps its full brightness instead of darkening by a
            // quarter.
            for (int ch = 0; ch < 3; ++ch)
                out[ch] = weight > 0 ? static_cast<u8>(std::clamp(sum[ch] / weight + 0.5, 0.0, 255.0)) : nearest[ch];
        }
    }
}

}  // namespace

void composition_signature(const Session &s, const HdTextureDrawQuery &q, const DuckTextureMatch *parts,
                           size_t count, std::vector<u64> &out) {
    // Log2 of the texels in one halfword: 4 at depth 0, 2 at depth 1, 1 at depth 2. Depth 3 would
    // underflow; build_query refuses it.
    const u32 shift = 2u - q.depth;
    u16 palette[256];
    read_palette(q.vram, q, palette);
    // The hash covers whole halfwords: at depth 0, u 5 to 10 touches halfwords 1 and 2, so the
    // width is 2.
    const u64 texture_hash =
        duck_texture_hash_rect(q.vram, kVramWords, static_cast<u16>(q.page_x + (q.u_min >> shift)),
                               static_cast<u16>(q.page_y + q.v_min),
                               static_cast<u16>((q.u_max >> shift) - (q.u_min >> shift) + 1),
                               static_cast<u16>(q.v_max - q.v_min + 1));
    // The palette enters by content, not by position, so the same colours loaded elsewhere in VRAM
    // still find the composition.
    const u64 palette_hash = duck_texture_hash_words_le(palette, palette_length(q.depth));
    out.clear();
    out.reserve(5 + 10 * count);
    out.push_back(u64{q.depth} << 32 | u64{q.page_y} << 16 | q.page_x);
    out.push_back(u64{q.u_min} | u64{q.v_min} << 8 | u64{q.u_max} << 16 | u64{q.v_max} << 24);
    out.push_back(texture_hash);
    out.push_back(palette_hash);
    // With the filter setting included, switching it leads to a new composition instead of one
    // painted with the other filter.
    out.push_back(duck_texture_pack_linear_filter(s.duck.get()) ? 1 : 0);
    // Going through u32 keeps a negative coordinate within the low 32 bits.
    const auto word = [](s32 v) { return u64{static_cast<u32>(v)}; };
    for (size_t i = 0; i < count; ++i) {
        const DuckTextureMatch &p = parts[i];
        for (u64 w : {p.entry, word(p.image_u), word(p.image_v), u64{p.image_w}, u64{p.image_h}, word(p.cover_u),
                      word(p.cover_v), u64{p.cover_w}, u64{p.cover_h}, u64{p.key.semi_transparent}})
            out.push_back(w);
    }
}

// A hit also renews last_use, which decides what compose evicts. The mask must match exactly, so a
// composition made while some parts were undecoded is not returned for the full set.
std::shared_ptr<Composition> find_composition(Session &s, u64 mask, const std::vector<u64> &signature) {
    for (const std::shared_ptr<Composition> &c : s.compositions) {
        if (c->mask != mask || c->signature != signature) continue;
        ++s.counters.composition_hits;
        c->last_use = ++s.use_clock;
        return c;
    }
    return nullptr;
}

std::shared_ptr<Composition> compose(Session &s, const HdTextureDrawQuery &q, const DuckTextureMatch *parts,
                                     const DuckTexturePixels *decoded, size_t count, std::vector<u64> &&signature) {
    const u32 shift = 2u - q.depth;
    // The native texture is read below without wrapping, so a draw running past VRAM is refused.
    // At page_x 960 and u_max 255, depth 0 ends at column 1023 and passes, while depth 2 would
    // reach 1215.
    if (u32{q.page_x} + (u32{q.u_max} >> shift) > kVramWidth - 1 || u32{q.page_y} + q.v_max > kVramHeight - 1)
        return nullptr;
    const u32 W0 = q.u_max - q.u_min + 1u, H0 = q.v_max - q.v_min + 1u;

    u64 mask = 0;
    // Starting at 1 keeps the result from being smaller than the native texture. Parts at 2x and
    // 4x give 4x, so 100 texels become 400 pixels.
    double scale_x = 1.0, scale_y = 1.0;
    for (size_t i = 0; i < count; ++i) {
        if (!decoded[i].pixels) continue;
        // One bit for each part, so count must not exceed 64, the value of kMaxParts.
        mask |= u64{1} << i;
        if (parts[i].image_w) scale_x = std::max(scale_x, static_cast<double>(decoded[i].width) / parts[i].image_w);
        if (parts[i].image_h) scale_y = std::max(scale_y, static_cast<double>(decoded[i].height) / parts[i].image_h);
    }
    if (mask == 0) return nullptr;
    // The caller searched only for the full mask. This second search reuses a partial composition
    // while the same parts are still waiting to be decoded.
    if (auto found = find_composition(s, mask, signature)) return found;

    const double wd = std::ceil(scale_x * W0), hd = std::ceil(scale_y * H0);
    // The sides are compared as doubles, before the conversion to u32 could overflow.
    if (wd > kMaxCompositionSide || hd > kMaxCompositionSide) return nullptr;
    const u32 W = static_cast<u32>(wd), H = static_cast<u32>(hd);
    const u64 bytes = u64{W} * H * 4;
    if (bytes > kCompositionBudget) return nullptr;

    // Room is made before the new entry is added, hence the limit less one. The loop can end
    // because bytes alone fits the budget. An evicted composition still held by a lease keeps its
    // pixels until that lease goes.
    while (!s.compositions.empty() &&
           (s.compositions.size() > kMaxCompositions - 1 || s.composition_bytes + bytes > kCompositionBudget)) {
        auto oldest = std::min_element(s.compositions.begin(), s.compositions.end(),
                                       [](const auto &a, const auto &b) { return a->last_use < b->last_use; });
        s.composition_bytes -= (*oldest)->pixels.size();
        s.compositions.erase(oldest);
    }

    auto c = std::make_shared<Composition>();
    c->signature = std::move(signature);
    c->width = W;
    c->height = H;
    c->mask = mask;
    c->pixels.assign(bytes, 0);
    ++s.counters.composition_builds;
    s.counters.composition_pixels += u64{W} * H;

    u16 palette[256];
    read_palette(q.vram, q, palette);
    for (u32 y = 0; y < H; ++y) {
        const u32 v = q.v_min + ((2 * y + 1) * H0) / (2 * H);
        const u16 *row = q.vram + size_t{q.page_y + v} * kVramWidth + q.page_x;
        for (u32 x = 0; x < W; ++x) {
            // Integer form of sampling at the pixel centre: 4 texels drawn at 8 pixels give 7 * 4
            // / 16 = 1 for x 3. The quotient stays below W0, so u never passes u_max.
            const u32 u = q.u_min + ((2 * x + 1) * W0) / (2 * W);
            const u16 word = row[u >> shift];
            // The lowest bits hold the leftmost texel: at depth 0, u 6 is in halfword 1, shifted
            // right by 8 bits.
            const u16 colour = q.depth == 0   ? palette[(word >> ((u & 3) * 4)) & 0xF]
                               : q.depth == 1 ? palette[(word >> ((u & 1) * 8)) & 0xFF]
                                              : word;
            native_rgba(colour, c->pixels.data() + (size_t{y} * W + x) * 4);
        }
    }
    const bool linear = duck_texture_pack_linear_filter(s.duck.get()) != 0;
    for (size_t i = 0; i < count; ++i)
        if (decoded[i].pixels) overlay(*c, q, parts[i], decoded[i], linear);

    // The serial belongs to the process, not the session, so numbering does not restart when a
    // session is replaced. The top bit is set in every composition key.
    c->key = ++g_front.composition_serial | (u64{1} << 63);
    c->last_use = ++s.use_clock;
    s.compositions.push_back(c);
    s.composition_bytes += bytes;
    return c;
}

}  // namespace hd_front
