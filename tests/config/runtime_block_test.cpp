/*
 * Checks what parse_runtime_block makes of game.toml text: the fields it fills in, the defaults it
 * leaves, and the exact message it throws when it refuses a value. Each test holds its TOML inline
 * and sends it through read(), which parses the text and then the block, so no config file is
 * opened. Accepted input is compared field by field, while refused input goes through error_of()
 * and mostly through expect_errors() tables. The tests share only constants and stateless helpers,
 * so they can run in any order. Many cases sit right on a limit or one step past it, so moving a
 * limit in the parser means editing the matching pair here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "config/runtime_config.h"
#include "config/toml_input.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

// Relative paths from the config come out joined to this root: memcard_dir 'cards' is expected as
// /proj/cards.
const fs::path k_root = "/proj";

// Both parsing stages run inside this one call, so an exception from either the TOML reader or the
// block parser reaches error_of() in the same way.
RuntimeConfig read(const std::string &text) {
    return parse_runtime_block(cfg::parse_toml_text(text, "game.toml"), k_root);
}

// The message of whatever read() throws, or "(no error)".
std::string error_of(const std::string &text) {
    // Only exceptions derived from std::exception become text; anything else escapes and fails the
    // test. Accepted input yields "(no error)", which matches none of the expected messages or
    // fragments, so a refusal that stops happening shows up as a failure.
    try {
        read(text);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

// Builds TOML for count routes. The arm is the loop index, so routes never collide with each other
// even though their LBA lists are identical. For example, routes(1, 2) gives arm_lba = 0 with lbas
// = [100, 101], and lbas_per_route = 0 gives an empty list.
std::string routes(int count, int lbas_per_route = 1) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [";
        for (int j = 0; j < lbas_per_route; ++j) s += (j ? ", " : "") + std::to_string(100 + j);
        s += "]\n";
    }
    return s;
}

struct ErrorCase {
    std::string toml;
    std::string message;  // exact text of the runtime error
};

void expect_errors(const std::vector<ErrorCase> &cases) {
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed
    // TOML shows which case failed.
    for (const auto &c : cases) EXPECT_EQ(error_of(c.toml), c.message) << c.toml;
}

}  // namespace

TEST(RuntimeBlock, DefaultsWithoutAnyTable) {
    // The input has a table, but none that the runtime block reads, so every value below is a
    // default. The has_ flags and pad_modes_set record whether the config gave a value: multitap
    // is true here while has_multitap stays false.
    const RuntimeConfig rc = read("[game]\nname = 'x'\n");
    EXPECT_EQ(rc.language, "en");
    EXPECT_EQ(rc.cadenzo_mode, "stock");
    EXPECT_FALSE(rc.has_cadenzo_timing);
    EXPECT_EQ(rc.guest_cycle_scale, 1u);
    EXPECT_EQ(rc.p1_mode, 1);
    EXPECT_EQ(rc.p2_mode, 1);
    EXPECT_FALSE(rc.pad_modes_set);
    EXPECT_EQ(rc.audio_buffer_ms, 180u);
    EXPECT_TRUE(rc.multitap);
    EXPECT_TRUE(rc.multitap_analog);
    EXPECT_FALSE(rc.has_multitap);
    EXPECT_FALSE(rc.has_multitap_analog);
    EXPECT_TRUE(rc.openbios);
    EXPECT_TRUE(rc.bios_hle);
    EXPECT_TRUE(rc.hle_scheduler);
    EXPECT_EQ(rc.supersampling, 1u);
    EXPECT_EQ(rc.renderer, 1u);
    EXPECT_EQ(rc.vsync, 1);
    EXPECT_EQ(rc.aspect_ratio_w, 4);
    EXPECT_EQ(rc.aspect_ratio_h, 3);
    EXPECT_TRUE(rc.warm_cd_routes.empty());
}

TEST(RuntimeBlock, LanguageLayering) {
    // Precedence runs from runtime.language, through localization.default, down to
    // localization.language. The second read drops the [runtime] table and falls back to 'de', not
    // 'fr'.
    EXPECT_EQ(read("[localization]\nlanguage='fr'\ndefault='de'\n[runtime]\nlanguage='es'\n").language, "es");
    EXPECT_EQ(read("[localization]\nlanguage='fr'\ndefault='de'\n").language, "de");
    // Entries with a missing or empty code are dropped without an error, and a missing label falls
    // back to the code. Four entries therefore leave two: fr labelled "fr" and de labelled
    // "Deutsch".
    const RuntimeConfig rc = read(
        "[localization]\nlanguages = [{code='fr'}, {label='no code'}, {code='', label='empty'}, {code='de', "
        "label='Deutsch'}]\n");
    ASSERT_EQ(rc.languages.size(), 2u);
    EXPECT_EQ(rc.languages[0].label, "fr");
    EXPECT_EQ(rc.languages[1].label, "Deutsch");
    // A languages value that is not an array is ignored, not refused.
    EXPECT_TRUE(read("[localization]\nlanguages = 'fr'\n").languages.empty());
}

TEST(RuntimeBlock, RuntimeValuesAccepted) {
    // Addresses given as strings are read as hex with or without the 0x prefix, and controller is
    // lowercased. An empty overlay_autocompile_cmd counts as not set, and an empty
    // overlay_capture_persist_dir is accepted.
    const RuntimeConfig rc = read(
        "[runtime]\ndebug_port = 65535\ncontroller = 'DualShock'\nmemcard_dir = 'cards'\n"
        "overlay_region_floor = '80010000'\noverlay_capture_persist_dir = ''\n"
        "overlay_native_block = ['80020000', '0x80030000']\noverlay_autocompile_cmd = ''\n");
    EXPECT_TRUE(rc.has_debug_port);
    EXPECT_EQ(rc.debug_port, 65535);
    EXPECT_EQ(rc.controller, "dualshock");
    EXPECT_EQ(rc.memcard_dir, fs::path("/proj/cards"));
    EXPECT_TRUE(rc.has_overlay_region_floor);
    EXPECT_EQ(rc.overlay_region_floor, 0x80010000u);
    EXPECT_EQ(rc.overlay_native_block, (std::vector<u32>{0x80020000u, 0x80030000u}));
    EXPECT_FALSE(rc.has_overlay_autocompile_cmd);
    // The segment prefix is kept in the result even though the range applies to the physical part:
    // 0xA0010000 is physical 0x10000, the lowest floor allowed.
    EXPECT_EQ(read("[runtime]\noverlay_region_floor = 'A0010000'\n").overlay_region_floor, 0xA0010000u);
    // The directory is stored as written; the '.' component is not normalised away.
    EXPECT_EQ(read("[runtime]\noverlay_capture_persist_dir = 'cap/./x'\n").overlay_capture_persist_dir, "cap/./x");
}

TEST(RuntimeBlock, RuntimeRefusals) {
    // The offending value follows this prefix. Values that fit 32 bits are printed as eight hex
    // digits, while -1 and 4294967296 are printed in decimal.
    const std::string floor = "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                              "prefix allowed): ";
    expect_errors({
        {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ncontroller = 'NeGcon'\n", "[runtime] controller must be 'digital' or 'dualshock', got 'negcon'"},
        {"[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\noverlay_capture_persist_dir = '/x'\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '\\\\x'\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = 'C:x'\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = 'a/../b'\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = 'a\\\\..'\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[runtime]\noverlay_region_floor = 0xFFFF\n", floor + "0x0000FFFF"},
        {"[runtime]\noverlay_region_floor = 0x800000\n", floor + "0x00800000"},
        {"[runtime]\noverlay_region_floor = -1\n", floor + "-1"},
        {"[runtime]\noverlay_region_floor = 0x100000000\n", floor + "4294967296"},
        {"[runtime]\noverlay_native_block = ['zz']\n",
         "config field 'runtime.overlay_native_block': expected hex string, got 'zz' (stoul: no conversion)"},
    });
    // Wrong types are reported by the TOML library, so from here on only a fragment of its message
    // is matched.
    EXPECT_NE(error_of("[runtime]\noverlay_region_floor = true\n").find("toml::value::as_integer(): "),
              std::string::npos);
    // Here runtime is an integer instead of a table, so the key lookup itself throws.
    EXPECT_NE(error_of("runtime = 3\n").find("toml::value::contains(key): "), std::string::npos);
    EXPECT_NE(error_of("[runtime]\nfast_boot = 1\n").find("[error]"), std::string::npos);
}

TEST(RuntimeBlock, WarmCdRouteLimits) {
    const std::string count = "[[runtime.warm_cd_routes]] must contain 1..16 routes";
    // Entry numbers in the messages start at zero. 0x80000000 is one more than a signed 32-bit
    // value can hold. A duplicate is judged by arm and first LBA alone: 7 / [9, 10] and 7 / [9]
    // collide although the lists differ. It is reported as entry 0 because the index counts within
    // the array and leaves out the deprecated single table.
    expect_errors({
        {"[runtime]\nwarm_cd_routes = []\n", count},
        {routes(17), count},
        {"[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
        {routes(1, 65), "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {routes(1, 0), "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {routes(1) + "[[runtime.warm_cd_routes]]\narm_lba = 5\n",
         "[[runtime.warm_cd_routes]] entry 1 arm_lba and lbas are required"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 0x80000000\nlbas = [1]\n",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1, 0x80000000]\n",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097\n",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime.warm_cd_route]\narm_lba = 7\nlbas = [9, 10]\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [9]\n",
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 7 / first LBA 9"},
    });

    // Reaches both limits at once, 16 routes of 64 LBAs. routes() writes no instant_max_per_frame,
    // so the 32 below is the default.
    const RuntimeConfig full = read(routes(16, 64));
    ASSERT_EQ(full.warm_cd_routes.size(), 16u);
    EXPECT_EQ(full.warm_cd_routes[15].lbas.size(), 64u);
    EXPECT_EQ(full.warm_cd_routes[0].instant_max_per_frame, 32u);

    // Same arm with another first LBA is a different route; the deprecated table comes first.
    testing::internal::CaptureStderr();
    // Capture has to begin before this read, because the deprecation warning is written while
    // parsing.
    const RuntimeConfig both = read(
        "[runtime.warm_cd_route]\narm_lba = 7\nlbas = [9]\ninstant_max_per_frame = 4\n"
        "[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [10]\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    ASSERT_EQ(both.warm_cd_routes.size(), 2u);
    EXPECT_EQ(both.warm_cd_routes[0].lbas.front(), 9u);
    EXPECT_EQ(both.warm_cd_routes[0].instant_max_per_frame, 4u);
}

TEST(RuntimeBlock, CadenzoTimingAndAudio) {
    // Both numbers sit on a limit: 60 is the highest extra_late and 30 the lowest buffer_ms.
    const RuntimeConfig rc = read("[cadenzo_timing]\nmode = 'Wide'\nextra_late = 60\n[audio]\nbuffer_ms = 30\n");
    EXPECT_TRUE(rc.has_cadenzo_timing);
    EXPECT_EQ(rc.cadenzo_mode, "wide");
    EXPECT_EQ(rc.cadenzo_extra_late, 60);
    EXPECT_EQ(rc.audio_buffer_ms, 30u);
    expect_errors({
        {"[cadenzo_timing]\nextra_early = 61\n", "[cadenzo_timing] extra_early out of range (0..60): 61"},
        {"[cadenzo_timing]\nextra_late = -1\n", "[cadenzo_timing] extra_late out of range (0..60): -1"},
        {"[audio]\nbuffer_ms = 501\n", "[audio] buffer_ms out of range (30..500): 501"},
    });
}

TEST(RuntimeBlock, CycleScaleGate) {
    // A single table is accepted in place of an array and becomes a list of one. Address
    // 0x80001002 is even, so it suits size 2. The mask defaults to all 32 bits even for a two-byte
    // predicate.
    const RuntimeConfig one = read(
        "[timing]\nguest_cycle_scale = 64\n[timing.guest_cycle_scale_gate]\naddr = 0x80001002\nvalue = 1\nsize = 2\n");
    EXPECT_EQ(one.guest_cycle_scale, 64u);
    ASSERT_EQ(one.guest_cycle_scale_gate.size(), 1u);
    EXPECT_EQ(one.guest_cycle_scale_gate[0].addr, 0x80001002u);
    EXPECT_EQ(one.guest_cycle_scale_gate[0].size, 2u);
    EXPECT_EQ(one.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
    EXPECT_TRUE(read("[timing]\nguest_cycle_scale_gate = []\n").guest_cycle_scale_gate.empty());

    // Nine predicates, one over the limit, each with both addr and value so that the count is what
    // gets refused.
    std::string nine = "[timing]\nguest_cycle_scale_gate = [";
    for (int i = 0; i < 9; ++i) nine += std::string(i ? ", " : "") + "{addr = 0, value = 0}";
    nine += "]\n";
    const std::string align =
        "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
    // Three different faults share the align message: an odd address with size 2, a size of 3, and
    // 0x80800000, which lies 8 MiB past the 0x80000000 base and so just beyond the accepted RAM
    // range.
    expect_errors({
        {"[timing]\nguest_cycle_scale = 0\n", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x80001001, value = 1, size = 2}\n", align},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x80001000, value = 1, size = 3}\n", align},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0x80800000, value = 1}\n", align},
        {"[timing]\nguest_cycle_scale_gate = {addr = 0, value = 1, mask = -1}\n",
         "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
        {nine, "[timing] guest_cycle_scale_gate: at most 8 predicates"},
    });
    // value has no default, so leaving it out fails in the lookup.
    EXPECT_NE(error_of("[timing]\nguest_cycle_scale_gate = {addr = 0}\n").find("not found"), std::string::npos);
}

TEST(RuntimeBlock, ControllerModesAndShortcut) {
    // Mode 1 is analog and 2 is digital. default_analog = false turns pad 1 digital, while p2_mode
    // overrides it for pad 2. An empty p1_device counts as not set.
    const RuntimeConfig rc = read("[controller]\ndefault_analog = false\np2_mode = 'analog'\np1_device = ''\n");
    EXPECT_EQ(rc.p1_mode, 2);
    EXPECT_EQ(rc.p2_mode, 1);
    EXPECT_TRUE(rc.pad_modes_set);
    EXPECT_FALSE(rc.has_p1_device);
    // default_mode wins over p1_analog, so pad 1 ends up analog. The unknown p2_mode raises no
    // error and pad 2 stays at 1.
    const RuntimeConfig later = read("[controller]\np1_analog = false\ndefault_mode = 'Analog'\np2_mode = 'weird'\n");
    EXPECT_EQ(later.p1_mode, 1);
    EXPECT_EQ(later.p2_mode, 1);
    // The shortcut and its button work as a pair: a button alone is silently dropped, but a
    // shortcut alone is refused. Shortcut names are case-sensitive, so 'Rewind' fails below.
    const RuntimeConfig sc = read("[controller]\ndirect_shortcut = 'rewind'\ndirect_shortcut_button = 'L3'\n");
    EXPECT_EQ(sc.direct_shortcut_button, "L3");
    EXPECT_TRUE(read("[controller]\ndirect_shortcut_button = 'L3'\n").direct_shortcut_button.empty());
    expect_errors({
        {"[controller]\ndirect_shortcut = 'Rewind'\ndirect_shortcut_button = 'L3'\n",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
         "'Rewind'"},
        {"[controller]\ndirect_shortcut = 'rewind'\n", "[controller] direct_shortcut needs direct_shortcut_button"},
        {"[controller]\np1_mode = 'hybrid'\n",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
         "value. Use \"analog\" or \"digital\" here."},
        {"[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nanti_deadzone = -1\n", "[controller] anti_deadzone out of range (0..32767): -1"},
    });
}

TEST(VideoTable, AcceptedValues) {
    // Names such as '4K' match in either case and become line counts, here 2160. supersample is
    // stored in thousandths, rounded to nearest: 1.0006 becomes 1001. Integers are accepted for
    // the floating-point fields bloom and pgxp_tolerance. fmv_skip_total_table keeps the low 32
    // bits, so 0x180012345 becomes 0x80012345.
    const RuntimeConfig rc = read(
        "[video]\ninternal_resolution = '4K'\ndynamic_resolution_min = 8640\nsupersample = 1.0006\n"
        "texture_filtering = 'xbr'\ndithering = 'scaled'\nvsync = 'vsync'\nscanline_strength = 1.7\n"
        "aspect_ratio = '16:9'\nbloom = 2\npost_shader = 'fx/crt.toml'\nfmv_skip_total_table = 0x180012345\n"
        "frame_interpolation_fps = 90\nrenderer = 'software'\npgxp_tolerance = 1\n");
    EXPECT_EQ(rc.internal_resolution, 2160);
    EXPECT_EQ(rc.dynamic_resolution_min, 8640);
    EXPECT_EQ(rc.supersample_milli, 1001);
    EXPECT_EQ(rc.texture_filtering, 3u);
    EXPECT_EQ(rc.dithering, 1u);
    EXPECT_EQ(rc.vsync, 1);
    EXPECT_DOUBLE_EQ(rc.scanline_strength, 1.0);
    EXPECT_EQ(rc.aspect_ratio_w, 16);
    EXPECT_EQ(rc.aspect_ratio_h, 9);
    EXPECT_FLOAT_EQ(rc.bloom, 2.0f);
    EXPECT_EQ(rc.post_shader, fs::path("/proj/fx/crt.toml"));
    EXPECT_EQ(rc.fmv_skip_total_table, 0x80012345u);
    EXPECT_EQ(rc.frame_interpolation_fps, 90);
    EXPECT_EQ(rc.renderer, 0u);
    EXPECT_TRUE(rc.has_pgxp_tolerance);
    EXPECT_DOUBLE_EQ(rc.pgxp_tolerance, 1.0);

    // 1000.4 thousandths rounds down, and 4.0 is still inside the range.
    EXPECT_EQ(read("[video]\nsupersample = 1.0004\n").supersample_milli, 1000);
    EXPECT_EQ(read("[video]\nsupersample = 4.0\n").supersample_milli, 4000);
    EXPECT_EQ(read("[video]\nvsync = 'immediate'\n").vsync, 0);
    EXPECT_EQ(read("[video]\nvsync = 'adaptive'\n").vsync, -1);
    // scanline_strength is clamped to 0..1 instead of refused, and NaN becomes 0. supersample
    // differs: it refuses NaN.
    EXPECT_DOUBLE_EQ(read("[video]\nscanline_strength = -0.2\n").scanline_strength, 0.0);
    EXPECT_DOUBLE_EQ(read("[video]\nscanline_strength = nan\n").scanline_strength, 0.0);
    // An empty path stays empty instead of resolving to the project root.
    EXPECT_TRUE(read("[video]\npost_shader = ''\n").post_shader.empty());
    // Two is the smallest line count accepted; 1 is refused below.
    EXPECT_EQ(read("[video]\ninternal_resolution = 2\n").internal_resolution, 2);
}

TEST(VideoTable, Refusals) {
    const std::string ir = "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
                           "a number of lines";
    // A whole float such as 1080.0 is not taken as a line count, and the embedded NUL shows that
    // text after it still matters. texture_filtering is case-sensitive, unlike
    // internal_resolution. 0x100000000 has zero in its low 32 bits, so narrowing it before the
    // check would let it pass as 0, meaning display. 5:4 is 1.25, narrower than the 4:3 minimum of
    // about 1.33.
    expect_errors({
        {"[video]\ninternal_resolution = 1\n", ir},
        {"[video]\ninternal_resolution = 8641\n", ir},
        {"[video]\ninternal_resolution = 1080.0\n", ir},
        {"[video]\ninternal_resolution = 'huge'\n", ir},
        {"[video]\ninternal_resolution = \"1080\\u0000x\"\n", ir},
        {"[video]\ndynamic_resolution_min = 0\n",
         "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of "
         "lines"},
        {"[video]\nsupersample = 0.99\n", "[video] supersample out of range (1.0..4.0): 0.99"},
        {"[video]\nsupersample = nan\n", "[video] supersample out of range (1.0..4.0): nan"},
        {"[video]\nbloom = 2.5\n", "[video] bloom out of range (0.0..2.0): 2.5"},
        {"[video]\ntexture_filtering = 'Nearest'\n",
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": Nearest"},
        {"[video]\npgxp_seam = 'extra'\n", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"[video]\ncrt_filter = 'pvm'\n", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
        {"[video]\nvsync = 'fast'\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": fast"},
        {"[video]\nframe_generation_method = 'x'\n",
         "[video] frame_generation_method must be \"redraw\"|\"reprojection\": x"},
        {"[video]\nframe_interpolation_fps = 89\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = -1\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = 0x100000000\n",
         "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nfmv_skip_no_xa_hold = 3601\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nanisotropic_filtering = 0\n", "[video] anisotropic_filtering must be 1..16: 0"},
        {"[video]\nsupersampling = 33\n", "[video] supersampling out of range (1..32): 33"},
        {"[video]\naspect_ratio = '5:4'\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
         "\"16:9\"): 5:4"},
    });
    // Integers convert for bloom, but a boolean does not and ends in the library's type error.
    EXPECT_NE(error_of("[video]\nbloom = true\n").find("toml::value::as_floating(): "), std::string::npos);
}
