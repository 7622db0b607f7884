#include "config/game_config.h"

#include <cctype>
#include <optional>
#include <stdexcept>

#include <fmt/core.h>

#include "config/game_sections.h"
#include "config/toml_helpers.h"
#include "config/toml_input.h"
#include "config/value_readers.h"
#include "core/bios/psx_exe.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

using namespace cfg;

namespace {

[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

constexpr u32 k_default_stack_base = 0x801FFFF0u;

// The header words game.toml may leave out.
struct ExeHeaderValues {
    u32 initial_pc;
    u32 load_address;
    u32 code_size;
    u32 stack_word;
};

// The header of the image, or nothing when it cannot be read (missing file, not a PS-X EXE).
std::optional<ExeHeaderValues> read_exe_header(const fs::path &image) {
    std::string ignored;
    const auto exe = Quillmere::PS1ExeParser::parse_file(image, ignored);
    if (!exe) return std::nullopt;
    const auto &h = exe->header;
    // The stack value is the word at 0x38 of the header, not the stack-base field at 0x30.
    return ExeHeaderValues{h.word_at(0x10), h.word_at(0x18), h.word_at(0x1C), h.word_at(0x38)};
}

// Reads [game] (or [program]) into gc and returns the image name as written.
std::string read_game_section(const toml::value &root, const fs::path &project_root, const std::string &where,
                       GameConfig &gc) {
    const toml::value *section = nullptr;
    if (has(root, "game")) {
        section = &toml::find(root, "game");
    } else if (has(root, "program")) {
        section = &toml::find(root, "program");
    } else {
        fail(fmt::format("{}: missing [game] (or [program]) block", where));
    }
    const toml::value &g = *section;

    gc.name = get_string(g, "name");
    if (has(g, "id")) gc.id = get_string(g, "id");
    if (has(g, "region")) gc.region = get_string(g, "region");
    if (has(g, "players")) gc.players = static_cast<s32>(get_int(g, "players"));

    std::string image;
    if (has(g, "exe")) {
        image = get_string(g, "exe");
    } else if (has(g, "rom")) {
        image = get_string(g, "rom");
    } else {
        fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", where));
    }
    gc.image_path = host_resolve(project_root, fs::path(image));

    const bool all_given =
        has(g, "load_address") && has(g, "entry_pc") && has(g, "text_size") && has(g, "stack_base");
    std::optional<ExeHeaderValues> header;
    if (!all_given) header = read_exe_header(gc.image_path);

    if (has(g, "load_address")) {
        gc.load_address = parse_hex(get_string(g, "load_address"), "game.load_address");
    } else if (header) {
        gc.load_address = header->load_address;
    } else {
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    }
    if (has(g, "entry_pc")) {
        gc.entry_pc = parse_hex(get_string(g, "entry_pc"), "game.entry_pc");
    } else {
        gc.entry_pc = header ? header->initial_pc : gc.load_address;
    }
    if (has(g, "text_size")) {
        gc.text_size = parse_hex(get_string(g, "text_size"), "game.text_size");
    } else if (header) {
        gc.text_size = (header->code_size + 0xFFFu) & ~0xFFFu;
    } else {
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    }
    if (has(g, "stack_base")) {
        gc.stack_base = parse_hex(get_string(g, "stack_base"), "game.stack_base");
    } else {
        gc.stack_base = header && header->stack_word != 0 ? header->stack_word : k_default_stack_base;
    }

    if (has(g, "discs")) {
        for (const toml::value &d : toml::find(g, "discs").as_array()) {
            gc.discs.push_back(host_resolve(project_root, fs::path(d.as_string().str)));
        }
    } else if (has(g, "disc")) {
        gc.discs.push_back(host_resolve(project_root, fs::path(get_string(g, "disc"))));
    }
    if (has(g, "disc_serials")) {
        for (const toml::value &s : toml::find(g, "disc_serials").as_array()) {
            gc.disc_serials.push_back(s.as_string().str);
        }
    }
    if (has(g, "disc_crc")) {
        gc.disc_crc = parse_hex(get_string(g, "disc_crc"), "game.disc_crc");
        gc.has_disc_crc = true;
    }
    if (has(g, "disc_sha1")) {
        gc.disc_sha1 = get_string(g, "disc_sha1");
        for (char &c : gc.disc_sha1) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return image;
}

}  // namespace

GameConfig load_game_config(const fs::path &path) {
    GameConfig gc;
    gc.config_path = host_path_is_absolute(path) ? path : fs::absolute(path);
    const std::string where = gc.config_path.string();

    // Only absence is "not found": a folder or a device at the path exists, and the reading
    // step says what it is ("not a regular file") instead of calling it missing.
    const fs::file_status st = fs::status(gc.config_path);
    if (!fs::exists(st)) fail(fmt::format("game config not found: {}", where));

    gc.project_root = find_project_root(gc.config_path);

    const toml::value document = parse_toml_config_file(gc.config_path);

    // The image name as written is what the default output stem is derived from.
    const std::string image_as_written = read_game_section(document, gc.project_root, where, gc);
    sections::read_netplay(document, gc);
    sections::read_recompiler(document, gc.project_root, where, image_as_written, gc);
    sections::read_widescreen_switches(document, where, gc);
    sections::read_widescreen_cull(document, where, gc);
    sections::read_widescreen_bg2d(document, gc);

    gc.runtime = parse_runtime_block(document, gc.project_root);
    // Read last: a bad clamp site discards everything read before it.
    gc.draw_distance_clamps = sections::read_draw_distance(document, where);
    return gc;
}

}  // namespace QuillmereV4
