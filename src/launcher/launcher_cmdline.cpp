/*
 * Turns the argument list into a LaunchArgs and carries out the requests that print something and
 * exit. parse_command_line walks the words once from left to right, writes values into args and
 * sets the headless and hidden-window globals directly. The first word it cannot use leaves its
 * message in args.refusal, which ends the walk. It has no branch for --help, the info options or
 * the plugin audit and would refuse them as unknown, so a caller has to look for them with
 * has_argument first. Path values live in args.held, which must last as long as the pointers
 * handed out from it.
 */
#include "launcher/launcher_cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>

#include "cdrom/cue_sheet.h"
#include "cdrom/sector_ecc.h"
#include "config/port_ini.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "launcher/launcher.h"
#include "mods/registry/mod_plugin_audit.h"
#include "mods/registry/mod_plugin_registry.h"
#include "platform/env.h"
#include "platform/file_read.h"

#ifndef QM_LAUNCHER_BUILD_ID
// Used only when the build defines no identifier of its own, so that the file still compiles.
#define QM_LAUNCHER_BUILD_ID "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef QM_LAUNCHER_EXECUTION_ID
#define QM_LAUNCHER_EXECUTION_ID "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace QuillmereV4 {

namespace {

// Something the name leads to: a link is followed, so one that names nothing (or a status that
// cannot be had) is no object, and a longer or shorter candidate that exists is taken instead.
bool names_object(const std::string &p) {
    // The error_code form reports a failed lookup instead of throwing, which matters because
    // join_path_value tries strings that may not be valid names at all.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::status(p, ec)) && !ec;
}

// A single dash does not count, so a word such as -x can still become part of a joined path. An
// empty word fails the first test and a[1] is not read.
bool starts_with_dashes(const char *a) { return a[0] == '-' && a[1] == '-'; }

// An address option's value, cut to the 63 characters the configuration holds.
void copy63(char (&field)[64], const char *s) { std::snprintf(field, sizeof field, "%s", s); }

// Options that take the next argument as their value.
bool takes_value(const char *a) {
    // Keep this list in step with the has_value branches of parse_command_line. An option missing
    // here and given as the last word would be reported as unknown rather than as lacking its
    // value.
    static const char *const k_names[] = {"--bios",       "--game",           "--disc",       "--memcard-dir",
                                          "--renderer",   "--window-title",   "--debug-port", "--netplay-query",
                                          "--net-slot",   "--net-input-player", "--net-bind", "--net-peer",
                                          "--net-delay",  "--net-session-id"};
    for (const char *n : k_names)
        if (std::strcmp(a, n) == 0) return true;
    return false;
}

// A bare argument that cannot be a BIOS image because it plainly is a disc image: a disc
// image's extension that BIOS dumps never carry, or a file that opens as raw CD sectors (the
// sync pattern) or as an ISO 9660 image (its volume descriptor at sector 16). A .bin or .img
// of exactly 512 KiB is a BIOS by its size and is never taken for a disc.
bool plainly_disc_image(const char *a) {
    const std::filesystem::path p(a);
    for (const char *ext : {".cue", ".chd", ".iso", ".car"})
        if (path_has_extension_ci(p, ext)) return true;
    // Opened as a file: what is not one (a FIFO, which an ordinary open would wait on) is no disc.
    u64 size = 0;
    // No upper limit on the length, since disc images are large. The size measured at the open
    // decides the 512 KiB case below.
    std::FILE *f = platform_fopen_regular(p, ~u64{0}, nullptr, "rb", &size);
    if (!f) return false;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(f, std::fclose);
    // Comes after the extension test and before the content tests: a 524288-byte .iso is still a
    // disc image, while a .bin of that size is a BIOS whatever its first bytes are.
    if (size == 512u * 1024u) return false;
    char head[12] = {};
    if (std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, PS1::kCdSyncPattern, sizeof head) == 0)
        return true;
    char pvd[6] = {};
    // Sector 16 of 2048 bytes starts at byte 32768. In a shorter file the seek may succeed, but
    // the read then comes up short and the answer is false. The literal is in two pieces because
    // C, D and the digits would otherwise be read as part of the \x escape.
    return std::fseek(f, 16 * 2048, SEEK_SET) == 0 && std::fread(pvd, 1, sizeof pvd, f) == sizeof pvd &&
           std::memcmp(pvd, "\x01" "CD001", sizeof pvd) == 0;
}

}  // namespace

