/*
 * Condenses the code-shaping part of a GameConfig into one 32-bit number. A single ConfigHash runs
 * through the whole function: site lists go in as a label, a count and sorted contents, so their
 * order in game.toml rarely matters, while the order of the calls here does. Some lists are fed
 * only when they hold something, so a configuration without them hashes as if the list did not
 * exist. Adding, moving or relabelling a call changes the result for configurations that reach it,
 * and so the shard cache name.
 */
#include "config/codegen_hash.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace QuillmereV4 {

namespace {

// FNV-1a 32 over an explicit byte sequence: words are four little-endian bytes, flags
// are words 0 or 1, names are their bytes and a terminating zero. Nothing is hashed
// from the memory of a struct, so padding and host byte order never enter.
class ConfigHash {
public:
    // The xor comes before the multiply, as FNV-1a requires, and the unsigned product wraps modulo
    // 2^32.
    void byte(u8 b) { h_ = (h_ ^ b) * 16777619u; }
    // Shifting instead of copying memory fixes the byte order: 0x801FFFF0 goes in as F0, FF, 1F,
    // 80 on any host.
    void word(u32 w) {
        for (int i = 0; i < 4; ++i) byte(static_cast<u8>(w >> (8 * i)));
    }
    void flag(bool f) { word(f ? 1u : 0u); }
    // The closing zero keeps neighbouring texts apart: "ab" then "c" differs from "a" then "bc".
    // `s` must not be null.
    void name(const char *s) {
        for (; *s; ++s) byte(static_cast<u8>(*s));
        byte(0);
    }
    // A set of words: sorted, repeated values dropped.
    void words(const char *n, std::vector<u32> list) {
        name(n);
        std::sort(list.begin(), list.end());
        // std::unique drops only adjacent repeats, so the sort has to come first: {5, 3, 5} is
        // hashed as count 2, then 3 and 5.
        list.erase(std::unique(list.begin(), list.end()), list.end());
        word(static_cast<u32>(list.size()));
        for (u32 v : list) word(v);
    }
    // A record list: a sorted copy, each record's words in declaration order. The sort is
    // stable so that records sharing a key (only possible in a refused configuration)
    // still hash the same way every time.
    template <typename T, typename Key, typename Fields>
    void records(const char *n, const std::vector<T> &list, Key key, Fields fields) {
        std::vector<T> sorted = list;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const T &a, const T &b) { return key(a) < key(b); });
        name(n);
        // Unlike words(), repeated records stay and are counted.
        word(static_cast<u32>(sorted.size()));
        for (const T &r : sorted) fields(*this, r);
    }
    u32 value() const { return h_; }

private:
    // Not the standard FNV offset basis, so a stock FNV-1a routine gives other results for the
    // same bytes.
    u32 h_ = 0x8FA669A6u;
};

// Drops the segment bits: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr u32 physical(u32 address) { return address & 0x1FFFFFFFu; }

}  // namespace

