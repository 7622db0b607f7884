// Top-level [widescreen] switches and [[widescreen.signed_x_bound]] of game.toml.
#include <fmt/core.h>

#include "config/game_sections.h"
#include "config/toml_helpers.h"
#include "config/value_readers.h"

namespace QuillmereV4::sections {

using namespace cfg;

namespace {

// MIPS primary opcodes, the top six bits of an instruction word, to be compared with what op_of
// returns.
constexpr u32 k_op_addiu = 9;
constexpr u32 k_op_ori = 13;
constexpr u32 k_op_lui = 15;

// An absent key leaves out as it was, so the value already held in GameConfig stands as the
// default.
void read_bool(const toml::value &t, const char *key, bool &out) {
    if (has(t, key)) out = get_bool(t, key);
}

// Appends one site per array entry, each checked before it is stored. No call to fail is followed
// by a return, so this code relies on fail not coming back.
void read_signed_x_bounds(const toml::value &ws, const std::string &where, GameConfig &gc) {
    if (!has(ws, "signed_x_bound")) return;
    for (const toml::value &entry : toml::find(ws, "signed_x_bound").as_array()) {
        WidescreenSignedBoundSite s;
        s.address = hex_key(entry, "address", "widescreen.signed_x_bound.address");
        s.expected = hex_key(entry, "expected", "widescreen.signed_x_bound.expected");
        const u32 op = op_of(s.expected);
        if (op != k_op_addiu && op != k_op_ori && op != k_op_lui) {
            fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", where));
        }
        // With rs=$zero, ADDIU and ORI simply load their immediate, which is what the three checks
        // below establish. For example 0x24020140 has op 9, rs 0, rt 2 and immediate 0x140, so it
        // puts 320 in $v0. LUI has no source register and skips these checks.
        if (op != k_op_lui) {
            // With another source register the result depends on run-time contents: 0x24420140
            // adds 320 to whatever $v0 holds, so the word alone would not give the bound.
            if (rs_of(s.expected) != 0) {
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", where));
            }
            // Register $zero ignores writes, so such an instruction would load nothing.
            if (rt_of(s.expected) == 0) {
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", where));
            }
            if (imm_of(s.expected) == 0) {
                fail(fmt::format(
                    "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                    where));
            }
        }
        // Compared by physical address, so two different spellings of one location still count as
        // duplicates. The message prints the address as the later entry wrote it.
        for (const WidescreenSignedBoundSite &earlier : gc.signed_x_bound_sites) {
            if (physical(earlier.address) == physical(s.address)) {
                fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", where, s.address));
            }
        }
        // Stored only after every check, and from then on later entries are compared with it.
        gc.signed_x_bound_sites.push_back(s);
    }
}

}  // namespace

// Without a [widescreen] table gc is left untouched. Values go into gc as they are read, so a
// failure part way leaves the earlier ones already set; where only prefixes the error messages.
void read_widescreen_switches(const toml::value &root, const std::string &where, GameConfig &gc) {
    if (!has(root, "widescreen")) return;
    const toml::value &ws = toml::find(root, "widescreen");

    read_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", gc.sprite_tag_funcs);
    if (has(ws, "sprite_anchor_addr")) {
        gc.sprite_anchor_addr = hex_key(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    }
    // Tests the resulting values rather than the presence of the keys, so an anchor address
    // written as 0 counts as missing. An anchor without any functions is accepted.
    if (!gc.sprite_tag_funcs.empty() && gc.sprite_anchor_addr == 0) {
        fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", where));
    }
    read_bool(ws, "hud_sprt_squash", gc.hud_sprt_squash);
    read_bool(ws, "auto_ui_squash", gc.auto_ui_squash);
    if (has(ws, "auto_ui_anchor")) {
        const std::string v = get_string(ws, "auto_ui_anchor");
        if (v != "edges" && v != "in_place") {
            fail(fmt::format("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", where,
                             v));
        }
        // The two accepted words reduce to one flag: "edges" gives false and "in_place" gives
        // true.
        gc.auto_ui_anchor_in_place = v == "in_place";
    }
    if (has(ws, "auto_ui_size")) {
        const std::string v = get_string(ws, "auto_ui_size");
        if (v != "original" && v != "proportional") {
            fail(fmt::format("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"",
                             where, v));
        }
        gc.auto_ui_size_proportional = v == "proportional";
    }
    read_bool(ws, "full_2d", gc.full_2d);
    read_bool(ws, "gte_game_mode", gc.gte_game_mode);
    read_bool(ws, "precise_nclip", gc.precise_nclip);

    const bool has_state_addr = has(ws, "gameplay_state_addr");
    // Unequal presence means exactly one of the two keys is there; both or neither pass.
    if (has_state_addr != has(ws, "gameplay_state_values")) {
        fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", where));
    }
    if (has_state_addr) {
        gc.gameplay_state_addr = hex_key(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        gc.gameplay_state_values = hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
        // The pairing test above sees only that the key exists, so a list written as [] has to be
        // refused here.
        if (gc.gameplay_state_values.empty()) {
            fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", where));
        }
    }

    read_bool(ws, "native_wide", gc.native_wide);
    read_bool(ws, "nw_hud_corners", gc.nw_hud_corners);
    const bool has_lo = has(ws, "nw_left_hud_packet_lo");
    if (has_lo != has(ws, "nw_left_hud_packet_hi")) {
        fail(fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
                         where));
    }
    if (has_lo) {
        gc.nw_left_hud_packet_lo = hex_key(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        gc.nw_left_hud_packet_hi = hex_key(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // Equal ends are refused as empty, which makes hi an exclusive end: 0x1000 to 0x1000
        // fails, while 0x1000 to 0x1004 passes.
        if (gc.nw_left_hud_packet_lo >= gc.nw_left_hud_packet_hi) {
            fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", where));
        }
    }
    read_bool(ws, "nw_backdrop", gc.nw_backdrop);
    read_bool(ws, "clear_reveal", gc.clear_reveal);
    read_bool(ws, "nw_flat_backdrop", gc.nw_flat_backdrop);
    read_bool(ws, "nw_phase_backdrop", gc.nw_phase_backdrop);
    read_bool(ws, "nw_textured_edges", gc.nw_textured_edges);
    if (has(ws, "nw_textured_edge_scale")) {
        // Tested before narrowing, so no out-of-range integer wraps into the accepted range.
        const s64 v = get_int(ws, "nw_textured_edge_scale");
        // Zero lies outside the range but is accepted as a value of its own; 99, 401 and -1 are
        // refused.
        if (v != 0 && !in_range(v, 100, 400)) {
            fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", where));
        }
        gc.nw_textured_edge_scale = static_cast<s32>(v);
    }
    read_bool(ws, "nw_full_mirror", gc.nw_full_mirror);
    read_signed_x_bounds(ws, where, gc);
    read_bool(ws, "offer", gc.offer);
    read_bool(ws, "offer_ultrawide", gc.offer_ultrawide);
    read_bool(ws, "adaptive_view", gc.adaptive_view);
}

}  // namespace QuillmereV4::sections
