#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/codegen_hash.h"
#include "game_toml_sites.h"

using namespace QuillmereV4;

namespace {

// FNV-1a 32 with the cache's own seed, written out independently of the product.
u32 fnv1a(const std::vector<u8> &bytes) {
    u32 h = 0x8FA669A6u;
    for (u8 b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

void put_word(std::vector<u8> &out, u32 w) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(w >> (8 * i)));
}
void put_name(std::vector<u8> &out, const std::string &name) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
}

// The bytes of a configuration whose lists are all empty and whose scalars are all zero:
// only the sections hashed even when empty leave a trace, each its name and a zero count.
std::vector<u8> all_empty_bytes() {
    std::vector<u8> b;
    for (const char *name :
         {"sprite_tag_funcs", "mod_function_entry_funcs", "cull_bias", "cull_range", "cull_a1", "cull_screen_x",
          "cull_slti", "cull_slti_lower", "cull_bltz", "cull_negsub", "cull_vxrange", "cull_depth", "cull_plane_nx",
          "cull_xclip_load", "cull_nclip_keep", "cull_nclip_exact", "cull_branch_keep", "cull_w_imms", "cull_h_imms",
          "backdrop_x", "backdrop_unsquash"}) {
        put_name(b, name);
        put_word(b, 0);
    }
    put_name(b, "flags");
    for (int i = 0; i < 5; ++i) put_word(b, 0);  // two flags, init_func and the two guards
    for (const char *name : {"signed_x_bounds", "cull_keep", "cull_angle", "aspect_cone"}) {
        put_name(b, name);
        put_word(b, 0);
    }
    for (int i = 0; i < 17; ++i) put_word(b, 0);  // the aspect-cone table
    put_name(b, "instruction_patches");
    put_word(b, 0);
    put_name(b, "load_charge_batch");
    put_word(b, 0);  // flag
    put_word(b, 0);  // count
    return b;
}

}  // namespace

TEST(CodegenHash, AllEmptyConfigurationMatchesTheByteContract) {
    const GameConfig gc;
    EXPECT_EQ(overlay_codegen_config_hash(gc), fnv1a(all_empty_bytes()));
    EXPECT_NE(overlay_codegen_config_hash(gc), 0x8FA669A6u);
}

TEST(CodegenHash, RecordsAndFlagsFollowTheByteContract) {
    GameConfig gc;
    gc.masked_reject_sites = {{0xA0012344u, 0x14800003u, 0xF0u}, {0x80012340u, 0x14800004u, 0x0Fu}};
    gc.auto_backdrop = true;
    gc.guard_pixels = 256;
    gc.load_charge_batch = true;
    gc.load_charge_batch_funcs = {9, 3, 9};

    std::vector<u8> b;
    std::vector<u8> rest = all_empty_bytes();
    // After the two leading word sections come the masked rejects, sorted by physical
    // address and hashed with it.
    const size_t lead = (sizeof "sprite_tag_funcs" + 4) + (sizeof "mod_function_entry_funcs" + 4);
    b.assign(rest.begin(), rest.begin() + lead);
    put_name(b, "cull_masked_reject");
    put_word(b, 2);
    for (u32 w : {0x00012340u, 0x14800004u, 0x0Fu, 0x00012344u, 0x14800003u, 0xF0u}) put_word(b, w);
    b.insert(b.end(), rest.begin() + lead, rest.end());
    // flags: auto_screen_x 0, auto_backdrop 1, init_func 0, guard 256, activation guard 0.
    const std::vector<u8> flags_name = {'f', 'l', 'a', 'g', 's', 0};
    auto flags = std::search(b.begin(), b.end(), flags_name.begin(), flags_name.end()) + 6;
    flags[4] = 1;
    flags[12] = 0x00;
    flags[13] = 0x01;
    // The batch list keeps its repeats, sorted.
    b.resize(b.size() - 8);
    put_word(b, 1);
    put_word(b, 3);
    for (u32 w : {3u, 9u, 9u}) put_word(b, w);

    EXPECT_EQ(overlay_codegen_config_hash(gc), fnv1a(b));
}

TEST(CodegenHash, WordListsAreSets) {
    GameConfig a;
    a.bias_sites = {0x80010008u, 0x80010000u, 0x80010004u};
    a.sprite_tag_funcs = {2, 1};
    GameConfig b;
    b.bias_sites = {0x80010000u, 0x80010004u, 0x80010008u, 0x80010000u};
    b.sprite_tag_funcs = {1, 2, 2};
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));

    // The same value in another list is another configuration.
    GameConfig moved = a;
    moved.bias_sites = {0x80010000u, 0x80010004u};
    moved.range_sites = {0x80010008u};
    EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(moved));

    // Hashing copies and sorts; the record itself is left as written.
    EXPECT_EQ(a.bias_sites, (std::vector<u32>{0x80010008u, 0x80010000u, 0x80010004u}));
}

