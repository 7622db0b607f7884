// [netplay], [recompiler] with its patches, [video] offer_vulkan, [data_shards] and
// [load_accel.vsync_query] of game.toml.
#include <algorithm>
#include <cctype>

#include <fmt/core.h>

#include "config/game_sections.h"
#include "config/toml_helpers.h"
#include "config/value_readers.h"

namespace fs = std::filesystem;

namespace QuillmereV4::sections {

using namespace cfg;

namespace {

// The cast to unsigned char is required: tolower is undefined for negative values other than EOF,
// which a plain char holds for bytes above 0x7F where it is signed.
std::string lowered(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The 8 MiB main-RAM window, in physical addresses.
constexpr u32 k_main_ram_window = 0x800000u;

// Order matters here. local_viewport is read first because later keys are refused without it, and
// the renderer is settled before the width sites are checked against it.
void read_local_viewport(const toml::value &np, GameConfig &gc) {
    if (has(np, "local_viewport")) {
        // Stored in lower case, so "Vertical_Split" is accepted and later code sees one spelling.
        // An empty string is accepted too and counts as not set in the checks below.
        gc.local_viewport = lowered(get_string(np, "local_viewport"));
        if (!gc.local_viewport.empty() && gc.local_viewport != "vertical_split") {
            fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", gc.local_viewport));
        }
    }
    if (has(np, "local_viewport_aspect")) {
        gc.local_viewport_aspect = lowered(get_string(np, "local_viewport_aspect"));
        const std::string &a = gc.local_viewport_aspect;
        // An empty aspect skips both tests, so it is allowed without a viewport.
        if (!a.empty()) {
            if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive") {
                fail(fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or "
                                 "\"adaptive\", got '{}'",
                                 a));
            }
            if (gc.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
        }
    }
    read_hex_list(np, "local_viewport_width_sites", "netplay.local_viewport_width_sites",
                  gc.local_viewport_width_sites);
    if (has(np, "local_viewport_renderer")) {
        gc.local_viewport_renderer = lowered(get_string(np, "local_viewport_renderer"));
        const std::string &r = gc.local_viewport_renderer;
        // Unlike the two keys above, an empty string is refused here: a renderer key that is
        // present must name one.
        if (r != "native_wide" && r != "projection") {
            fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                             r));
        }
        if (gc.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }

    // Checked on the stored list, after the renderer key has been read, so the order of keys in
    // the file does not matter.
    const std::vector<u32> &sites = gc.local_viewport_width_sites;
    if (!sites.empty()) {
        if (gc.local_viewport_renderer != "projection") {
            fail("[netplay] local_viewport_width_sites requires projection renderer");
        }
        if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
        for (size_t i = 0; i < sites.size(); ++i) {
            // The window test uses the physical form: 0x80012340 becomes 0x00012340 and passes,
            // while 0x80800000 becomes 0x800000, the first address past the window, and throws.
            if ((sites[i] & 3u) != 0 || physical(sites[i]) >= k_main_ram_window) {
                fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            }
            // Compares with the earlier entries only, so each pair is seen once; at most 16 sites
            // keep this cheap.
            for (size_t j = 0; j < i; ++j) {
                if (physical(sites[j]) == physical(sites[i])) {
                    fail("[netplay] duplicate local_viewport_width_sites address");
                }
            }
        }
    }

