/*
 * Turns a TOML profile into one BiosConfig, or throws. load_bios_config first settles the absolute
 * path, which error messages quote, and the project root, from which relative paths are resolved;
 * then it parses the document and hands it to two readers that fill the same record by reference.
 * read_program runs first because it also passes back the image path as written, from which
 * read_recompiler may derive the output stem. Optional keys that are absent keep the record's
 * defaults or get a fallback here, while required ones end the load.
 */
#include "config/bios_config.h"

#include <stdexcept>
#include <system_error>

#include <fmt/core.h>
#include <toml.hpp>

#include "config/toml_helpers.h"
#include "config/toml_input.h"
#include "config/value_readers.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

using namespace cfg;

namespace {

[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

// Addresses are read as strings, so a profile must quote them; a bare TOML integer has the wrong
// type.
u32 get_hex(const toml::value &table, const char *key, const char *label) {
    return parse_hex(get_string(table, key), label);
}

// A TOML integer of which the low 32 bits are kept.
u32 get_u32(const toml::value &table, const char *key) { return static_cast<u32>(get_int(table, key)); }

// The result refers into the parsed document, which must stay alive while the array is walked.
const toml::array &get_array(const toml::value &table, const char *key) {
    return toml::find(table, key).as_array();
}

void read_program(const toml::value &root, const fs::path &project_root, const std::string &where,
                  BiosConfig &bc, std::string &image_as_written) {
    const toml::value *section = nullptr;
    // [program] wins when both blocks are present, and [game] is then not looked at.
    if (has(root, "program")) {
        section = &toml::find(root, "program");
    } else if (has(root, "game")) {
        section = &toml::find(root, "game");
    } else {
        // fail never returns, so section is not null below.
        fail(fmt::format("{}: missing [program] (or [game]) block", where));
    }
    const toml::value &p = *section;

    bc.name = get_string(p, "name");
    if (has(p, "id")) bc.id = get_string(p, "id");

    if (has(p, "rom")) {
        // Kept unresolved: resolve_bios_rom may settle on a differently named file, and the
        // derived output stem should follow the profile's wording, not what happens to lie in the
        // folder.
        image_as_written = get_string(p, "rom");
    } else if (has(p, "exe")) {
        image_as_written = get_string(p, "exe");
    } else {
        fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", where));
    }
    // A missing image is no error here. If "vendor-scph1001.bin" is absent, a "SCPH1001.rom"
    // beside it is taken, since both give the token SCPH1001; with no match the path stays as
    // requested.
    bc.rom = resolve_bios_rom(host_resolve(project_root, fs::path(image_as_written)));

    bc.load_address = get_hex(p, "load_address", "program.load_address");
    // Execution starts at the load address unless the profile says otherwise, so load_address has
    // to be read first.
    bc.entry_pc = has(p, "entry_pc") ? get_hex(p, "entry_pc", "program.entry_pc") : bc.load_address;
    bc.text_size = get_hex(p, "text_size", "program.text_size");

    if (has(p, "image")) {
        const toml::value &image = toml::find(p, "image");
        if (has(image, "sha256")) bc.image_sha256 = get_string(image, "sha256");
        if (has(image, "redistributable")) bc.image_redistributable = get_bool(image, "redistributable");
    }
}

void read_address_model(const toml::value &model, const std::string &where, BiosConfig &bc) {
    // The mask may be stated but not changed, and it is not stored. It clears the top three
    // address bits, so 0xBFC00000 becomes 0x1FC00000.
    if (has(model, "normalize_mask") &&
        get_hex(model, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu) {
        fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", where));
    }
    if (!has(model, "copy")) return;
    for (const toml::value &e : get_array(model, "copy")) {
        BiosAddrCopy c;
        c.name = get_string(e, "name");
        c.rom_lo = get_hex(e, "rom_lo", "address_model.copy.rom_lo");
        c.rom_hi = get_hex(e, "rom_hi", "address_model.copy.rom_hi");
        c.ram_lo = get_hex(e, "ram_lo", "address_model.copy.ram_lo");
        c.runtime_base = get_hex(e, "runtime_base", "address_model.copy.runtime_base");
        // Required, with no default: a missing key throws, and a word other than these two is
        // refused rather than read as false.
        const std::string key = get_string(e, "dispatch_key");
        if (key == "ram") {
            c.dispatch_key = true;
        } else if (key == "rom") {
            c.dispatch_key = false;
        } else {
            fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                             where, c.name, key));
        }
        if (has(e, "kernel_bless")) c.kernel_bless = get_bool(e, "kernel_bless");
        bc.address_copies.push_back(std::move(c));
    }
}

// Must follow read_program, which supplies image_as_written. The tables are optional and stay
// empty when absent, but seeds is required.
void read_recompiler(const toml::value &root, const fs::path &project_root, const std::string &where,
                     const std::string &image_as_written, BiosConfig &bc) {
    if (!has(root, "recompiler")) fail(fmt::format("{}: missing [recompiler] block", where));
    const toml::value &r = toml::find(root, "recompiler");

    if (!has(r, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    bc.seeds = host_resolve(project_root, fs::path(get_string(r, "seeds")));
    // Like seeds, a relative folder is taken from the project root, not from the current directory
    // or the profile's own folder.
    bc.out_dir = host_resolve(project_root, fs::path(has(r, "out_dir") ? get_string(r, "out_dir") : "generated"));
    if (has(r, "strict")) bc.strict = get_bool(r, "strict");
    // Only the file name goes into the derived stem, so moving the image to another folder does
    // not rename the output.
    bc.out_stem = has(r, "out_stem") ? get_string(r, "out_stem")
                                     : derive_out_stem(fs::path(image_as_written).filename().string());

    if (has(r, "bios_vectors")) {
        for (const toml::value &e : get_array(r, "bios_vectors")) {
            BiosVectorTable v;
            v.ram_addr = get_hex(e, "ram_addr", "bios_vectors.ram_addr");
            // Unlike the addresses around it, this and table_count are plain TOML integers, not
            // quoted hex.
            v.index_reg = get_u32(e, "index_reg");
            v.table_rom_addr = get_hex(e, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = get_u32(e, "table_count");
            // When the key is absent the address stays 0.
            if (has(e, "table_ram_addr")) {
                v.table_ram_addr = get_hex(e, "table_ram_addr", "bios_vectors.table_ram_addr");
            }
            bc.bios_vectors.push_back(v);
        }
    }
    if (has(r, "bios_aliases")) {
        for (const toml::value &e : get_array(r, "bios_aliases")) {
            BiosAlias a;
            a.ram_addr = get_hex(e, "ram_addr", "bios_aliases.ram_addr");
            a.target_key = get_hex(e, "target_key", "bios_aliases.target_key");
            bc.bios_aliases.push_back(a);
        }
    }
    if (has(r, "address_model")) read_address_model(toml::find(r, "address_model"), where, bc);
    if (has(r, "install_slots")) {
        for (const toml::value &e : get_array(r, "install_slots")) {
            BiosInstallSlot s;
            s.ram_addr = get_hex(e, "ram_addr", "install_slots.ram_addr");
            // Read as quoted hex like the addresses; without it the slot keeps its default length
            // of 0x10.
            if (has(e, "len")) s.len = get_hex(e, "len", "install_slots.len");
            // An absent resume keeps the jalr default, but an unknown word stops the load, so a
            // misspelling cannot silently pick a way to continue.
            if (has(e, "resume")) {
                const std::string resume = get_string(e, "resume");
                if (resume == "jalr") {
                    s.resume = k_bios_resume_jalr;
                } else if (resume == "fallthrough") {
                    s.resume = k_bios_resume_fallthrough;
                } else if (resume == "none") {
                    s.resume = k_bios_resume_none;
                } else {
                    fail(fmt::format(
                        "{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'",
                        where, s.ram_addr, resume));
                }
            }
            bc.install_slots.push_back(s);
        }
    }
    // Either address left out stays 0, which keeps the feature that depends on it off.
    if (has(r, "runtime_exports")) {
        const toml::value &x = toml::find(r, "runtime_exports");
        if (has(x, "shell_entry_phys")) {
            bc.shell_entry_phys = get_hex(x, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        }
        if (has(x, "deliver_event_ret")) {
            bc.deliver_event_ret = get_hex(x, "deliver_event_ret", "runtime_exports.deliver_event_ret");
        }
    }
}

}  // namespace

BiosConfig load_bios_config(const fs::path &path) {
    BiosConfig bc;
    // Made absolute up front so that messages name the same file whatever the current directory
    // is.
    bc.config_path = host_path_is_absolute(path) ? path : fs::absolute(path);
    const std::string where = bc.config_path.string();

    // Only a regular file (or a link to one) is a profile; anything else is reported as
    // missing, before the reading step would refuse it in its own words.
    std::error_code ec;
    // The error_code form turns a failed look-up, such as an unreadable parent folder, into the
    // message below instead of a filesystem_error. Links are followed.
    const fs::file_status st = fs::status(bc.config_path, ec);
    if (ec || !fs::exists(st) || !fs::is_regular_file(st)) fail(fmt::format("config file not found: {}", where));

    bc.project_root = find_project_root(bc.config_path);

    const toml::value document = parse_toml_config_file(bc.config_path);

    // Refused rather than ignored, and before the readers run, so this explanation comes ahead of
    // any complaint about a missing block. Only a top-level [runtime] counts;
    // [recompiler.runtime_exports] is a different key.
    if (has(document, "runtime")) {
        fail(fmt::format(
            "{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
            "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed "
            "by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables "
            "the kernel-call HLE tier.)",
            where));
    }

    std::string image_as_written;
    read_program(document, bc.project_root, where, bc, image_as_written);
    read_recompiler(document, bc.project_root, where, image_as_written, bc);
    return bc;
}

}  // namespace QuillmereV4