TEST(CodegenHash, KsegAliasesOfMaskedRejectsAndPatchesHashAlike) {
    GameConfig k0;
    k0.masked_reject_sites = {{0x80012340u, 0x14800003u, 1u}};
    k0.patches = {{"p", 0x80012350u, 0x24020001u, 0u, "note"}};
    GameConfig kuseg;
    kuseg.masked_reject_sites = {{0x00012340u, 0x14800003u, 1u}};
    kuseg.patches = {{"other id", 0x00012350u, 0x24020001u, 0u, ""}};
    EXPECT_EQ(overlay_codegen_config_hash(k0), overlay_codegen_config_hash(kuseg));

    GameConfig changed = kuseg;
    changed.patches[0].replacement = 1u;
    EXPECT_NE(overlay_codegen_config_hash(changed), overlay_codegen_config_hash(kuseg));
}

TEST(CodegenHash, RecordOrderIsIrrelevantButEveryFieldCounts) {
    GameConfig a;
    a.keep_sites = {{0x80012340u, 0x28410005u, 1u}, {0x80012344u, 0x0043082Bu, 0u}};
    a.angle_sites = {{0x80012360u, 0x24020200u}, {0x80012350u, 0x24020100u}};
    GameConfig b = a;
    std::swap(b.keep_sites[0], b.keep_sites[1]);
    std::swap(b.angle_sites[0], b.angle_sites[1]);
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));

    GameConfig keep_word = a;
    keep_word.keep_sites[1].expected = 0x0043082Au;
    EXPECT_NE(overlay_codegen_config_hash(keep_word), overlay_codegen_config_hash(a));
    GameConfig cone_reg = a;
    cone_reg.aspect_cone.y_reg = 7;
    EXPECT_NE(overlay_codegen_config_hash(cone_reg), overlay_codegen_config_hash(a));
    GameConfig guard = a;
    guard.aspect_cone_sites = {{0x80012370u, 0x28820258u, 600u, 4u, 5u, 6u, 7u, true}};
    GameConfig no_guard = guard;
    no_guard.aspect_cone_sites[0].queue_guard = false;
    EXPECT_NE(overlay_codegen_config_hash(guard), overlay_codegen_config_hash(no_guard));
}

TEST(CodegenHash, ClipEdgeWidthFallsBackToTheFirstScreenWidthAsWritten) {
    auto with = [](u32 width, std::vector<u32> w_imms) {
        GameConfig gc;
        gc.clip_edge_x_load_sites = {0x80012340u};
        gc.clip_edge_width = width;
        gc.screen_w_imms = std::move(w_imms);
        return overlay_codegen_config_hash(gc);
    };
    EXPECT_EQ(with(0, {400, 300}), with(400, {400, 300}));
    EXPECT_NE(with(0, {400, 300}), with(0, {300, 400}));  // not the smallest
    EXPECT_EQ(with(0, {}), with(320, {}));
    EXPECT_NE(with(0, {}), with(321, {}));

    // Without clip-edge sites the width is not part of the hash at all.
    GameConfig plain;
    GameConfig width_only;
    width_only.clip_edge_width = 512;
    EXPECT_EQ(overlay_codegen_config_hash(plain), overlay_codegen_config_hash(width_only));
}

// The hash of a loaded file: a key written as an empty list is the same as no key for a
// section hashed only when non-empty, and one site changes it.
class CodegenHashFromFile : public qmtest::GameTomlFile {};

TEST_F(CodegenHashFromFile, OptionalSectionsFromGameToml) {
    const u32 none = overlay_codegen_config_hash(load("[widescreen.cull]\nbias_sites = []\n"));
    EXPECT_EQ(overlay_codegen_config_hash(load("[widescreen.cull]\nbias_sites = []\nbias_lower_sites = []\n")), none);
    EXPECT_NE(overlay_codegen_config_hash(load("[widescreen.cull]\nbias_lower_sites = ['80012340']\n")), none);
    EXPECT_EQ(none, overlay_codegen_config_hash(GameConfig{}));

    // Settings that shape no generated code leave the hash alone.
    EXPECT_EQ(overlay_codegen_config_hash(load("[widescreen]\nnative_wide = false\nfull_2d = true\n")), none);
}