    const bool has_addr = has(np, "local_viewport_state_addr");
    const bool has_values = has(np, "local_viewport_state_values");
    // True when exactly one of the two keys is present; both or neither may go on.
    if (has_addr != has_values) {
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    }
    if (has_addr) {
        if (gc.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        gc.local_viewport_state_addr =
            hex_key(np, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        gc.local_viewport_state_values =
            hex_list(np, "local_viewport_state_values", "netplay.local_viewport_state_values");
        // An empty array passes the pairing test above, so it has to be refused separately.
        if (gc.local_viewport_state_values.empty()) fail("[netplay] local_viewport_state_values must not be empty");
    }
}

// Reads every patch in file order. Both the id and the physical address must be unique, so no two
// patches can claim one instruction word.
void read_patches(const toml::value &rc, const std::string &where, GameConfig &gc) {
    if (!has(rc, "patch")) return;
    for (const toml::value &entry : toml::find(rc, "patch").as_array()) {
        RecompilerPatch p;
        p.id = get_string(entry, "id");
        p.address = hex_key(entry, "address", "recompiler.patch.address");
        p.expected = hex_key(entry, "expected", "recompiler.patch.expected");
        p.replacement = hex_key(entry, "replacement", "recompiler.patch.replacement");
        if (has(entry, "note")) p.note = get_string(entry, "note");

        // Checked before the messages below, which name the patch by its id.
        if (p.id.empty()) fail("recompiler.patch.id must not be empty");
        if ((p.address & 3u) != 0) {
            fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", where, p.id,
                             p.address));
        }
        // A loop of its own, run before the address loop, so an id clash with any earlier patch is
        // reported ahead of an address clash.
        for (const RecompilerPatch &earlier : gc.patches) {
            if (earlier.id == p.id) fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", where, p.id));
        }
        for (const RecompilerPatch &earlier : gc.patches) {
            // 0x80012340 and 0xA0012340 are the same word in memory, hence the physical comparison
            // and the physical address in the message.
            if (physical(earlier.address) == physical(p.address)) {
                fail(fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases "
                                 "are one site)",
                                 where, physical(p.address)));
            }
        }
        // Moved as the last step, because every check above still reads `p`.
        gc.patches.push_back(std::move(p));
    }
}