const char *launcher_build_id() { return QM_LAUNCHER_BUILD_ID; }
const char *launcher_execution_id() { return QM_LAUNCHER_EXECUTION_ID; }

// Compares whole words from index 1 on, including words that are the value of another option.
bool has_argument(int argc, char **argv, const char *name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

// Puts together a path that the shell split at its spaces. With --disc My Game.cue --headless it
// tries "My", then "My Game.cue", and leaves *i on the last word used. The caller must make sure a
// word follows *i. The result points into held, so held must not reallocate while it is in use: a
// short string's characters move with the vector's storage.
const char *join_path_value(int argc, char **argv, int *i, std::vector<std::string> &held) {
    const int first = *i + 1;
    std::string candidate = argv[first];
    std::string chosen;
    bool found = names_object(candidate);
    if (found) chosen = candidate;
    int last = first;
    for (int j = first + 1; j < argc; ++j) {
        // Only later words are tested; the first one after the option is its value even when it
        // starts with dashes.
        if (starts_with_dashes(argv[j])) break;
        if (!candidate.empty()) candidate += ' ';
        candidate += argv[j];
        // The search goes on after a match, so the longest existing name wins over a shorter one,
        // such as a folder named by the first words. Words after the last match are left for the
        // caller.
        if (names_object(candidate)) {
            chosen = candidate;
            last = j;
            found = true;
        }
    }
    // Nothing exists under any joined name: only the first word is taken, and the words after it
    // are parsed as arguments of their own.
    if (!found) chosen = argv[first];
    held.push_back(chosen);
    *i = last;
    return held.back().c_str();
}

void parse_command_line(int argc, char **argv, LaunchArgs &args) {
    // Each path option uses at least two words and adds one string, so with held empty at the
    // start this room is enough and earlier pointers into it stay valid.
    args.held.reserve(static_cast<size_t>(argc));
    args.refusal.clear();
    bool positional_used = false;
    // Does not leave the loop itself; the loop condition sees the text, which is never empty
    // because of its prefix.
    const auto refuse = [&](const std::string &line) { args.refusal = "quillmere: " + line; };
    // A number option's value as atoi reads it (strtoul for the unsigned session id): blanks
    // passed over, a decimal number from the front, 0 when there is none. A number its field
    // cannot hold is refused, never cut to its low bits (--net-slot 4294967297 is not slot 1).
    const auto number = [&](const char *option, const char *text, auto *field) {
        using T = std::remove_pointer_t<decltype(field)>;
        NumRule rule = kNumCDec;
        // Follows the field's type, so one lambda serves both the signed options and the unsigned
        // session id.
        rule.wrap_negative = std::is_unsigned_v<T>;
        const NumRead<T> r = num_read<T>(text, rule);
        // An out-of-range number leaves the field as it was.
        if (r.out_of_range())
            refuse(std::string(option) + " " + echo_value(text).str() + ": not a number from " +
                   std::to_string(std::numeric_limits<T>::min()) + " to " +
                   std::to_string(std::numeric_limits<T>::max()));
        else
            *field = r.value;
    };
    for (int i = 1; i < argc && args.refusal.empty(); ++i) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        // Has to come before the chain below, where an option without its value matches no branch
        // and would end up as unknown.
        if (!has_value && takes_value(a)) {
            refuse(echo_value(a).str() + " needs a value (quillmere --help lists the options)");
            break;
        }
        auto is = [&](const char *name) { return std::strcmp(a, name) == 0; };
        if (is("--bios") && has_value) {
            args.bios = join_path_value(argc, argv, &i, args.held);
            args.bios_given = true;
            // --bios also uses up the bare argument's place, so a later bare word is ignored with
            // a note instead of replacing this image.
            positional_used = true;
        } else if (is("--game") && has_value) {
            args.game = join_path_value(argc, argv, &i, args.held);
        } else if (is("--disc") && has_value) {
            args.disc = join_path_value(argc, argv, &i, args.held);
        } else if (is("--memcard-dir") && has_value) {
            args.memcard_dir = join_path_value(argc, argv, &i, args.held);
        } else if (is("--renderer") && has_value) {
            const char *v = argv[++i];
            if (std::strcmp(v, "software") == 0) args.renderer = 0;
            else if (std::strcmp(v, "opengl") == 0) args.renderer = 1;
            else if (std::strcmp(v, "vulkan") == 0) args.renderer = 2;
            else
                refuse("--renderer " + echo_value(v).str() + ": not a renderer (software, opengl or vulkan)");
        } else if (is("--window-title") && has_value) {
            args.window_title = argv[++i];
        } else if ((is("--debug-port") || is("--netplay-query")) && has_value) {
            // The value is skipped along with its option; otherwise the number after --debug-port
            // would be taken for the BIOS.
            ++i;
        } else if (is("--launcher") || is("--no-launcher")) {
        } else if (is("--headless-opengl")) {
            g_headless = 1;
            g_headless_opengl = 1;
        } else if (is("--headless")) {
            g_headless = 1;
        } else if (is("--hidden-window")) {
            g_hidden_window = 1;
        } else if (is("--netplay")) {
            args.netplay.enabled = 1;
        } else if (is("--net-slot") && has_value) {
            // Each --net- option switches netplay on by itself, with or without --netplay.
            args.netplay.enabled = 1;
            // a was fetched before i moves, so a refusal still names the option and not its value.
            number(a, argv[++i], &args.netplay.slot);
        } else if (is("--net-input-player") && has_value) {
            args.netplay.enabled = 1;
            number(a, argv[++i], &args.netplay.input_player);
        } else if (is("--net-bind") && has_value) {
            args.netplay.enabled = 1;
            copy63(args.netplay.bind, argv[++i]);
        } else if (is("--net-peer") && has_value) {
            args.netplay.enabled = 1;
            copy63(args.netplay.peer, argv[++i]);
        } else if (is("--net-delay") && has_value) {
            args.netplay.enabled = 1;
            number(a, argv[++i], &args.netplay.input_delay);
        } else if (is("--net-session-id") && has_value) {
            args.netplay.enabled = 1;
            number(a, argv[++i], &args.netplay.session_id);
        } else if (a[0] == '-') {
            // Single-dash words end here too, so a BIOS file whose name starts with a dash has to
            // be given with --bios.
            refuse("unknown option " + echo_value(a).str() + " (quillmere --help lists the options)");
        } else if (!positional_used && plainly_disc_image(a)) {
            // The first bare argument is the BIOS: a disc image there would be refused later
            // as a wrong BIOS, or passed over for the bundled one, and the game never found.
            refuse(echo_path(a).str() +
                   " is a disc image, but the first bare argument is the BIOS image; give the disc "
                   "with --disc " +
                   echo_path(a).str());
        } else if (!positional_used) {
            // Taken as one word, without the joining that --bios does: a path with spaces needs
            // quotes here.
            args.bios = a;
            args.bios_given = true;
            positional_used = true;
        } else {
            std::fprintf(stderr, "quillmere: ignoring unexpected positional argument after BIOS selection: %s\n",
                         echo_path(a).c_str());
        }
    }
    // Can only switch headless on, never off. Just the first character counts: unset, empty or
    // starting with 0 changes nothing, and other text, even "false", turns it on.
    const char *h = platform_env_get("PSX_HEADLESS");
    if (h && *h && *h != '0') g_headless = 1;
}