u32 overlay_codegen_config_hash(const GameConfig &gc) {
    ConfigHash h;
    h.words("sprite_tag_funcs", gc.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", gc.mod_function_entry_funcs);
    // The test matters because even an empty list would feed its label and a zero count, changing
    // the value for configurations that lack these sites.
    if (!gc.masked_reject_sites.empty()) {
        h.records(
            "cull_masked_reject", gc.masked_reject_sites,
            [](const WidescreenMaskedRejectSite &s) { return physical(s.address); },
            [](ConfigHash &x, const WidescreenMaskedRejectSite &s) {
                x.word(physical(s.address));
                x.word(s.expected);
                x.word(s.reject_mask);
            });
    }
    if (!gc.mod_instruction_sites.empty()) h.words("mod_instruction_sites", gc.mod_instruction_sites);
    h.words("cull_bias", gc.bias_sites);
    if (!gc.bias_lower_sites.empty()) h.words("cull_bias_lower", gc.bias_lower_sites);
    h.words("cull_range", gc.range_sites);
    h.words("cull_a1", gc.a1_sites);
    h.words("cull_screen_x", gc.screen_x_sites);
    h.words("cull_slti", gc.slti_sites);
    h.words("cull_slti_lower", gc.slti_lower_sites);
    h.words("cull_bltz", gc.bltz_sites);
    h.words("cull_negsub", gc.negsub_sites);
    h.words("cull_vxrange", gc.vxrange_sites);
    h.words("cull_depth", gc.depth_sites);
    h.words("cull_plane_nx", gc.plane_nx_sites);
    h.words("cull_xclip_load", gc.xclip_load_sites);
    h.words("cull_nclip_keep", gc.nclip_keep_sites);
    h.words("cull_nclip_exact", gc.nclip_exact_sites);
    h.words("cull_branch_keep", gc.branch_keep_sites);
    h.words("cull_w_imms", gc.screen_w_imms);
    h.words("cull_h_imms", gc.screen_h_imms);
    h.words("backdrop_x", gc.backdrop_x_sites);
    h.words("backdrop_unsquash", gc.backdrop_unsquash_funcs);
    if (!gc.bgez_sites.empty()) h.words("cull_bgez", gc.bgez_sites);
    if (!gc.clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", gc.clip_edge_x_load_sites);
        // The width the sites are patched with: explicit, else the first screen-width
        // immediate as written, else the native 320.
        u32 width = gc.clip_edge_width;
        // Uses the list as written, since words() sorted only its own copy. {512, 320} gives 512
        // and {320, 512} gives 320, so here the order in game.toml does change the hash.
        if (width == 0) width = gc.screen_w_imms.empty() ? 320u : gc.screen_w_imms.front();
        h.word(width);
    }
    if (!gc.local_viewport_width_sites.empty()) h.words("local_viewport_width", gc.local_viewport_width_sites);

    h.name("flags");
    h.flag(gc.auto_screen_x);
    h.flag(gc.auto_backdrop);
    h.word(gc.bg2d.init_func);
    // A negative margin converts modulo 2^32, so -1 goes in as 0xFFFFFFFF.
    h.word(static_cast<u32>(gc.guard_pixels));
    h.word(static_cast<u32>(gc.activation_guard_pixels));

    // The key covers both hashed words, so records that tie are identical and their order cannot
    // show. The address keeps its segment bits here.
    h.records(
        "signed_x_bounds", gc.signed_x_bound_sites,
        [](const WidescreenSignedBoundSite &s) { return std::make_tuple(s.address, s.expected); },
        [](ConfigHash &x, const WidescreenSignedBoundSite &s) {
            x.word(s.address);
            x.word(s.expected);
        });
    h.records(
        "cull_keep", gc.keep_sites,
        [](const WidescreenCullKeepSite &s) { return std::make_tuple(s.address, s.expected, s.result); },
        [](ConfigHash &x, const WidescreenCullKeepSite &s) {
            x.word(s.address);
            x.word(s.expected);
            x.word(s.result);
        });
    if (!gc.scale_sites.empty()) {
        // Sorted by address alone: two entries for one address keep their order in the list, so
        // swapping them changes the hash.
        h.records(
            "cull_scale", gc.scale_sites, [](const WidescreenCullScaleSite &s) { return s.address; },
            [](ConfigHash &x, const WidescreenCullScaleSite &s) {
                x.word(s.address);
                x.word(s.expected);
                x.word(s.operand);
                x.word(s.half_extent);
            });
    }
    h.records(
        "cull_angle", gc.angle_sites,
        [](const WidescreenAngleSite &s) { return std::make_tuple(s.address, s.expected); },
        [](ConfigHash &x, const WidescreenAngleSite &s) {
            x.word(s.address);
            x.word(s.expected);
        });
    h.records(
        "aspect_cone", gc.aspect_cone_sites,
        [](const WidescreenAspectConeSite &s) { return std::make_tuple(s.address, s.expected); },
        [](ConfigHash &x, const WidescreenAspectConeSite &s) {
            x.word(s.address);
            x.word(s.expected);
            x.word(s.cosine_threshold);
            x.word(s.object_reg);
            x.word(s.x_reg);
            x.word(s.z_reg);
            x.word(s.y_reg);
            x.flag(s.queue_guard);
        });

    const WidescreenAspectConeConfig &ac = gc.aspect_cone;
    // Neither label nor count is needed for a fixed set of words, but their order is part of the
    // format. They go in even when all are zero.
    for (u32 w : {ac.forward_addr, ac.object_type_offset, ac.object_reg, ac.x_reg, ac.z_reg, ac.y_reg,
                  ac.hysteresis_pixels, ac.queue_reserve}) {
        h.word(w);
    }
    for (u32 w : ac.queue_count_addrs) h.word(w);
    for (u32 w : ac.queue_capacities) h.word(w);
    for (u32 w : ac.queue_type_masks) h.word(w);

    // The id and note of a patch stay out, so rewording them keeps the cache name.
    h.records(
        "instruction_patches", gc.patches,
        [](const RecompilerPatch &p) { return std::make_tuple(physical(p.address), p.expected, p.replacement); },
        [](ConfigHash &x, const RecompilerPatch &p) {
            x.word(physical(p.address));
            x.word(p.expected);
            x.word(p.replacement);
        });

    h.name("load_charge_batch");
    h.flag(gc.load_charge_batch);
    // A copy, because the sort must not reorder the caller's list.
    std::vector<u32> batch = gc.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());  // repeated values stay
    h.word(static_cast<u32>(batch.size()));
    for (u32 v : batch) h.word(v);
    return h.value();
}

}  // namespace QuillmereV4
