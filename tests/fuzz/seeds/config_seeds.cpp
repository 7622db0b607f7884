// Seeds of the configuration targets: the TOML files (the build's game.toml, settings.toml as
// the settings writer writes it, BIOS profiles, game options, the committed mod manifests),
// the port ini, keybinds.ini as the bindings writer writes it and input.ini's template. The
// TOML dictionaries add the quoted words of each reader's sources, which hold its section
// and key names.
#include <regex>
#include <set>

#include "config/user_settings.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "seed_common.h"
#include "support.h"

namespace fs = std::filesystem;

namespace qmseed {

namespace {

// Quoted words of the given sources ("name", "video.renderer"): the keys and values a reader
// looks for.
std::vector<std::string> quoted_words(const Context &c, const std::vector<std::string> &sources) {
    // Group 1 is the word without its quotes, 2 to 41 characters long and starting with a letter
    // or underscore. So "name" and "video.renderer" match, while "a" and "4:3" do not.
    static const std::regex word("\"([A-Za-z_][A-Za-z0-9_.\\-]{1,40})\"");
    // A set, so a key quoted in several sources is listed once and the words come out sorted.
    std::set<std::string> found;
    for (const std::string &rel : sources) {
        const std::string text = read_text(c.source / rel);
        // The match iterators point into text, so it has to be a named variable that outlives the
        // loop.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
            found.insert((*it)[1].str());
    }
    return {found.begin(), found.end()};
}

// Returns paths relative to c.source, such as "src/config/game_options.cpp", which is the form
// quoted_words joins to the source folder again. A missing folder throws from directory_iterator.
std::vector<std::string> sources_in(const Context &c, const std::string &folder, const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(c.source / folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".cpp") out.push_back(folder + "/" + name);
    }
    // directory_iterator gives no fixed order; sorting makes the list the same on every machine.
    std::sort(out.begin(), out.end());
    return out;
}

// Ends with a newline and leaves [game] open, so whatever is appended has to start with a table
// header of its own or its keys would fall into [game].
const char kGameHead[] = "[game]\nname = 'n'\nexe = 'a.exe'\nload_address = '80010000'\nentry_pc = '80010010'\n"
                         "text_size = '1000'\nstack_base = '801FFF00'\n";

void toml_seeds(const Context &c, const std::string &settings) {
    const std::string game = read_text(c.build / "game.toml");
    const std::string manifest = read_text(c.source / "tests/mods/data/kitchen_sink/features/manifest.toml");
    Corpus text(c, "toml_text");
    // Three real documents and one written to pack in syntax they may lack: a multi-line string,
    // nested arrays, an inline table, a date-time, inf and nan, hex, digit separators and an array
    // of tables.
    for (const std::string &doc :
         {game, settings, manifest,
          std::string("a = 1\nb = 'x'\nc = \"\"\"multi\nline\"\"\"\nd = [1, [2, 3], {e = 4}]\n[t.u]\nv = 1979-05-27T07:32:00Z\n"
                      "w = inf\nx = nan\ny = 0x1F\nz = 1_000.5e-3\n[[arr]]\nk = true\n")})
        text.add(doc);
    write_dict(c, "toml_text");

    Corpus games(c, "game_toml");
    games.add(game);
    const std::string head = kGameHead;
    for (const std::string &tail :
         {std::string("[recompiler]\nseeds = 'seeds.txt'\n"),
          std::string("[runtime]\nmemcard_dir = 'cards'\nlanguage = 'en'\n[video]\nrenderer = 'software'\nfov_scale = 1.5\n"
                      "[audio]\nbuffer_ms = 60\n[controller]\nanalog = false\n"),
          std::string("[netplay]\nrequire_full_cue = true\n[widescreen]\nmode = 'projection'\n"),
          std::string("[recompiler]\nseeds = 's.txt'\nstrict = false\n[[recompiler.bios_vectors]]\nram_addr = 'A0'\n"
                      "index_reg = 9\ntable_rom_addr = 'BFC10000'\ntable_count = 94\n")})
        games.add(head + tail);
    // The game_ prefix picks up the section readers by name; the two files added below do not
    // carry it and have to be listed by hand.
    std::vector<std::string> game_sources = sources_in(c, "src/config", "game_");
    game_sources.push_back("src/config/runtime_block.cpp");
    game_sources.push_back("src/config/value_readers.cpp");
    write_dict(c, "game_toml", quoted_words(c, game_sources));

    Corpus user(c, "settings_toml");
    user.add(settings);
    user.add(std::string("[video]\nrenderer = 'opengl'\nvsync = 'adaptive'\n[audio]\nvolume = 80\n[controller]\n"
                         "[[controller.players]]\nkind = 'keyboard'\n"));
    // The writer's source is scanned along with the reader's, so words quoted in only one of them
    // still reach the dictionary.
    write_dict(c, "settings_toml", quoted_words(c, {"src/config/user_settings.cpp", "src/config/settings_writer.cpp"}));

    Corpus bios(c, "bios_toml");
    bios.add(std::string("[program]\nname = 'OpenBIOS'\nrom = 'bios/SCPH1001.BIN'\nload_address = 'BFC00000'\n"
                         "text_size = '80000'\n[recompiler]\nseeds = 'seeds/bios.txt'\n"));
    // A fuller profile than the one above, which mixes number spellings on purpose: a load address
    // with the 0x prefix, an entry in lower case without it. It also gives an absolute seeds path
    // and both a rom and an exe.
    bios.add(std::string(
        "[program]\nname = 'P'\nid = 'pid'\nrom = 'bios/vendor-scph7502.bin'\nexe = 'other.exe'\n"
        "load_address = '0xBFC00000'\nentry_pc = 'bfc00180'\ntext_size = '0x80000'\n"
        "[program.image]\nsha256 = 'abc'\nredistributable = true\n"
        "[recompiler]\nseeds = '/abs/seeds.txt'\nout_dir = 'out'\nstrict = false\nout_stem = 'stem'\n"
        "[[recompiler.bios_vectors]]\nram_addr = 'A0'\nindex_reg = 9\ntable_rom_addr = 'BFC10000'\ntable_count = 94\n"
        "[[recompiler.bios_aliases]]\nram_addr = '80001000'\ntarget_key = 'BFC02000'\n"
        "[recompiler.address_model]\nnormalize_mask = '1fffffff'\n"
        "[[recompiler.address_model.copy]]\nname = 'kernel'\nrom_lo = 'BFC10000'\nrom_hi = 'BFC18000'\nram_lo = '500'\n"
        "[[recompiler.install_slots]]\nram_addr = 'A0'\nlen = '20'\nresume = 'fallthrough'\n"
        "[recompiler.runtime_exports]\nshell_entry_phys = '30000'\ndeliver_event_ret = '80001234'\n"));
    write_dict(c, "bios_toml", quoted_words(c, {"src/config/bios_config.cpp", "src/config/game_sections_recompiler.cpp"}));

    Corpus options(c, "game_options");
    // The two options differ in shape: volume is one byte with a range of 0 to 10, while mode is
    // two bytes with an init_store_pc and no range.
    const std::string option_toml = "[[option]]\nname = 'volume'\naddr = '80012340'\nsize = 1\nmin = 0\nmax = 10\n"
                                    "[[option]]\nname = 'mode'\naddr = '80012344'\nsize = 2\ninit_store_pc = '80010020'\n";
    // The parts follow the order in which the game_options target consumes them: first the
    // random-length string that becomes game_options.toml, then the remaining bytes as the values
    // file. Swapping them would put each text in the wrong file. The value 300 for mode does not
    // fit one byte, so it exercises the two-byte size.
    options.add(ProviderInput().string(option_toml).text("format_version=1\nvolume=7\nmode=300\n").finish());
    // Same options with another format_version, so the corpus holds both numbers for the values
    // file.
    options.add(ProviderInput().string(option_toml).text("format_version=2\nvolume=7\n").finish());
    write_dict(c, "game_options", quoted_words(c, {"src/config/game_options.cpp"}));
}

void ini_seeds(const Context &c) {
    Corpus port(c, "port_ini");
    // The guid of player1 is also the name of a map entry, so the seed links a player to a
    // controller map; the "abc" map belongs to no player here. The cross line gives two inputs for
    // one button.
    port.add(std::string("resolution=1280x960\nwidth=1280\nheight=960\naspect=4:3\nfullscreen=0\nrefresh=60\n"
                         "player0.kind=1\nplayer0.deadzone=4000\nplayer0.mode=2\nplayer1.kind=2\n"
                         "player1.guid=030000005e0400008e02000014010000\n"
                         "map.030000005e0400008e02000014010000.cross=a,b\nmap.abc.start=start\n"));
    write_dict(c, "port_ini");

    // keybinds.ini as the bindings writer writes it for the default bindings.
    qmtest::TempDir dir;
    // The trailing slash marks the path as a folder, in the same form the keybinds_ini target
    // passes.
    const std::string hint = dir.path().string() + "/";
    // This call has to come before the read below: the folder starts empty, and initialising the
    // bindings is what puts keybinds.ini there.
    psx_keybinds_init(hint.c_str());
    Corpus keys(c, "keybinds_ini");
    keys.add(read_bytes(dir.path() / "keybinds.ini"));
    // player1 and player5 are the two ends of the player range that the keybinds_ini target
    // queries.
    keys.add(std::string("[player1]\ncross = Z, Mouse1\ncircle = X\nup = Up\n[player5]\nstart = Return\n"));
    write_dict(c, "keybinds_ini");

    Corpus input(c, "input_ini");
    input.add(std::string(k_input_ini_template));
    // The mapping goes after the whole template, so the template's own sections stay unchanged.
    input.add(std::string(k_input_ini_template) +
              "[mapping.030000005e0400008e02000014010000]\ncross = b\nl2 = lefttrigger+\n");
    write_dict(c, "input_ini");
}

}  // namespace

// The default settings are written and read back first because two corpora, toml_text and
// settings_toml, use that text. A failed write throws rather than leaving them without a usable
// seed.
void config_seeds(const Context &c) {
    qmtest::TempDir dir;
    const QuillmereV4::UserSettings defaults;
    const fs::path settings_path = dir.path() / "settings.toml";
    if (!QuillmereV4::save_user_settings(settings_path, defaults)) throw std::runtime_error("settings writer failed");
    toml_seeds(c, read_text(settings_path));
    ini_seeds(c);
}

}  // namespace qmseed