// The text is written by hand, so an option added to parse_command_line needs its line here as
// well.
int print_help() {
    std::fputs(
        "usage: quillmere [BIOS] [options]\n"
        "Plays the game of this build from its disc image. The first bare argument, when given, is the BIOS\n"
        "image; the disc comes from --disc, settings.toml, game.toml or the last disc chosen.\n"
        "\n"
        "  --disc PATH              the disc image (.cue, .bin, .img, .iso or .chd)\n"
        "  --bios PATH              the BIOS image (512 KiB)\n"
        "  --game PATH              the game.toml to use (default: the one beside the program)\n"
        "  --memcard-dir PATH       the folder of memory cards, save states and game option values\n"
        "  --renderer NAME          software, opengl or vulkan (vulkan runs as opengl)\n"
        "  --window-title TEXT      the window's title\n"
        "  --headless               no window and no sound\n"
        "  --headless-opengl        headless, drawing with OpenGL on a hidden context\n"
        "  --hidden-window          a window that is never shown\n"
        "  --launcher, --no-launcher, --debug-port N, --netplay-query TEXT\n"
        "                           taken for outside launchers; no effect\n"
        "  --netplay, --net-slot N, --net-input-player N, --net-bind ADDRESS, --net-peer ADDRESS,\n"
        "  --net-delay N, --net-session-id N\n"
        "                           netplay (not part of this build: such a run ends with status 1)\n"
        "\n"
        "Print and exit:\n"
        "  --help                   this text\n"
        "  --kestrix-runtime-info   the build line for an outside launcher\n"
        "  --kestrix-settings-info  the values of kestrix-port.ini\n"
        "  --audit-mod-plugins [FOLDER...]\n"
        "                           checks the mod manifests below the folders against the built-in plugins\n"
        "\n"
        "A path with spaces may be given unquoted: the words that follow a path option are joined while\n"
        "they name an existing file. Exit status: 0 when the run ends normally, 1 when it cannot start or\n"
        "fails, 2 for a command line it cannot use.\n",
        stdout);
    std::fflush(stdout);
    return 0;
}