// The five addresses form one unit: all or none. Counting the keys present separates the three
// cases, and the message for a partial set lists the whole group.
void read_vsync_query(const toml::value &root, const std::string &where, GameConfig &gc) {
    if (!has(root, "load_accel")) return;
    const toml::value &la = toml::find(root, "load_accel");
    if (!has(la, "vsync_query")) return;
    const toml::value &vq = toml::find(la, "vsync_query");

    static const char *const k_keys[5] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                          "timer1_cache_addr"};
    const auto present = std::count_if(std::begin(k_keys), std::end(k_keys), [&](const char *k) { return has(vq, k); });
    if (present == 0) return;  // the event-horizon keys mean nothing without the routine
    // Reached with 1 to 5 keys present, so this catches the partial sets. The number must match
    // the length of k_keys.
    if (present != 5) {
        fail(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                         "timer1_cache_addr must be set together",
                         where));
    }
    gc.vsync_query_func = hex_key(vq, "func", "load_accel.vsync_query.func");
    gc.vsync_query_counter_addr = hex_key(vq, "counter_addr", "load_accel.vsync_query.counter_addr");
    gc.vsync_query_gpustat_ptr_addr = hex_key(vq, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
    gc.vsync_query_timer1_ptr_addr = hex_key(vq, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
    gc.vsync_query_timer1_cache_addr = hex_key(vq, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
    read_hex_list(vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites", gc.event_horizon_sites);
    read_hex_list(vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                  gc.event_horizon_extra_sites);
    if (has(vq, "event_horizon_any")) gc.event_horizon_any = get_bool(vq, "event_horizon_any");
}

}  // namespace

// The section is optional, and each key in it too: what the file leaves out keeps the record's
// initial value.
void read_netplay(const toml::value &root, GameConfig &gc) {
    if (!has(root, "netplay")) return;
    const toml::value &np = toml::find(root, "netplay");
    if (has(np, "content_negotiation")) gc.content_negotiation = get_bool(np, "content_negotiation");
    if (has(np, "require_cue")) gc.require_cue = get_bool(np, "require_cue");
    if (has(np, "required_tracks")) gc.required_tracks = static_cast<s32>(get_int(np, "required_tracks"));
    // The flag goes with the value so that a lead-out of 0 given in the file can be told from no
    // key at all.
    if (has(np, "required_leadout_lba")) {
        gc.required_leadout_lba = static_cast<u32>(get_int(np, "required_leadout_lba"));
        gc.has_required_leadout_lba = true;
    }
    if (has(np, "required_disc_fp")) gc.required_disc_fp = lowered(get_string(np, "required_disc_fp"));
    // Appends to the list, lower-casing each entry like the single value above, so both are stored
    // in one letter case.
    if (has(np, "required_disc_fps")) {
        for (const toml::value &fp : toml::find(np, "required_disc_fps").as_array()) {
            gc.required_disc_fps.push_back(lowered(fp.as_string().str));
        }
    }
    read_local_viewport(np, gc);
}

// The one reader here whose table must exist: a missing [recompiler] or `seeds` throws, while the
// tables read further down may be absent.
void read_recompiler(const toml::value &root, const fs::path &project_root, const std::string &where,
                     const std::string &image_as_written, GameConfig &gc) {
    if (!has(root, "recompiler")) fail(fmt::format("{}: missing [recompiler] block", where));
    const toml::value &rc = toml::find(root, "recompiler");
    if (!has(rc, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", where));

    gc.seeds = host_resolve(project_root, fs::path(get_string(rc, "seeds")));
    if (has(rc, "bios_thunks")) gc.bios_thunks = host_resolve(project_root, fs::path(get_string(rc, "bios_thunks")));
    if (has(rc, "bios_config")) gc.bios_config = host_resolve(project_root, fs::path(get_string(rc, "bios_config")));
    // The fallback name "generated" goes through host_resolve like a name from the file, so both
    // are handled relative to the same root argument.
    gc.out_dir = host_resolve(project_root, fs::path(has(rc, "out_dir") ? get_string(rc, "out_dir") : "generated"));

    if (has(rc, "strict")) gc.strict = get_bool(rc, "strict");
    if (has(rc, "discovery")) gc.discovery = get_string(rc, "discovery");
    // Tested outside the has() branch, so the record's initial value must be one of the two words
    // as well. The match is case-sensitive, with no lower-casing as in [netplay].
    if (gc.discovery != "whole-image" && gc.discovery != "reachable") {
        fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", where));
    }

    if (has(rc, "out_stem")) {
        gc.out_stem = get_string(rc, "out_stem");
    } else {
        // Only the last path component counts: "disc/game.bin" hands "game.bin" to
        // derive_out_stem.
        gc.out_stem = derive_out_stem(fs::path(image_as_written).filename().string());
    }

    read_patches(rc, where, gc);

    // Taken from the document root, not from [recompiler]; the other keys of [video] are not
    // touched here.
    if (has(root, "video")) {
        const toml::value &video = toml::find(root, "video");
        if (has(video, "offer_vulkan")) gc.offer_vulkan = get_bool(video, "offer_vulkan");
    }
    if (has(root, "data_shards")) {
        read_hex_list(toml::find(root, "data_shards"), "funcs", "data_shards.funcs", gc.data_shards_funcs);
    }

    read_hex_list(rc, "mod_instruction_sites", "recompiler.mod_instruction_sites", gc.mod_instruction_sites);
    // The mask covers bits 23 to 28 and the two lowest: 0x80012344 passes, 0x80012346 is
    // misaligned and 0x80800000 lies past the window. The upper bound is needed besides, since
    // 0xC0000000 has none of those bits set.
    for (u32 v : gc.mod_instruction_sites) {
        // KUSEG, KSEG0 or KSEG1; a whole word below physical 8 MiB.
        if (v > 0xBFFFFFFFu || (v & 0x1F800003u) != 0) fail("mod instruction site must be aligned main RAM");
    }
    read_hex_list(rc, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs", gc.mod_function_entry_funcs);
    read_hex_list(rc, "hot_funcs", "recompiler.hot_funcs", gc.hot_funcs);
    if (has(rc, "load_charge_batch")) gc.load_charge_batch = get_bool(rc, "load_charge_batch");
    read_hex_list(rc, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", gc.load_charge_batch_funcs);
    // Must follow the reading of both lists. An explicit list wins; with batching on and no list,
    // the hot functions stand in, and if those are empty too the list stays empty. With batching
    // off nothing is filled in.
    if (gc.load_charge_batch && gc.load_charge_batch_funcs.empty()) gc.load_charge_batch_funcs = gc.hot_funcs;

    read_vsync_query(root, where, gc);
}

}  // namespace QuillmereV4::sections
