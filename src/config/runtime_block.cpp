/*
 * Turns a parsed game.toml into a RuntimeConfig. parse_runtime_block starts from the struct's
 * defaults and hands each table that is present to its own reader, which overwrites only the
 * fields whose keys are written. Where a has_ flag exists, it lets later code tell a written value
 * from a default. Numbers are fetched as 64-bit integers and range-checked before they are
 * narrowed, and a bad one leaves by exception through fail. The order of the readers counts where
 * two tables or keys set the same field, because the later one wins.
 */
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <fmt/core.h>

#include "config/runtime_config.h"
#include "config/toml_helpers.h"
#include "config/value_readers.h"

namespace QuillmereV4 {

using namespace cfg;

namespace {

// Never returns, so the code after a failed check may rely on the value being in range; the
// narrowing casts below depend on that.
[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

void lower_in_place(std::string &s) {
    // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F
    // may be negative, hence the detour through unsigned char.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void read_localization(const toml::value &t, RuntimeConfig &rc) {
    if (has(t, "language")) rc.language = get_string(t, "language");
    // Read second, so "default" wins over "language" when the table has both.
    if (has(t, "default")) rc.language = get_string(t, "default");
    if (!has(t, "languages")) return;
    const toml::value &list = toml::find(t, "languages");
    // A "languages" that is no array is passed over quietly, while an array element that is no
    // table is an error.
    if (!list.is_array()) return;
    for (const toml::value &entry : list.as_array()) {
        entry.as_table();  // anything else is the library's type error
        if (!has(entry, "code")) continue;
        std::string code = get_string(entry, "code");
        std::string label = has(entry, "label") ? get_string(entry, "label") : code;
        if (code.empty()) continue;
        // Entries keep the file's order and repeated codes are not merged. An entry without a
        // label shows its code, and one with an empty code was dropped above.
        rc.languages.push_back({std::move(code), std::move(label)});
    }
}

// Serves both spellings of a warm route; `label` only names the place in error messages. The route
// is built in a local and appended once all its checks have passed.
void read_route(const toml::value &route, const std::string &label, RuntimeConfig &rc) {
    if (!has(route, "arm_lba") || !has(route, "lbas")) fail(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute out;
    const s64 arm = get_int(route, "arm_lba");
    // The check is made on the 64-bit value: after the cast, -1 would have become 0xFFFFFFFF and
    // 0x100000000 would have become 0.
    if (!in_range(arm, 0, 0x7FFFFFFF)) fail(fmt::format("{} arm_lba out of range: {}", label, arm));
    out.arm_lba = static_cast<u32>(arm);
    const auto &lbas = toml::find(route, "lbas").as_array();
    // At least one entry is also what lets the duplicate check below call front() on this route
    // and on the earlier ones.
    if (lbas.empty() || lbas.size() > 64) fail(label + " lbas must contain 1..64 entries");
    for (const toml::value &v : lbas) {
        const s64 lba = v.as_integer();
        if (!in_range(lba, 0, 0x7FFFFFFF)) fail(fmt::format("{} LBA out of range: {}", label, lba));
        out.lbas.push_back(static_cast<u32>(lba));
    }
    // Without the key the route keeps the 32 of WarmCdRoute; the [runtime] key of the same name is
    // not consulted here.
    if (has(route, "instant_max_per_frame")) {
        const s64 v = get_int(route, "instant_max_per_frame");
        if (!in_range(v, 1, 4096)) fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, v));
        out.instant_max_per_frame = static_cast<u32>(v);
    }
    // Two routes clash when both the arm sector and the first LBA agree, whatever follows. Arm 100
    // with {200, 201} clashes with arm 100 and {200, 300}, but not with arm 100 and {201, 200}. A
    // route from the deprecated table is already in the list by then, so it counts too.
    for (const auto &earlier : rc.warm_cd_routes) {
        if (earlier.arm_lba == out.arm_lba && earlier.lbas.front() == out.lbas.front()) {
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", label, out.arm_lba, out.lbas.front()));
        }
    }
    rc.warm_cd_routes.push_back(std::move(out));
}

// Judges the text alone, without touching the disk. Both kinds of slash and drive letters are
// recognised on every platform, so a game.toml is accepted or refused alike everywhere. An empty
// string passes.
void check_persist_dir(const std::string &dir) {
    static const char *const k_name = "runtime.overlay_capture_persist_dir";
    // A system call that takes a C string would stop at the NUL and see another path than the one
    // checked here.
    if (dir.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", k_name));
    if (!dir.empty()) {
        const bool rooted = dir[0] == '/' || dir[0] == '\\';
        // Catches "C:\x" and also "C:x", which starts with no slash and yet names a place on
        // another drive.
        const bool drive = dir.size() >= 2 && dir[1] == ':' && std::isalpha(static_cast<unsigned char>(dir[0]));
        if (rooted || drive) fail(fmt::format("{} must be project-relative", k_name));
    }
    size_t start = 0;
    // Walks the components between slashes and refuses one that is exactly "..": "a/../b" fails at
    // its second component, while "a..b" and "..." pass. After a trailing slash start equals
    // dir.size(), a position compare accepts, and the component there is empty.
    while (start <= dir.size()) {
        const size_t end = dir.find_first_of("/\\", start);
        const size_t stop = end == std::string::npos ? dir.size() : end;
        if (dir.compare(start, stop - start, "..") == 0) fail(fmt::format("{} must stay inside the project", k_name));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// Takes the address as a hexadecimal string or as a TOML integer.
u32 read_region_floor(const toml::value &t) {
    static const char *const k_message =
        "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
    const toml::value &v = toml::find(t, "overlay_region_floor");
    u32 value = 0;
    if (v.is_string()) {
        value = parse_hex(v.as_string().str, "runtime.overlay_region_floor");
    } else {
        const s64 i = v.as_integer();
        if (!in_range(i, 0, 0xFFFFFFFFll)) fail(fmt::format("{}{}", k_message, i));
        value = static_cast<u32>(i);
    }
    // Drops the three segment bits and the low 16 bits, so the range is checked in 64 KiB steps on
    // the physical address. 0x80010000 gives 0x10000 and passes, 0x8000F000 gives 0 and fails,
    // 0xA07FFFFF gives 0x7F0000 and passes, 0x80800000 gives 0x800000 and fails.
    const u32 page = value & 0x1FFF0000u;
    if (page < 0x10000u || page > 0x7F0000u) fail(fmt::format("{}0x{:08X}", k_message, value));
    // The value as written, not the masked page: whoever compares it with physical addresses must
    // strip the prefix first.
    return value;
}

void read_runtime(const toml::value &t, const std::filesystem::path &project_root, RuntimeConfig &rc) {
    // [localization] has been read by now, so a language given here replaces the one from there.
    if (has(t, "language")) rc.language = get_string(t, "language");
    if (has(t, "debug_port")) {
        const s64 v = get_int(t, "debug_port");
        if (!in_range(v, 0, 65535)) fail(fmt::format("[runtime] debug_port out of range (0..65535): {}", v));
        rc.debug_port = static_cast<u16>(v);
        // Port 0 is within the range and is also the default, so only this flag tells a written 0
        // from no key.
        rc.has_debug_port = true;
    }
    if (has(t, "window_title")) {
        rc.window_title = get_string(t, "window_title");
        rc.has_window_title = true;
    }
    if (has(t, "controller")) {
        rc.controller = get_string(t, "controller");
        // Lowered before the comparison, so "DualShock" is accepted and stored as "dualshock"; an
        // error message shows the lowered text as well.
        lower_in_place(rc.controller);
        if (rc.controller != "digital" && rc.controller != "dualshock") {
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller));
        }
        rc.has_controller = true;
    }
    if (has(t, "memcard_dir")) {
        rc.memcard_dir = host_resolve(project_root, std::filesystem::path(get_string(t, "memcard_dir")));
        rc.has_memcard_dir = true;
    }
    if (has(t, "disc_speed")) {
        // Stored as written; no spelling is refused here.
        rc.disc_speed = get_string(t, "disc_speed");
        rc.has_disc_speed = true;
    }
    if (has(t, "instant_max_per_frame")) {
        const s64 v = get_int(t, "instant_max_per_frame");
        if (!in_range(v, 1, 4096)) fail(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", v));
        rc.instant_max_per_frame = static_cast<u32>(v);
        rc.has_instant_max_per_frame = true;
    }
    if (has(t, "warm_cd_route")) {
        std::fputs("quillmere: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        // Both spellings may appear in one file. This route goes into the list first, and the
        // limit of 16 below counts the array's entries only.
        read_route(toml::find(t, "warm_cd_route"), "[runtime.warm_cd_route]", rc);
    }
    if (has(t, "warm_cd_routes")) {
        const toml::value &routes = toml::find(t, "warm_cd_routes");
        if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16) {
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        }
        const auto &list = routes.as_array();
        for (size_t i = 0; i < list.size(); ++i) {
            if (!list[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            // The index in the message counts from 0.
            read_route(list[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rc);
        }
    }
    struct BoolKey {
        const char *key;
        bool RuntimeConfig::*member;
    };
    // Switches without a has_ flag: an absent key leaves the struct's default, which is true for
    // openbios, bios_hle and hle_scheduler. A further switch of this kind needs only a row here
    // and its member.
    static const BoolKey k_switches[] = {
        {"fast_boot", &RuntimeConfig::fast_boot},
        {"openbios", &RuntimeConfig::openbios},
        {"bios_hle", &RuntimeConfig::bios_hle},
        {"bios_hle_keep_intro", &RuntimeConfig::bios_hle_keep_intro},
        {"hide_hidden_mod_features", &RuntimeConfig::hide_hidden_mod_features},
        {"hle_scheduler", &RuntimeConfig::hle_scheduler},
        {"overlay_cache", &RuntimeConfig::overlay_cache},
        {"overlay_capture_history", &RuntimeConfig::overlay_capture_history},
    };
    for (const auto &s : k_switches) {
        if (has(t, s.key)) rc.*s.member = get_bool(t, s.key);
    }
    if (has(t, "overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = get_string(t, "overlay_capture_persist_dir");
        check_persist_dir(rc.overlay_capture_persist_dir);
    }
    if (has(t, "turbo_loads")) {
        rc.turbo_loads = get_bool(t, "turbo_loads");
        rc.has_turbo_loads = true;
    }
    if (has(t, "offer_turbo_loads")) {
        rc.offer_turbo_loads = get_bool(t, "offer_turbo_loads");
        rc.has_offer_turbo_loads = true;
    }
    if (has(t, "turbo_audio_sink")) rc.turbo_audio_sink = get_bool(t, "turbo_audio_sink");
    if (has(t, "idle_skip")) rc.idle_skip = get_bool(t, "idle_skip");
    if (has(t, "overlay_autocompile_cmd")) {
        rc.overlay_autocompile_cmd = get_string(t, "overlay_autocompile_cmd");
        // An empty command counts as not given, although the key is there. The same holds for the
        // tcc variant below.
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    }
    if (has(t, "overlay_autocompile_cmd_tcc")) {
        rc.overlay_autocompile_cmd_tcc = get_string(t, "overlay_autocompile_cmd_tcc");
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    }
    if (has(t, "overlay_backend")) rc.overlay_backend = get_string(t, "overlay_backend");
    if (has(t, "overlay_region_floor")) {
        rc.overlay_region_floor = read_region_floor(t);
        rc.has_overlay_region_floor = true;
    }
    if (has(t, "overlay_native_block")) {
        for (const toml::value &v : toml::find(t, "overlay_native_block").as_array()) {
            // Entries must be strings; a bare integer is the library's type error. Addresses are
            // appended in file order.
            rc.overlay_native_block.push_back(parse_hex(v.as_string().str, "runtime.overlay_native_block"));
        }
    }
}

void read_cadenzo(const toml::value &t, RuntimeConfig &rc) {
    // Set by the table's presence alone, so an empty [cadenzo_timing] counts as given, with the
    // "stock" mode and zero extras of the struct.
    rc.has_cadenzo_timing = true;
    if (has(t, "mode")) {
        rc.cadenzo_mode = get_string(t, "mode");
        lower_in_place(rc.cadenzo_mode);
    }
    struct IntKey {
        const char *key;
        s32 RuntimeConfig::*member;
    };
    static const IntKey k_keys[] = {
        {"extra_early", &RuntimeConfig::cadenzo_extra_early},
        {"extra_late", &RuntimeConfig::cadenzo_extra_late},
    };
    for (const auto &k : k_keys) {
        if (!has(t, k.key)) continue;
        const s64 v = get_int(t, k.key);
        if (!in_range(v, 0, 60)) fail(fmt::format("[cadenzo_timing] {} out of range (0..60): {}", k.key, v));
        rc.*k.member = static_cast<s32>(v);
    }
}

RuntimeConfig::GuestCycleScaleGatePred read_gate_pred(const toml::value &p) {
    // Reads one 32-bit word of the predicate. For a required key the fallback is never used.
    // Working in s64 lets masks such as 0xFFFFFFFF pass without turning negative.
    auto word = [&](const char *key, u32 fallback, bool required) {
        if (!required && !has(p, key)) return fallback;
        const s64 v = get_int(p, key);  // a missing required key is the library's error
        if (!in_range(v, 0, 0xFFFFFFFFll)) {
            fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
        }
        return static_cast<u32>(v);
    };
    RuntimeConfig::GuestCycleScaleGatePred out;
    out.addr = word("addr", 0, true);
    out.size = word("size", 4, false);
    out.mask = word("mask", 0xFFFFFFFFu, false);
    out.value = word("value", 0, true);
    const bool size_ok = out.size == 1 || out.size == 2 || out.size == 4;
    // With size 1, 2 or 4, size - 1 is the mask of the address bits that must be zero: 0, 1 or 3.
    // 0x1F800000 adds bits 23 to 28, which limits the address to the first 8 MiB of its segment;
    // the top three bits are free. For size 4, 0x80012344 passes, 0x80012346 fails on alignment
    // and 0x1F800000 fails on the region.
    if (!size_ok || (out.addr & ((out.size - 1) | 0x1F800000u)) != 0) {
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    }
    return out;
}

void read_timing(const toml::value &t, RuntimeConfig &rc) {
    if (has(t, "guest_cycle_scale")) {
        const s64 v = get_int(t, "guest_cycle_scale");
        if (!in_range(v, 1, 64)) fail("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = static_cast<u32>(v);
    }
    if (has(t, "guest_cycle_scale_gated")) rc.guest_cycle_scale_gated = get_bool(t, "guest_cycle_scale_gated");
    if (has(t, "guest_cycle_scale_gate")) {
        const toml::value &gate = toml::find(t, "guest_cycle_scale_gate");
        // The gate may be one table or an array of up to 8 tables; both end in the same vector,
        // and an empty array adds nothing.
        if (gate.is_array()) {
            const auto &list = gate.as_array();
            if (list.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
            for (const toml::value &p : list) {
                // Called for its check only: an element that is no table throws the library's type
                // error before its keys are looked up.
                p.as_table();
                rc.guest_cycle_scale_gate.push_back(read_gate_pred(p));
            }
        } else {
            gate.as_table();
            rc.guest_cycle_scale_gate.push_back(read_gate_pred(gate));
        }
    }
}

void read_audio(const toml::value &t, RuntimeConfig &rc) {
    if (has(t, "buffer_ms")) {
        const s64 v = get_int(t, "buffer_ms");
        if (!in_range(v, 30, 500)) fail(fmt::format("[audio] buffer_ms out of range (30..500): {}", v));
        rc.audio_buffer_ms = static_cast<u32>(v);
    }
    if (has(t, "spu_hq")) rc.spu_hq = get_bool(t, "spu_hq");
}

// The mode keys are read from weakest to strongest, each overwriting the ones before:
// default_analog, p1_analog and p2_analog, default_mode, then p1_mode and p2_mode. So default_mode
// replaces even a p1_analog written for that player alone. Moving one of these blocks changes
// which key wins.
void read_controller(const toml::value &t, RuntimeConfig &rc) {
    auto analog_mode = [](bool analog) { return analog ? k_pad_mode_analog : k_pad_mode_digital; };
    if (has(t, "default_analog")) {
        rc.p1_mode = rc.p2_mode = analog_mode(get_bool(t, "default_analog"));
        // One flag serves both players: a file that sets only p2_mode raises it too, and p1_mode
        // then holds the struct's default, 1.
        rc.pad_modes_set = true;
    }
    if (has(t, "p1_analog")) {
        rc.p1_mode = analog_mode(get_bool(t, "p1_analog"));
        rc.pad_modes_set = true;
    }
    if (has(t, "p2_analog")) {
        rc.p2_mode = analog_mode(get_bool(t, "p2_analog"));
        rc.pad_modes_set = true;
    }
    if (has(t, "default_mode")) {
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(get_string(t, "default_mode"), k_pad_mode_analog);
        rc.pad_modes_set = true;
    }
    if (has(t, "p1_mode")) {
        rc.p1_mode = pad_mode_from_string(get_string(t, "p1_mode"), k_pad_mode_analog);
        rc.pad_modes_set = true;
    }
    if (has(t, "p2_mode")) {
        rc.p2_mode = pad_mode_from_string(get_string(t, "p2_mode"), k_pad_mode_analog);
        rc.pad_modes_set = true;
    }
    if (has(t, "p1_device")) {
        rc.p1_device = get_string(t, "p1_device");
        // An empty device name counts as not given, as with the overlay commands.
        rc.has_p1_device = !rc.p1_device.empty();
    }
    if (has(t, "p2_device")) {
        rc.p2_device = get_string(t, "p2_device");
        rc.has_p2_device = !rc.p2_device.empty();
    }
    if (has(t, "lock_mode")) rc.lock_mode = get_bool(t, "lock_mode");
    if (has(t, "lock_device")) rc.lock_device = get_bool(t, "lock_device");
    if (has(t, "deadzone")) {
        const s64 v = get_int(t, "deadzone");
        if (!in_range(v, 0, 32767)) fail(fmt::format("[controller] deadzone out of range (0..32767): {}", v));
        rc.deadzone = static_cast<u32>(v);
        rc.has_deadzone = true;
    }
    if (has(t, "multitap_port")) {
        const s64 v = get_int(t, "multitap_port");
        if (!in_range(v, 1, 2)) fail(fmt::format("[controller] multitap_port must be 1 or 2, got {}", v));
        rc.multitap_port = static_cast<u32>(v);
        rc.has_multitap_port = true;
    }
    if (has(t, "multitap")) {
        rc.multitap = get_bool(t, "multitap");
        rc.has_multitap = true;
    }
    if (has(t, "multitap_analog")) {
        rc.multitap_analog = get_bool(t, "multitap_analog");
        rc.has_multitap_analog = true;
    }
    if (has(t, "legacy_pad_config")) rc.legacy_pad_config = get_bool(t, "legacy_pad_config");
    if (has(t, "direct_shortcut")) {
        rc.direct_shortcut = get_string(t, "direct_shortcut");
        const std::string &s = rc.direct_shortcut;
        // Compared as written, so case matters here, unlike for the [runtime] controller word.
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle") {
            fail(fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                             "fast_forward_toggle, got '{}'",
                             s));
        }
        // The action needs its button. A button without an action is not even read, and its name
        // is not checked here.
        if (!has(t, "direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut_button = get_string(t, "direct_shortcut_button");
    }
    if (has(t, "anti_deadzone")) {
        const s64 v = get_int(t, "anti_deadzone");
        if (!in_range(v, 0, 32767)) fail(fmt::format("[controller] anti_deadzone out of range (0..32767): {}", v));
        rc.anti_deadzone = static_cast<u32>(v);
        rc.has_anti_deadzone = true;
    }
}

}  // namespace

RuntimeConfig parse_runtime_block(const toml::value &document, const std::filesystem::path &project_root) {
    // A local record: when a reader throws, the caller gets the exception and never a half-filled
    // configuration.
    RuntimeConfig rc;
    // Must come before [runtime], whose own language key is meant to override this one.
    if (has(document, "localization")) read_localization(toml::find(document, "localization"), rc);
    if (has(document, "runtime")) read_runtime(toml::find(document, "runtime"), project_root, rc);
    if (has(document, "cadenzo_timing")) read_cadenzo(toml::find(document, "cadenzo_timing"), rc);
    if (has(document, "timing")) read_timing(toml::find(document, "timing"), rc);
    if (has(document, "video")) read_video_table(toml::find(document, "video"), project_root, rc);
    if (has(document, "audio")) read_audio(toml::find(document, "audio"), rc);
    if (has(document, "controller")) read_controller(toml::find(document, "controller"), rc);
    return rc;
}

}  // namespace QuillmereV4
