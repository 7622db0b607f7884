/*
 * Checks how the TOML text of a game's settings becomes a GameConfig, from netplay and recompiler
 * keys to widescreen patch sites and draw-distance clamps. Value tests pass a snippet to load()
 * and compare the resulting fields, including order, repeats and untouched defaults. Refusal tests
 * pass a snippet to error_of() and compare the whole message, so the wording and the order in
 * which rules are tested are both pinned. Instruction words are built with mips_i and mips_r,
 * which lets a row break one field of an otherwise acceptable word. Limits are tried from both
 * sides, with the last accepted value in a value test and the first refused one in a refusal
 * table.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/game_config.h"
#include "game_toml_sites.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using qmtest::hx;
using qmtest::mips_i;
using qmtest::mips_r;

namespace {

constexpr u32 k_addi = 8, k_addiu = 9, k_slti = 10, k_sltiu = 11, k_ori = 13, k_lui = 15, k_bne = 5;
// Function codes for register-form words, passed last to mips_r after rs, rt, rd and the shift
// amount. mips_r(2, 0, 4, 3, k_fn_sll) is 0x004020C0.
constexpr u32 k_fn_sll = 0, k_fn_addu = 33, k_fn_slt = 42, k_fn_sltu = 43;

// Snippets are fragments, not whole documents. Keys written before any table header land in
// [recompiler], as the messages for a bare discovery or hot_funcs show, so in a snippet such keys
// must come ahead of the first header.
class GameSections : public qmtest::GameTomlFile {
protected:
    // Runs a table of refusals. The message goes through expected() before the comparison, so a
    // row can carry the "{}" placeholder. EXPECT_EQ rather than ASSERT_EQ lets the remaining rows
    // run after a mismatch.
    void expect_errors(const std::vector<qmtest::ErrorCase> &cases) {
        for (const auto &c : cases) {
            // The rows share one EXPECT_EQ line, so without this trace a failure would not say
            // which snippet caused it.
            SCOPED_TRACE(c.snippet);
            EXPECT_EQ(error_of(c.snippet), expected(c.message));
        }
    }
};

// Writes a TOML array of the values in the given order. An empty vector gives "[]", which the
// loader treats differently from an absent key in several sections.
std::string hex_array(const std::vector<u32> &values) {
    std::string s = "[";
    // The separator goes in front of an element, and index 0 gets none, so no trailing comma is
    // left.
    for (size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + hx(values[i]);
    return s + "]";
}

// n distinct, aligned main-RAM words from `base` upwards.
std::vector<u32> sites(size_t n, u32 base = 0x80001000u) {
    // sites(3) gives 0x80001000, 0x80001004 and 0x80001008. Alignment and range come from `base`
    // alone, so a caller can pass 0x80800002 to get addresses that break the address rules.
    std::vector<u32> v;
    for (size_t i = 0; i < n; ++i) v.push_back(base + 4u * static_cast<u32>(i));
    return v;
}

}  // namespace

// An empty snippet loads because the fixture supplies the required game block and seeds key;
// RecompilerRefusals shows that their absence is an error. A changed default must be changed here
// too.
TEST_F(GameSections, AbsentSectionsKeepTheirDefaults) {
    const GameConfig gc = load("");
    EXPECT_EQ(gc.seeds, root() / "seeds.txt");
    EXPECT_EQ(gc.out_dir, root() / "generated");
    EXPECT_TRUE(gc.bios_thunks.empty() && gc.bios_config.empty());
    EXPECT_TRUE(gc.strict);
    EXPECT_EQ(gc.discovery, "whole-image");
    EXPECT_EQ(gc.out_stem, "a");
    // Presence has its own flag because 0 is a legal value for the key, as NetplayValues shows.
    EXPECT_FALSE(gc.has_required_leadout_lba);
    EXPECT_TRUE(gc.local_viewport.empty() && gc.local_viewport_width_sites.empty());
    EXPECT_TRUE(gc.native_wide);
    EXPECT_TRUE(gc.offer);
    EXPECT_FALSE(gc.auto_ui_anchor_in_place || gc.auto_ui_size_proportional || gc.full_2d || gc.offer_vulkan ||
                 gc.offer_ultrawide || gc.adaptive_view || gc.nw_backdrop || gc.auto_screen_x);
    // Zero is a value the key also accepts when written out, although it lies outside the 100 to
    // 400 range.
    EXPECT_EQ(gc.nw_textured_edge_scale, 0);
    EXPECT_TRUE(gc.signed_x_bound_sites.empty() && gc.keep_sites.empty() && gc.aspect_cone_sites.empty() &&
                gc.masked_reject_sites.empty() && gc.draw_distance_clamps.empty() && gc.patches.empty());
    EXPECT_EQ(gc.aspect_cone.forward_addr, 0u);
    EXPECT_EQ(gc.aspect_cone.queue_capacities[0], 0u);
    EXPECT_EQ(gc.clip_edge_width, 0u);
    // The layout fields of bg2d have non-zero defaults while its site addresses default to zero. A
    // section that sets just one key therefore still ends up with a usable layout;
    // Bg2dBackdropAndDome checks this with init_func.
    EXPECT_EQ(gc.bg2d.layer_base, 0x800971F8u);
    EXPECT_EQ(gc.bg2d.ring_base, 0x800A21B8u);
    EXPECT_EQ(gc.bg2d.map_size_addr, 0x800CD338u);
    EXPECT_EQ(gc.bg2d.layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(gc.bg2d.ring_cols, 64u);
    EXPECT_EQ(gc.bg2d.layer_count, 3u);
    EXPECT_EQ(gc.bg2d.layer_struct_stride, 84u);
    EXPECT_EQ(gc.bg2d.packet_cap, 1000u);
    EXPECT_EQ(gc.bg2d.count_site, 0u);
    EXPECT_EQ(gc.bg2d.init_func, 0u);
}

// Covers values outside a fixed set, keys that depend on other keys, and the order in which those
// rules fire. When a snippet breaks two rules, the expected message tells which is tested first,
// so reordering the loader's checks fails here even if the same inputs are still refused.
TEST_F(GameSections, NetplayRefusals) {
    // The smallest section that configures a split. Rows add one bad key to it so that the
    // "requires local_viewport" rule cannot fire first.
    const std::string vp = "[netplay]\nlocal_viewport = 'vertical_split'\n";
    // Width sites are refused unless the renderer is projection, so rows that aim at the count,
    // duplicate or address rules have to start from this prefix.
    const std::string proj = vp + "local_viewport_renderer = 'projection'\n";
    // '00001000' and '80001000' count as duplicates because they differ only in the segment bits:
    // 0x80001000 & 0x1FFFFFFF is 0x00001000. '80800000' is word-aligned and still refused, so
    // range matters as well as alignment. The state address and its values must come as a pair,
    // and an explicit empty list counts as present: it gets "must not be empty", not "must be set
    // together". The rejected viewport name is quoted in lower case because it is folded before
    // the test.
    expect_errors({
        {"[netplay]\nlocal_viewport = 'Horizontal'\n",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {vp + "local_viewport_aspect = '4:3'\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"[netplay]\nlocal_viewport_aspect = '16:9'\n", "[netplay] local_viewport_aspect requires local_viewport"},
        // An empty renderer is a bad value, not a missing viewport.
        {"[netplay]\nlocal_viewport_renderer = ''\n",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"[netplay]\nlocal_viewport_renderer = 'Projection'\n", "[netplay] local_viewport_renderer requires local_viewport"},
        // The renderer is tested before the count and the addresses.
        {vp + "local_viewport_renderer = 'native_wide'\nlocal_viewport_width_sites = " + hex_array(sites(17, 0x80800002u)) + "\n",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {vp + "local_viewport_width_sites = ['80001000']\n",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {proj + "local_viewport_width_sites = " + hex_array(sites(17)) + "\n",
         "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {proj + "local_viewport_width_sites = ['00001000', '80001000']\n",
         "[netplay] duplicate local_viewport_width_sites address"},
        {proj + "local_viewport_width_sites = ['80001002']\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {proj + "local_viewport_width_sites = ['80800000']\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {vp + "local_viewport_state_addr = '800F0000'\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {vp + "local_viewport_state_values = ['1']\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"[netplay]\nlocal_viewport_state_addr = '800F0000'\nlocal_viewport_state_values = ['1']\n",
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {vp + "local_viewport_state_addr = '800F0000'\nlocal_viewport_state_values = []\n",
         "[netplay] local_viewport_state_values must not be empty"},
    });
}

TEST_F(GameSections, NetplayValues) {
    // Names are given in mixed case to show the folding. The width list holds 16 entries, the most
    // allowed, where NetplayRefusals uses 17.
    const GameConfig gc = load(
        "[netplay]\ncontent_negotiation = true\nrequire_cue = true\nrequired_tracks = 3\nrequired_leadout_lba = 0\n"
        "required_disc_fp = 'ABCdef'\nrequired_disc_fps = ['AA', 'bB']\nlocal_viewport = 'Vertical_Split'\n"
        "local_viewport_aspect = 'ADAPTIVE'\nlocal_viewport_renderer = 'Projection'\n"
        "local_viewport_width_sites = " +
        hex_array(sites(16, 0x00001000u)) +
        "\nlocal_viewport_state_addr = '800F0000'\nlocal_viewport_state_values = ['2', '1']\n");
    EXPECT_TRUE(gc.content_negotiation);
    EXPECT_TRUE(gc.require_cue);
    EXPECT_EQ(gc.required_tracks, 3);
    // The snippet sets the lead-out to 0, so the value alone could not be told from an absent key;
    // the flag is what records that it was written.
    EXPECT_TRUE(gc.has_required_leadout_lba);
    EXPECT_EQ(gc.required_leadout_lba, 0u);
    // Fingerprints are stored in lower case, both the single one and those in the list, so code
    // comparing against them must use lower-case text.
    EXPECT_EQ(gc.required_disc_fp, "abcdef");
    EXPECT_EQ(gc.required_disc_fps, (std::vector<std::string>{"aa", "bb"}));
    EXPECT_EQ(gc.local_viewport, "vertical_split");
    EXPECT_EQ(gc.local_viewport_aspect, "adaptive");
    EXPECT_EQ(gc.local_viewport_renderer, "projection");
    EXPECT_EQ(gc.local_viewport_width_sites, sites(16, 0x00001000u));  // as written
    EXPECT_EQ(gc.local_viewport_state_addr, 0x800F0000u);
    // The order of the file is kept; the values are not sorted.
    EXPECT_EQ(gc.local_viewport_state_values, (std::vector<u32>{2, 1}));

    // An empty viewport string configures no split.
    EXPECT_EQ(load("[netplay]\nlocal_viewport = ''\n").local_viewport, "");
}

// Checks the required block and key first, then patches, mod sites and the vsync query. The vsync
// query takes five addresses or none.
TEST_F(GameSections, RecompilerRefusals) {
    // These two checks need text without the fixture's own [recompiler] block, so they build the
    // document by hand and use error_of_text(), with where() giving the message prefix.
    const std::string game = game_block();
    EXPECT_EQ(error_of_text(game), where() + ": missing [recompiler] block");
    // A block that exists but holds some other key still needs seeds, so this is a separate rule
    // from the missing block.
    EXPECT_EQ(error_of_text(game + "[recompiler]\nstrict = false\n"), where() + ": [recompiler] missing 'seeds' field");

    // Only the id and address vary, because the patch rules tested here concern those two. The
    // instruction words stay fixed and play no part in the refusals.
    auto patch = [](const std::string &id, u32 address) {
        return "[[recompiler.patch]]\nid = '" + id + "'\naddress = " + hx(address) +
               "\nexpected = '00000000'\nreplacement = '24020001'\n";
    };
    // Four of the five addresses, leaving out timer1_cache_addr. Together with the row that sets
    // func alone, it shows that neither one nor four is enough.
    const std::string four = "[load_accel.vsync_query]\nfunc = '80020000'\ncounter_addr = '80030000'\n"
                             "gpustat_ptr_addr = '80030004'\ntimer1_ptr_addr = '80030008'\n";
    const std::string together =
        "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
        "must be set together";
    // Two patches at 0x80012340 and 0x00012340 collide because both reduce to physical 0x00012340.
    // The empty-id row also has a misaligned address, so it shows that the id is tested first.
    // 0xC0001000 would mask to 0x1000, inside main RAM, so its refusal shows that the segment is
    // examined and not just the low bits. Discovery names are case-sensitive, unlike the netplay
    // names. Some messages carry no "{}" prefix, and the rows keep that difference.
    expect_errors({
        {"discovery = 'Whole-Image'\n", "{}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {patch("a", 0x80012340u) + patch("a", 0x80012350u), "{}: duplicate [[recompiler.patch]] id 'a'"},
        {patch("a", 0x80012340u) + patch("b", 0x00012340u),
         "{}: duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
        {patch("p", 0x80012342u), "{}: recompiler patch 'p' address 0x80012342 is not instruction-aligned"},
        {patch("", 0x80012342u), "recompiler.patch.id must not be empty"},
        {"mod_instruction_sites = ['80800000']\n", "mod instruction site must be aligned main RAM"},
        {"mod_instruction_sites = ['C0001000']\n", "mod instruction site must be aligned main RAM"},
        {"mod_instruction_sites = ['80001002']\n", "mod instruction site must be aligned main RAM"},
        {four, together},
        {"[load_accel.vsync_query]\nfunc = '80020000'\n", together},
    });
}

TEST_F(GameSections, RecompilerValues) {
    // The bare recompiler keys come first, because in TOML they would belong to whatever table
    // header preceded them. The two patches use addresses that are distinct after masking, and the
    // second leaves out its optional note.
    const GameConfig gc = load(
        "bios_thunks = 'thunks.toml'\nbios_config = '/abs/bios.toml'\nout_dir = 'out'\nstrict = false\n"
        "discovery = 'reachable'\nout_stem = 'custom'\n"
        "mod_instruction_sites = ['A0001000', '00001004', '00001004']\nmod_function_entry_funcs = ['80010000']\n"
        "hot_funcs = ['80020000', '80010000']\n"
        "[[recompiler.patch]]\nid = 'nop'\naddress = '80012340'\nexpected = '24020001'\nreplacement = '00000000'\n"
        "note = 'skip it'\n"
        "[[recompiler.patch]]\nid = 'k1'\naddress = 'A0012344'\nexpected = '1'\nreplacement = '2'\n"
        "[video]\noffer_vulkan = true\n[data_shards]\nfuncs = ['80030000']\n"
        "[load_accel.vsync_query]\nfunc = '80020000'\ncounter_addr = '80030000'\ngpustat_ptr_addr = '80030004'\n"
        "timer1_ptr_addr = '80030008'\ntimer1_cache_addr = '8003000C'\nevent_horizon_sites = ['80040000']\n"
        "event_horizon_extra_sites = ['80040008']\nevent_horizon_any = true\n");
    // A relative path is resolved against root(), while the absolute one on the next line is kept
    // as it is.
    EXPECT_EQ(gc.bios_thunks, root() / "thunks.toml");
    EXPECT_EQ(gc.bios_config, fs::path("/abs/bios.toml"));
    EXPECT_EQ(gc.out_dir, root() / "out");
    EXPECT_FALSE(gc.strict);
    EXPECT_EQ(gc.discovery, "reachable");
    EXPECT_EQ(gc.out_stem, "custom");
    // Mod sites are stored as written: the 0xA segment is not folded to physical and the repeated
    // 0x1004 stays. Code that needs unique physical addresses must reduce them itself.
    EXPECT_EQ(gc.mod_instruction_sites, (std::vector<u32>{0xA0001000u, 0x1004u, 0x1004u}));
    EXPECT_EQ(gc.mod_function_entry_funcs, std::vector<u32>{0x80010000u});
    // Stops the test here on a wrong count, since the lines below index into the vector.
    ASSERT_EQ(gc.patches.size(), 2u);
    EXPECT_EQ(gc.patches[0].id, "nop");
    EXPECT_EQ(gc.patches[0].address, 0x80012340u);
    EXPECT_EQ(gc.patches[0].expected, 0x24020001u);
    EXPECT_EQ(gc.patches[0].replacement, 0u);
    EXPECT_EQ(gc.patches[0].note, "skip it");
    // Aliases are folded only to find duplicates; the stored address keeps its segment.
    EXPECT_EQ(gc.patches[1].address, 0xA0012344u);
    EXPECT_EQ(gc.patches[1].note, "");
    EXPECT_TRUE(gc.offer_vulkan);
    EXPECT_EQ(gc.data_shards_funcs, std::vector<u32>{0x80030000u});
    // hot_funcs is set in this snippet, yet the batch list stays empty because the batch switch is
    // off. The fallback to the hot functions needs the switch.
    EXPECT_FALSE(gc.load_charge_batch);
    EXPECT_TRUE(gc.load_charge_batch_funcs.empty());
    EXPECT_EQ(gc.vsync_query_func, 0x80020000u);
    EXPECT_EQ(gc.vsync_query_timer1_cache_addr, 0x8003000Cu);
    EXPECT_EQ(gc.event_horizon_sites, std::vector<u32>{0x80040000u});
    EXPECT_EQ(gc.event_horizon_extra_sites, std::vector<u32>{0x80040008u});
    EXPECT_TRUE(gc.event_horizon_any);

    // Batched charging without its own list takes the hot functions; with a list, the list.
    const GameConfig batch = load("hot_funcs = ['80020000', '80010000']\nload_charge_batch = true\n");
    EXPECT_EQ(batch.load_charge_batch_funcs, (std::vector<u32>{0x80020000u, 0x80010000u}));
    // hot_funcs is present here too, so the single result shows that the function's own list
    // replaces the hot list and is not added to it.
    const GameConfig own = load("hot_funcs = ['80020000']\nload_charge_batch = true\nload_charge_batch_funcs = ['8']\n");
    EXPECT_EQ(own.load_charge_batch_funcs, std::vector<u32>{8u});

    // Without the five routine keys the event-horizon keys are not read.
    const GameConfig idle = load("[load_accel.vsync_query]\nevent_horizon_any = true\nevent_horizon_sites = ['4']\n");
    EXPECT_FALSE(idle.event_horizon_any);
    EXPECT_TRUE(idle.event_horizon_sites.empty());
}

// Without an out_stem key the stem is taken from the image path: the directory and the extension
// are dropped, so "dir/GAME.EXE" gives "GAME" with its case kept, and a name without an extension
// is used whole.
TEST_F(GameSections, OutStemComesFromTheImageFileName) {
    const struct {
        const char *exe;
        const char *stem;
    } cases[] = {{"dir/GAME.EXE", "GAME"}, {"sub/main.bin", "main"}, {"plain", "plain"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.exe);
        // load_text() takes the whole document, which is needed to choose the image path, so the
        // [recompiler] block with its required seeds is written out here.
        EXPECT_EQ(load_text(game_block(c.exe) + "[recompiler]\nseeds = 's'\n").out_stem, c.stem);
    }
}

// Covers switches that need a partner key, names from a fixed set, and the instruction words
// allowed at a signed screen bound.
TEST_F(GameSections, WidescreenSwitchRefusals) {
    const std::string ws = "[widescreen]\n";
    auto bound = [](u32 address, u32 expected) {
        return "[[widescreen.signed_x_bound]]\naddress = " + hx(address) + "\nexpected = " + hx(expected) + "\n";
    };
    // Loads the constant -320 into $2. The immediate is kept as 16 bits, 0x10000 - 320 = 0xFEC0.
    const u32 left_edge = mips_i(k_addiu, 0, 2, -320);
    // Pins the helper's encoding against a literal before the rows depend on it; a wrong encoding
    // would otherwise look like a loader failure.
    ASSERT_EQ(left_edge, 0x2402FEC0u);
    // An anchor of '0' counts as no anchor. The packet range needs lo below hi, so equal ends are
    // refused as empty. The bound rows vary one field of a constant load: a destination of $zero,
    // an ADDI opcode, a source other than $zero, and an immediate of 0. ADDI is refused here
    // although the cull-angle rule accepts it. The last row shows that aliases of one physical
    // address are duplicates even when their words are identical.
    std::vector<qmtest::ErrorCase> cases = {
        {ws + "sprite_tag_funcs = ['80010000']\n", "{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {ws + "sprite_tag_funcs = ['80010000']\nsprite_anchor_addr = '0'\n",
         "{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {ws + "auto_ui_anchor = 'In_place'\n",
         "{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_place\""},
        {ws + "auto_ui_size = 'Original'\n",
         "{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"Original\""},
        {ws + "gameplay_state_addr = '800F0000'\n",
         "{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {ws + "gameplay_state_addr = '800F0000'\ngameplay_state_values = []\n",
         "{}: [widescreen] gameplay_state_values must not be empty"},
        {ws + "nw_left_hud_packet_hi = '10'\n",
         "{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {ws + "nw_left_hud_packet_lo = '10'\nnw_left_hud_packet_hi = '10'\n",
         "{}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {ws + "nw_left_hud_packet_lo = '11'\nnw_left_hud_packet_hi = '10'\n",
         "{}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {bound(0x80012340u, mips_i(k_addiu, 0, 0, -320)),
         "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {bound(0x80012340u, mips_i(k_addi, 0, 2, -320)),
         "{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {bound(0x80012340u, mips_i(k_ori, 3, 2, 320)),
         "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {bound(0x80012340u, mips_i(k_ori, 0, 2, 0)),
         "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {bound(0x80012340u, left_edge) + bound(0x00012340u, left_edge),
         "{}: duplicate [[widescreen.signed_x_bound]] address 0x00012340"},
    };
    // 2^32 + 100 would narrow to 100; it is refused like any other out-of-range scale.
    for (const char *scale : {"99", "401", "-1", "4294967396"}) {
        // The scale is held as text and written unquoted, so a number too wide for 32 bits reaches
        // the TOML parser intact.
        cases.push_back({ws + "nw_textured_edge_scale = " + scale + "\n",
                         "{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"});
    }
    expect_errors(cases);
}

TEST_F(GameSections, WidescreenSwitchValues) {
    // This is 0x3CE51234, with rs 7 and rt 5. ADDIU and ORI must have $zero as source, but LUI
    // reads no register, so its rs field is left unchecked.
    const u32 lui = mips_i(k_lui, 7, 5, 0x1234);  // any registers
    const u32 left_edge = mips_i(k_addiu, 0, 2, -320);
    // The right-hand counterpart of left_edge: 0x140 is +320, giving 0x34030140.
    const u32 ori = mips_i(k_ori, 0, 3, 0x140);
    // Keys that depend on each other are given together: the tag functions with their anchor, the
    // state address with its values, and the packet range with both ends. native_wide and offer
    // are switched off because they default to true, so a false result proves that the key was
    // read.
    const GameConfig gc = load(
        "[widescreen]\nsprite_tag_funcs = ['80050000', '80050000']\nsprite_anchor_addr = '800E0000'\n"
        "hud_sprt_squash = true\nauto_ui_squash = true\nauto_ui_anchor = 'in_place'\nauto_ui_size = 'proportional'\n"
        "full_2d = true\ngte_game_mode = true\nprecise_nclip = true\ngameplay_state_addr = '800F0000'\n"
        "gameplay_state_values = ['3', '1']\nnative_wide = false\nnw_hud_corners = true\n"
        "nw_left_hud_packet_lo = '10'\nnw_left_hud_packet_hi = '20'\nnw_backdrop = true\nclear_reveal = true\n"
        "nw_flat_backdrop = true\nnw_phase_backdrop = true\nnw_textured_edges = true\nnw_textured_edge_scale = 400\n"
        "nw_full_mirror = true\noffer = false\noffer_ultrawide = true\nadaptive_view = true\n"
        "[[widescreen.signed_x_bound]]\naddress = '80012344'\nexpected = " +
        hx(lui) + "\n[[widescreen.signed_x_bound]]\naddress = '00012340'\nexpected = " + hx(left_edge) +
        "\n[[widescreen.signed_x_bound]]\naddress = '80012342'\nexpected = " + hx(ori) + "\n");
    // Repeated functions are kept, with no merging.
    EXPECT_EQ(gc.sprite_tag_funcs, (std::vector<u32>{0x80050000u, 0x80050000u}));
    EXPECT_EQ(gc.sprite_anchor_addr, 0x800E0000u);
    EXPECT_TRUE(gc.hud_sprt_squash && gc.auto_ui_squash && gc.auto_ui_anchor_in_place &&
                gc.auto_ui_size_proportional && gc.full_2d && gc.gte_game_mode && gc.precise_nclip);
    EXPECT_EQ(gc.gameplay_state_addr, 0x800F0000u);
    EXPECT_EQ(gc.gameplay_state_values, (std::vector<u32>{3, 1}));
    EXPECT_FALSE(gc.native_wide);
    EXPECT_FALSE(gc.offer);
    EXPECT_TRUE(gc.nw_hud_corners && gc.nw_backdrop && gc.clear_reveal && gc.nw_flat_backdrop &&
                gc.nw_phase_backdrop && gc.nw_textured_edges && gc.nw_full_mirror && gc.offer_ultrawide &&
                gc.adaptive_view);
    // Address-like strings are read as hexadecimal even without a prefix, so '10' is 16.
    EXPECT_EQ(gc.nw_left_hud_packet_lo, 0x10u);
    EXPECT_EQ(gc.nw_left_hud_packet_hi, 0x20u);
    EXPECT_EQ(gc.nw_textured_edge_scale, 400);
    ASSERT_EQ(gc.signed_x_bound_sites.size(), 3u);
    EXPECT_EQ(gc.signed_x_bound_sites[0].expected, lui);
    // The three bounds were written out of address order and come back in file order, which lets
    // the test index them by position.
    EXPECT_EQ(gc.signed_x_bound_sites[1].address, 0x00012340u);
    EXPECT_EQ(gc.signed_x_bound_sites[1].expected, 0x2402FEC0u);
    EXPECT_EQ(gc.signed_x_bound_sites[2].address, 0x80012342u);  // no alignment rule here

    // Zero and the low end of the range; the high end, 400, is in the snippet above.
    for (const char *scale : {"0", "100"}) {
        EXPECT_EQ(load(std::string("[widescreen]\nnw_textured_edge_scale = ") + scale + "\n").nw_textured_edge_scale,
                  std::stoi(scale));
    }
    // Naming the default choices gives the same result as leaving them out, and an empty tag list
    // beside a valid anchor is accepted.
    const GameConfig edges = load("[widescreen]\nauto_ui_anchor = 'edges'\nauto_ui_size = 'original'\n"
                                  "sprite_anchor_addr = '800E0000'\nsprite_tag_funcs = []\n");
    EXPECT_FALSE(edges.auto_ui_anchor_in_place || edges.auto_ui_size_proportional);
    EXPECT_TRUE(edges.native_wide && edges.offer);
}

TEST_F(GameSections, CullAddressListsFillTheirMembers) {
    // Pairs a TOML key with a pointer to the member it must fill, so a new address list needs one
    // more row and no further test code.
    const struct {
        const char *key;
        std::vector<u32> GameConfig::*member;
    } lists[] = {
        {"bias_sites", &GameConfig::bias_sites},
        {"bias_lower_sites", &GameConfig::bias_lower_sites},
        {"range_sites", &GameConfig::range_sites},
        {"a1_sites", &GameConfig::a1_sites},
        {"screen_x_sites", &GameConfig::screen_x_sites},
        {"slti_sites", &GameConfig::slti_sites},
        {"slti_lower_sites", &GameConfig::slti_lower_sites},
        {"bltz_sites", &GameConfig::bltz_sites},
        {"negsub_sites", &GameConfig::negsub_sites},
        {"vxrange_sites", &GameConfig::vxrange_sites},
        {"depth_sites", &GameConfig::depth_sites},
        {"plane_nx_sites", &GameConfig::plane_nx_sites},
        {"xclip_load_sites", &GameConfig::xclip_load_sites},
        {"nclip_keep_sites", &GameConfig::nclip_keep_sites},
        {"nclip_exact_sites", &GameConfig::nclip_exact_sites},
        {"branch_keep_sites", &GameConfig::branch_keep_sites},
        {"bgez_sites", &GameConfig::bgez_sites},
        {"clip_edge_x_load_sites", &GameConfig::clip_edge_x_load_sites},
        {"screen_w_imms", &GameConfig::screen_w_imms},
        {"screen_h_imms", &GameConfig::screen_h_imms},
    };
    std::string snippet = "[widescreen.cull]\n";
    // Every key gets its own value, running from 0x80001000 to 0x80001013 for the twenty rows. Two
    // keys wired to the wrong members would therefore show up, which a shared value would hide.
    // Most of these values are not multiples of four, so the test also shows that the lists have
    // no alignment rule.
    u32 value = 0x80001000u;
    for (const auto &l : lists) {
        snippet += std::string(l.key) + " = [" + hx(value) + ", " + hx(value) + "]\n";
        ++value;
    }
    // These scalar keys still belong to [widescreen.cull] because the snippet has opened no other
    // table. 1024 is the widest clip edge allowed.
    const GameConfig gc = load(snippet + "auto_screen_x = true\nauto_backdrop = true\nclip_edge_width = 1024\n");
    // Restarts the count so the second pass over the table recomputes the value written for each
    // key.
    value = 0x80001000u;
    for (const auto &l : lists) {
        SCOPED_TRACE(l.key);
        EXPECT_EQ(gc.*(l.member), (std::vector<u32>{value, value}));  // repeats kept, nothing merged
        ++value;
    }
    EXPECT_TRUE(gc.auto_screen_x && gc.auto_backdrop);
    EXPECT_EQ(gc.clip_edge_width, 1024u);

    // One list on its own leaves the other cull settings at their defaults, and the descending
    // addresses stay in the order given.
    const GameConfig only_bias = load("[widescreen.cull]\nbias_sites = ['80001008', '80001004']\n");
    EXPECT_EQ(only_bias.bias_sites, (std::vector<u32>{0x80001008u, 0x80001004u}));
    EXPECT_TRUE(only_bias.keep_sites.empty() && only_bias.masked_reject_sites.empty());
    EXPECT_EQ(only_bias.aspect_cone.forward_addr, 0u);
}

// Checks the site tables under [widescreen.cull]. A site carries the word expected at its address,
// and each kind of site allows only certain instruction forms there.
TEST_F(GameSections, CullSiteRefusals) {
    // Needed only for rows with scalar keys; the builders below write their own array-of-tables
    // headers, so their output can be joined to form several sites.
    const std::string cull = "[widescreen.cull]\n";
    auto masked = [](u32 address, u32 expected, u32 mask) {
        return "[[widescreen.cull.masked_reject]]\naddress = " + hx(address) + "\nexpected = " + hx(expected) +
               "\nreject_mask = " + hx(mask) + "\n";
    };
    // The result is a string placed unquoted, so rows can pass out-of-range numbers such as "-1".
    auto keep = [](u32 address, u32 expected, const std::string &result) {
        return "[[widescreen.cull.keep]]\naddress = " + hx(address) + "\nexpected = " + hx(expected) +
               "\nresult = " + result + "\n";
    };
    auto scale = [](u32 address, u32 expected, const std::string &operand, int half) {
        return "[[widescreen.cull.scale]]\naddress = " + hx(address) + "\nexpected = " + hx(expected) +
               "\noperand = '" + operand + "'\nhalf_extent = " + std::to_string(half) + "\n";
    };
    auto angle = [](u32 address, u32 expected) {
        return "[[widescreen.cull.angle]]\naddress = " + hx(address) + "\nexpected = " + hx(expected) + "\n";
    };
    // Compares $4 with $zero, which is the form a masked_reject site needs: rs not zero and rt
    // zero. The word is 0x1480000C.
    const u32 bne = mips_i(k_bne, 4, 0, 12);
    // Sets $1 from $2 < $3 and encodes as 0x0043082A. Both operands are registers, so a scale site
    // can name either rs or rt.
    const u32 slt = mips_r(2, 3, 1, 0, k_fn_slt);
    const u32 angle_ok = mips_i(k_addiu, 0, 2, 512);
    const std::string needs_bne = "masked_reject needs aligned BNE reg,zero and nonzero reject_mask";
    const std::string keep_insn = "{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU";
    const std::string angle_insn =
        "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]";

    std::string too_many;
    // One site more than the limit of 256. The sites are otherwise valid and distinct, so only the
    // count can cause the refusal; CullSiteValues loads exactly 256.
    for (u32 a : sites(257)) too_many += masked(a, bne, 1);
    // Duplicates are found by physical address even when mask, result or operand differ, but the
    // scale message prints the second address as written, 0xA0012340. SLTI is good enough for a
    // keep site but not for a scale site, since its rt field is the destination and not an
    // operand. Operand names are case-sensitive. The activation guard of 4294967296 is 2^32, which
    // would become 0 and pass if it were narrowed to 32 bits before the range test.
    expect_errors({
        {cull + "clip_edge_width = 0\n", "{}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {cull + "clip_edge_width = 1025\n", "{}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {masked(0x80012340u, mips_i(k_bne, 0, 0, 12), 1), needs_bne},
        {masked(0x80012340u, mips_i(k_bne, 4, 3, 12), 1), needs_bne},
        {masked(0x80012340u, bne, 0), needs_bne},
        {masked(0x80012342u, bne, 1), needs_bne},
        {masked(0x80012340u, bne, 1) + masked(0xA0012340u, bne, 2), "duplicate masked_reject address"},
        {too_many, "masked_reject supports at most 256 sites"},
        {keep(0x80012340u, mips_i(k_addiu, 2, 1, 5), "1"), keep_insn},
        {keep(0x80012340u, mips_i(k_sltiu, 2, 1, 5), "2"), "{}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {keep(0x80012340u, mips_i(k_sltiu, 2, 1, 5), "-1"), "{}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {keep(0x80012340u, slt, "0") + keep(0x00012340u, slt, "1"),
         "{}: duplicate [[widescreen.cull.keep]] address 0x00012340"},
        {scale(0x80012340u, slt, "RS", 8), "{}: [[widescreen.cull.scale]] operand must be rs or rt"},
        {scale(0x80012340u, slt, "rs", 0), "{}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {scale(0x80012340u, slt, "rt", 1025), "{}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {scale(0x80012340u, mips_i(k_slti, 2, 1, 5), "rs", 8), "{}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {scale(0x80012340u, slt, "rs", 8) + scale(0xA0012340u, slt, "rt", 8),
         "{}: duplicate [[widescreen.cull.scale]] address 0xA0012340"},
        {angle(0x80012340u, mips_i(k_addiu, 0, 2, 1024)), angle_insn},
        {angle(0x80012340u, mips_i(k_addiu, 0, 2, 0)), angle_insn},
        {angle(0x80012340u, mips_i(k_addiu, 0, 2, -1)), angle_insn},
        {angle(0x80012340u, mips_i(k_addiu, 1, 2, 512)), angle_insn},
        {angle(0x80012342u, mips_i(k_addiu, 1, 2, 512)), angle_insn},  // the instruction is tested first
        {angle(0x80012342u, angle_ok), "{}: cull-angle address 0x80012342 is not instruction-aligned"},
        {angle(0x80012340u, angle_ok) + angle(0x00012340u, mips_i(k_addi, 0, 3, 7)),
         "{}: duplicate cull-angle address 0x00012340"},
        {cull + "guard_pixels = -1\n", "{}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {cull + "guard_pixels = 257\n", "{}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {cull + "activation_guard_pixels = 4294967296\n",
         "{}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
    });
}

TEST_F(GameSections, CullSiteValues) {
    // The two guards sit at opposite ends of their range, 256 and 0. They are written before the
    // site tables because a table header would take over any key after it.
    std::string snippet = "[widescreen.cull]\nguard_pixels = 256\nactivation_guard_pixels = 0\n";
    // Fills masked_reject to its limit.
    for (u32 a : sites(256)) {
        snippet += "[[widescreen.cull.masked_reject]]\naddress = " + hx(a) + "\nexpected = " +
                   hx(mips_i(k_bne, 4, 0, 3)) + "\nreject_mask = '00F0'\n";
    }
    // A shift field of 5 is accepted for a keep site, while an aspect-cone site refuses an SLT
    // whose shift field is not zero.
    const u32 sltu_shifted = mips_r(2, 3, 1, 5, k_fn_sltu);  // the shift field is not tested
    // The second keep site lies at 0x80012342, so this table has no alignment rule, unlike
    // masked_reject and angle. The scale and angle sites use their largest values, 1024 and 1023.
    snippet += "[[widescreen.cull.keep]]\naddress = '80012340'\nexpected = " + hx(mips_i(k_sltiu, 2, 1, 9)) +
               "\nresult = 1\n[[widescreen.cull.keep]]\naddress = '80012342'\nexpected = " + hx(sltu_shifted) +
               "\nresult = 0\n[[widescreen.cull.scale]]\naddress = '80012350'\nexpected = " +
               hx(mips_r(2, 3, 1, 0, k_fn_slt)) + "\noperand = 'rt'\nhalf_extent = 1024\n" +
               "[[widescreen.cull.angle]]\naddress = '80012360'\nexpected = " + hx(mips_i(k_addi, 0, 2, 1023)) + "\n";
    const GameConfig gc = load(snippet);
    ASSERT_EQ(gc.masked_reject_sites.size(), 256u);
    // The last address is 0x80001000 + 1020 = 0x800013FC, which also shows that the file order is
    // kept.
    EXPECT_EQ(gc.masked_reject_sites[255].address, 0x80001000u + 4u * 255u);
    EXPECT_EQ(gc.masked_reject_sites[0].reject_mask, 0xF0u);
    ASSERT_EQ(gc.keep_sites.size(), 2u);
    EXPECT_EQ(gc.keep_sites[0].result, 1u);
    EXPECT_EQ(gc.keep_sites[1].expected, sltu_shifted);
    ASSERT_EQ(gc.scale_sites.size(), 1u);
    // The operand name is stored as a number, with "rt" becoming 1.
    EXPECT_EQ(gc.scale_sites[0].operand, 1u);
    EXPECT_EQ(gc.scale_sites[0].half_extent, 1024u);
    ASSERT_EQ(gc.angle_sites.size(), 1u);
    EXPECT_EQ(gc.angle_sites[0].expected, mips_i(k_addi, 0, 2, 1023));
    EXPECT_EQ(gc.guard_pixels, 256);
}

namespace {

// SLTI $2, $4, 600, or 0x28820258. A cone site without its own cosine_threshold takes it from the
// immediate, so this word is a complete site by itself.
constexpr u32 k_slti_600 = mips_i(k_slti, 4, 2, 600);

// An [widescreen.cull.aspect_cone] table from valid keys; an override replaces a key's
// value and an empty override drops the key. `sites` follows the table.
std::string cone(const std::map<std::string, std::string> &overrides = {},
                 const std::string &sites = "[[widescreen.cull.aspect_cone.sites]]\naddress = '80012340'\n"
                                            "expected = " + hx(k_slti_600) + "\n") {
    // Values are raw TOML text, which is why hex strings carry their own quotes and plain integers
    // do not. The masks 1, 2 and 4 share no bits. hysteresis_pixels and queue_reserve are not in
    // this set, so tests add them through an override.
    std::map<std::string, std::string> keys = {
        {"forward_addr", "'80100000'"},
        {"object_type_offset", "12"},
        {"object_reg", "4"},
        {"x_reg", "5"},
        {"z_reg", "6"},
        {"y_reg", "7"},
        {"queue_count_addrs", "['80100010', '80100012', '80100014']"},
        {"queue_capacities", "[16, 16, 16]"},
        {"queue_type_masks", "['1', '2', '4']"},
    };
    // Indexing also inserts, so an override may introduce a key that is not in the table above.
    for (const auto &[k, v] : overrides) keys[k] = v;
    std::string s = "[widescreen.cull.aspect_cone]\n";
    for (const auto &[k, v] : keys) {
        // Only an empty string drops a key. An override of "[]" is written out and reaches the
        // loader as an empty array.
        if (!v.empty()) s += k + " = " + v + "\n";
    }
    // The sites come last because their header closes the parent table. The same position lets a
    // caller pass the plain key "sites = []", which still belongs to aspect_cone.
    return s + sites;
}

// `extra` is appended as it stands, so it must consist of whole lines that end in a newline.
std::string cone_site(u32 address, u32 expected, const std::string &extra = "") {
    return "[[widescreen.cull.aspect_cone.sites]]\naddress = " + hx(address) + "\nexpected = " + hx(expected) +
           "\n" + extra;
}

}  // namespace

// Each row changes one part of the valid table from cone(), first the table's own keys and then
// its sites.
TEST_F(GameSections, AspectConeRefusals) {
    // Table-level messages use this prefix with single brackets; those for one site use the
    // double-bracketed prefix below.
    const std::string t = "{}: [widescreen.cull.aspect_cone] ";
    const std::string s = "{}: [[widescreen.cull.aspect_cone.sites]] ";
    const u32 slt = mips_r(2, 3, 1, 0, k_fn_slt);
    // A reserve of 8 against capacities of 8 is refused, so it must be strictly smaller. Masks 3,
    // 4 and 1 overlap between the first and third entries, 1, 3 and 4 between neighbours, so both
    // kinds of pair are tested. A capacity of -1 and one of 0 get different messages. SLT has no
    // immediate, so it needs an explicit threshold. An SLTI immediate of 1024 falls under the same
    // limit, and an explicit 0 is refused although the word itself holds 600.
    expect_errors({
        {cone({{"object_type_offset", "65536"}}), t + "object_type_offset must be in [0, 65535]"},
        {cone({{"object_type_offset", "-1"}}), t + "object_type_offset must be in [0, 65535]"},
        {cone({{"x_reg", "32"}}), t + "register indices must be in [0, 31]"},
        {cone({{"y_reg", "-1"}}), t + "register indices must be in [0, 31]"},
        {cone({{"hysteresis_pixels", "257"}}), t + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {cone({{"queue_reserve", "-1"}}), t + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {cone({{"forward_addr", "'80100001'"}}), t + "forward_addr must be halfword-aligned"},
        {cone({{"queue_count_addrs", "['80100010', '80100012']"}}), t + "queue_count_addrs must contain exactly three values"},
        {cone({{"queue_capacities", "[1, 2, 3, 4]"}}), t + "queue_capacities must contain exactly three values"},
        {cone({{"queue_type_masks", "[]"}}), t + "queue_type_masks must contain exactly three values"},
        {cone({{"queue_capacities", "[8, -1, 8]"}}), t + "queue_capacities values must be non-negative"},
        {cone({{"queue_count_addrs", "['80100010', '80100013', '80100014']"}}),
         t + "queue_count_addrs values must be halfword-aligned"},
        {cone({{"queue_capacities", "[8, 0, 8]"}}), t + "queue_capacities values must be in [1, 32767]"},
        {cone({{"queue_capacities", "[8, 8, 32768]"}}), t + "queue_capacities values must be in [1, 32767]"},
        {cone({{"queue_capacities", "[8, 8, 8]"}, {"queue_reserve", "8"}}),
         t + "queue_reserve must be smaller than every queue capacity"},
        {cone({{"queue_type_masks", "['3', '4', '1']"}}), t + "queue_type_masks must not overlap"},
        {cone({{"queue_type_masks", "['1', '3', '4']"}}), t + "queue_type_masks must not overlap"},
        {cone({}, ""), t + "requires at least one [[...sites]] entry"},
        {cone({}, "sites = []\n"), t + "requires at least one [[...sites]] entry"},
        {cone({}, cone_site(0x80012340u, mips_i(k_addiu, 4, 2, 600))), s + "expected must be signed SLTI or SLT"},
        {cone({}, cone_site(0x80012340u, mips_r(2, 3, 1, 0, k_fn_sltu))), s + "expected must be signed SLTI or SLT"},
        {cone({}, cone_site(0x80012340u, mips_r(2, 3, 1, 4, k_fn_slt))), s + "expected must be signed SLTI or SLT"},
        {cone({}, cone_site(0x80012340u, slt)),
         s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone({}, cone_site(0x80012340u, mips_i(k_slti, 4, 2, 1024))),
         s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone({}, cone_site(0x80012340u, k_slti_600, "cosine_threshold = 0\n")),
         s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone({}, cone_site(0x80012340u, k_slti_600, "z_reg = 32\n")), s + "z_reg must be in [0, 31]"},
        {cone({}, cone_site(0x80012342u, k_slti_600)),
         "{}: aspect-cone address 0x80012342 is not instruction-aligned"},
        {cone({}, cone_site(0x80012340u, k_slti_600) + cone_site(0x00012340u, slt, "cosine_threshold = 5\n")),
         "{}: duplicate aspect-cone address 0x00012340"},
    });
}

TEST_F(GameSections, AspectConeValues) {
    const u32 slt = mips_r(2, 3, 1, 0, k_fn_slt);
    // The reserve of 7 is just below the smallest capacity, 8, and 32767 is the largest capacity
    // allowed. The first site gives only its address and word, and the second overrides some keys,
    // so inherited and overridden values can be compared.
    const GameConfig gc =
        load(cone({{"hysteresis_pixels", "256"}, {"queue_reserve", "7"}, {"queue_capacities", "[8, 32767, 9]"}},
                  cone_site(0x80012340u, k_slti_600) +
                      cone_site(0x80012348u, slt, "cosine_threshold = 1023\nx_reg = 31\nqueue_guard = false\n")));
    const WidescreenAspectConeConfig &c = gc.aspect_cone;
    EXPECT_EQ(c.forward_addr, 0x80100000u);
    EXPECT_EQ(c.object_type_offset, 12u);
    EXPECT_EQ(c.object_reg, 4u);
    EXPECT_EQ(c.x_reg, 5u);
    EXPECT_EQ(c.z_reg, 6u);
    EXPECT_EQ(c.y_reg, 7u);
    EXPECT_EQ(c.hysteresis_pixels, 256u);
    EXPECT_EQ(c.queue_reserve, 7u);
    EXPECT_EQ(c.queue_count_addrs, (std::array<u32, 3>{0x80100010u, 0x80100012u, 0x80100014u}));
    EXPECT_EQ(c.queue_capacities, (std::array<u32, 3>{8, 32767, 9}));
    EXPECT_EQ(c.queue_type_masks, (std::array<u32, 3>{1, 2, 4}));
    ASSERT_EQ(gc.aspect_cone_sites.size(), 2u);
    const WidescreenAspectConeSite &a = gc.aspect_cone_sites[0];
    EXPECT_EQ(a.cosine_threshold, 600u);  // the SLTI's own immediate
    // Registers the site does not name are copied from the table.
    EXPECT_EQ(a.object_reg, 4u);
    EXPECT_EQ(a.x_reg, 5u);
    EXPECT_EQ(a.z_reg, 6u);
    EXPECT_EQ(a.y_reg, 7u);
    // The queue guard is on unless a site turns it off.
    EXPECT_TRUE(a.queue_guard);
    const WidescreenAspectConeSite &b = gc.aspect_cone_sites[1];
    EXPECT_EQ(b.cosine_threshold, 1023u);
    // Overrides work key by key: x_reg is the site's own 31, while z_reg still comes from the
    // table.
    EXPECT_EQ(b.x_reg, 31u);
    EXPECT_EQ(b.z_reg, 6u);
    EXPECT_FALSE(b.queue_guard);
}

// Checks a fully written bg2d section, then a partial one, then the integer rules, along with the
// backdrop and dome lists.
TEST_F(GameSections, Bg2dBackdropAndDome) {
    // Addresses are hex strings, while counts and strides are plain decimal integers. 128 is a
    // power of two, as ring_cols requires, and 4294967295 is the largest unsigned 32-bit value.
    const GameConfig gc = load(
        "[widescreen.bg2d]\ncount_site = '80040000'\nstartcol_site = '80040004'\nstartx_site = '80040008'\n"
        "stream_left_site = '8004000C'\nstream_right_site = '80040010'\nbufbase_site = '80040014'\n"
        "cap_site = '80040018'\nlayer_base = '80090000'\nring_base = '800A0000'\nmap_size_addr = '800C0000'\n"
        "layer_stride_addr = '80080000'\nring_cols = 128\nlayer_count = 2\nlayer_struct_stride = 96\n"
        "packet_cap = 4294967295\ninit_func = '80041000'\n"
        "[widescreen.backdrop]\nx_sites = ['80042000', '80042000']\nunsquash_funcs = ['80043000']\n"
        "[widescreen.dome]\ncall_sites = ['80044000']\n");
    const WidescreenBg2dConfig &b = gc.bg2d;
    EXPECT_EQ(b.count_site, 0x80040000u);
    EXPECT_EQ(b.startcol_site, 0x80040004u);
    EXPECT_EQ(b.startx_site, 0x80040008u);
    EXPECT_EQ(b.stream_left_site, 0x8004000Cu);
    EXPECT_EQ(b.stream_right_site, 0x80040010u);
    EXPECT_EQ(b.bufbase_site, 0x80040014u);
    EXPECT_EQ(b.cap_site, 0x80040018u);
    EXPECT_EQ(b.layer_base, 0x80090000u);
    EXPECT_EQ(b.ring_base, 0x800A0000u);
    EXPECT_EQ(b.map_size_addr, 0x800C0000u);
    EXPECT_EQ(b.layer_stride_addr, 0x80080000u);
    EXPECT_EQ(b.ring_cols, 128u);
    EXPECT_EQ(b.layer_count, 2u);
    EXPECT_EQ(b.layer_struct_stride, 96u);
    EXPECT_EQ(b.packet_cap, 0xFFFFFFFFu);
    EXPECT_EQ(b.init_func, 0x80041000u);
    // Both entries remain, so the backdrop list keeps repeats.
    EXPECT_EQ(gc.backdrop_x_sites, (std::vector<u32>{0x80042000u, 0x80042000u}));
    EXPECT_EQ(gc.backdrop_unsquash_funcs, std::vector<u32>{0x80043000u});
    EXPECT_EQ(gc.dome_call_sites, std::vector<u32>{0x80044000u});

    // A partial section changes only the key it names and leaves the layout defaults in place.
    const GameConfig init_only = load("[widescreen.bg2d]\ninit_func = '80041000'\n");
    EXPECT_EQ(init_only.bg2d.init_func, 0x80041000u);
    EXPECT_EQ(init_only.bg2d.layer_base, 0x800971F8u);
    EXPECT_EQ(init_only.bg2d.ring_cols, 64u);
    EXPECT_EQ(init_only.bg2d.packet_cap, 1000u);

    // 48 is positive but is 32 + 16, so only the power-of-two rule can refuse it. A packet_cap of
    // 4294967296 is one past the largest value accepted above.
    std::vector<qmtest::ErrorCase> cases = {
        {"[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"[widescreen.bg2d]\nlayer_count = 0\n", "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\npacket_cap = 4294967296\n",
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
    };
    // These fail the 32-bit range rule first. 4294967296 is itself a power of two, so the range
    // message is what shows that it is refused for its size.
    for (const char *v : {"0", "-1", "4294967296"}) {
        cases.push_back({std::string("[widescreen.bg2d]\nring_cols = ") + v + "\n",
                         "widescreen.bg2d.ring_cols must be a positive 32-bit integer"});
    }
    // The messages are compared as written, without a pass through expected().
    for (const auto &c : cases) {
        SCOPED_TRACE(c.snippet);
        EXPECT_EQ(error_of(c.snippet), c.message);
    }
}

// A clamp names a register that the instruction at its address must read. The accepted words read
// $2 in different ways, and the refused ones merely hold 2 in a field that is not a source.
TEST_F(GameSections, DrawDistanceClamps) {
    // `reg` and `max` are text, so a row can go beyond the range of a C++ int.
    auto clamp = [](u32 address, u32 expected, const std::string &reg, const std::string &max) {
        return "[[draw_distance.clamp]]\naddress = " + hx(address) + "\nexpected = " + hx(expected) + "\nreg = " + reg +
               "\nmax = " + max + "\n";
    };
    const u32 addiu = mips_i(k_addiu, 2, 3, 16);  // reads $2
    // A constant shift takes its input from rt, so $2 counts as read here although rs is 0.
    const u32 sll_rt = mips_r(0, 2, 4, 3, k_fn_sll);
    // $2 is the second operand and $5 the first, so both source fields must be examined.
    const u32 addu = mips_r(5, 2, 4, 0, k_fn_addu);
    // The maxima cover both ends of the signed 32-bit range, and the refusals below go one step
    // past each.
    const GameConfig gc = load(clamp(0x80012340u, addiu, "2", "-2147483648") + clamp(0x80012344u, sll_rt, "2", "4000") +
                               clamp(0x80012348u, addu, "2", "2147483647"));
    ASSERT_EQ(gc.draw_distance_clamps.size(), 3u);
    EXPECT_EQ(gc.draw_distance_clamps[0].address, 0x80012340u);
    EXPECT_EQ(gc.draw_distance_clamps[0].expected, addiu);
    EXPECT_EQ(gc.draw_distance_clamps[0].reg, 2u);
    EXPECT_EQ(gc.draw_distance_clamps[0].max, INT32_MIN);
    EXPECT_EQ(gc.draw_distance_clamps[1].max, 4000);
    EXPECT_EQ(gc.draw_distance_clamps[2].max, INT32_MAX);

    const std::string at = "{}: draw-distance clamp at 0x80012340: ";
    // Register 0 is refused as well as 32. LUI 0x3C420001 has 2 in both register fields, but LUI
    // reads no register and rt is where it writes. In 0x004020C0 the 2 sits in rs, which a
    // constant shift ignores; its real source is $zero. Clamps at 0x80012340 and 0x00012340 are
    // duplicates, being one physical address.
    expect_errors({
        {clamp(0x80012342u, addiu, "2", "1"), "{}: draw-distance clamp address 0x80012342 is not instruction-aligned"},
        {clamp(0x80012340u, addiu, "2", "1") + clamp(0x00012340u, addiu, "2", "1"),
         "{}: duplicate draw-distance clamp address 0x00012340"},
        {clamp(0x80012340u, addiu, "0", "1"), at + "reg must be 1..31"},
        {clamp(0x80012340u, addiu, "32", "1"), at + "reg must be 1..31"},
        {clamp(0x80012340u, addiu, "2", "2147483648"), at + "max is not a signed 32-bit value"},
        {clamp(0x80012340u, addiu, "2", "-2147483649"), at + "max is not a signed 32-bit value"},
        {clamp(0x80012340u, mips_i(k_lui, 2, 2, 1), "2", "1"),
         at + "expected 0x3C420001 must be an ALU instruction that reads reg 2"},
        {clamp(0x80012340u, mips_r(2, 0, 4, 3, k_fn_sll), "2", "1"),
         at + "expected 0x004020C0 must be an ALU instruction that reads reg 2"},
    });
}

// Every hex key names its own field when its text is not hexadecimal.
TEST_F(GameSections, HexFieldNames) {
    // Companion keys are filled in so that the loader gets as far as the bad text. Where a word of
    // '0' would fail an instruction rule, as in signed_x_bound, the row also shows that the
    // address text is converted before that rule runs. Array fields are named without an index, so
    // 'zz' as the second mask is reported just as queue_type_masks.
    const struct {
        std::string snippet;
        const char *field;
    } cases[] = {
        {"[netplay]\nlocal_viewport_width_sites = ['zz']\n", "netplay.local_viewport_width_sites"},
        {"hot_funcs = ['zz']\n", "recompiler.hot_funcs"},
        {"load_charge_batch_funcs = ['zz']\n", "recompiler.load_charge_batch_funcs"},
        {"[[recompiler.patch]]\nid = 'a'\naddress = '0'\nexpected = '0'\nreplacement = 'zz'\n",
         "recompiler.patch.replacement"},
        {"[data_shards]\nfuncs = ['zz']\n", "data_shards.funcs"},
        {"[widescreen]\ngameplay_state_addr = 'zz'\ngameplay_state_values = ['1']\n", "widescreen.gameplay_state_addr"},
        {"[[widescreen.signed_x_bound]]\naddress = 'zz'\nexpected = '0'\n", "widescreen.signed_x_bound.address"},
        {"[widescreen.cull]\nbranch_keep_sites = ['zz']\n", "widescreen.cull.branch_keep_sites"},
        {"[[widescreen.cull.keep]]\naddress = '0'\nexpected = 'zz'\nresult = 0\n", "widescreen.cull.keep.expected"},
        {cone({{"queue_type_masks", "['1', 'zz', '4']"}}), "widescreen.cull.aspect_cone.queue_type_masks"},
        {cone({}, "[[widescreen.cull.aspect_cone.sites]]\naddress = 'zz'\nexpected = '0'\n"),
         "widescreen.cull.aspect_cone.sites.address"},
        {"[widescreen.bg2d]\nring_base = 'zz'\n", "widescreen.bg2d.ring_base"},
        {"[widescreen.dome]\ncall_sites = ['zz']\n", "widescreen.dome.call_sites"},
        {"[[draw_distance.clamp]]\naddress = '0'\nexpected = 'zz'\nreg = 1\nmax = 1\n", "draw_distance.clamp.expected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.snippet);
        // The whole message is fixed, including the part in parentheses, so a change in how a
        // conversion failure is reported breaks these rows together.
        EXPECT_EQ(error_of(c.snippet),
                  std::string("config field '") + c.field + "': expected hex string, got 'zz' (stoul: no conversion)");
    }
}