void print_build_line() {
    std::printf("PS1_KESTRIX_BUILD:%s\n", launcher_build_id());
    // Output to a pipe is normally buffered; the flush hands the line to the reading program at
    // once.
    std::fflush(stdout);
}

int print_settings_info() {
    // A value may be a path: the longer limit.
    for (const auto &[key, value] : kestrix_port.values)
        std::printf("%s=%s\n", echo_value(key).c_str(), echo_path(value).c_str());
    // Read from the environment at this moment and not from the stored values, hence a line of its
    // own after them.
    const char *fill = platform_env_get("PS1_KESTRIX_FILL_SCREEN");
    std::printf("effective_fill=%s\n", echo_value(fill).c_str());
    std::fflush(stdout);
    return 0;
}

int run_mod_plugin_audit(int argc, char **argv) {
    std::vector<std::filesystem::path> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
        // Folders run up to the next word with two dashes, and only the first --audit-mod-plugins
        // is looked at.
        for (int j = i + 1; j < argc && !starts_with_dashes(argv[j]); ++j) folders.emplace_back(argv[j]);
        break;
    }
    const ModPluginAudit audit = mod_audit_registered_plugins(folders);
    const std::vector<std::string> registered = mod_registered_plugin_ids();
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", audit.manifests,
                audit.declared.size(), registered.size());
    for (const std::string &e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string &id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    // Without a folder the audit fails, since no manifest was named to check against. The three
    // counts printed above do not affect the verdict.
    const bool pass = !folders.empty() && audit.errors.empty() && audit.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

}  // namespace QuillmereV4
