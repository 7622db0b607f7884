// Start-up: everything between the command line and the first guest instruction, in a fixed
// order of phases. It prints the lines an outside launcher reads, loads the configuration in
// its precedence (port ini exported to the environment, game.toml, settings.toml, the command
// line, then environment switches over all of them), pushes each value once into the
// subsystem that owns it, settles the disc and the BIOS image, initialises the machine (the
// GPU, the picture set-up, then the other devices in the headless machine's order), binds the
// CPU context last, and hands the main thread to the guest scheduler. What happens when the
// scheduler returns is at the end of launcher_main.
//
// The window, sound and renderer come up in the host front end's phase; the overlay cache is
// set up on a launch thread joined at once; a windowed run's end tears the front end down.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_path.h"
#include "cdrom/disc_scope.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/launch_timing.h"
#include "config/port_ini.h"
#include "config/user_settings.h"
#include "config/value_readers.h"
#include "content/text_xlate.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bios/bios_module.h"
#include "core/bios/headless_machine.h"
#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/check/precise_slices.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/scheduler.h"
#include "core/debug_hooks.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/run_end.h"
#include "core/state/netplay_machine.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "core/trace/fatal.h"
#include "util/debug_text.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_shadow.h"
#include "devices/timers/timers.h"
#include "diag/debug_server_start.h"
#include "diag/freeze_watchdog.h"
#include "diag/launch_services.h"
#include "gl/coherence/vram_coherence.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/renderer.h"
#include "host/frontend_interface.h"
#include "host/frontend_mod_settings.h"
#include "host/frontend_picture.h"
#include "host/host_display.h"
#include "host/host_frontend.h"
#include "host/host_osd.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/host_window.h"
#include "host/hotkey_map.h"
#include "host/internal_resolution.h"
#include "host/mod_internal_resolution.h"
#include "host/player_devices.h"
#include "host/text_image_guard.h"
#include "launcher/launcher.h"
#include "launcher/launcher_cmdline.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_push.h"
#include "launcher/launcher_session_reset.h"
#include "launcher/launcher_test_seams.h"
#include "mods/mod_runtime_vblank.h"
#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "overlays/overlay_launch.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/program_files.h"
#include "platform/thread.h"
#include "savestate/launch_services.h"
#include "savestate/netplay/lobby.h"
#include "savestate/netplay/netplay_profile.h"
#include "savestate/netplay/rewind.h"
#include "savestate/netplay/session.h"
#include "widescreen/ws_config.h"

namespace fs = std::filesystem;


namespace QuillmereV4 {

namespace {

void default_exit(int status) { std::exit(status); }
LauncherExitFn s_exit = default_exit;

char s_stdout_buf[512];
char s_stderr_buf[512];
int s_emu_session = 0;
// The game.toml path in force, kept for the run (g_active_config_path points into it).
std::string s_active_config_path;

bool env_switch(const char *name) {
    const char *v = platform_env_get(name);
    return v && *v && *v != '0';
}

// strtoul's reading with the automatic base, into 32 bits: a number past them is 0xFFFFFFFF (as
// strtoul answers a number past its type), never its low bits; "-N" is N negated modulo 2^32.
u32 env_number(const char *name, u32 fallback) {
    const char *v = platform_env_get(name);
    return v && *v ? num_saturate<u32>(v, kNumCUnsigned, 0u) : fallback;
}

// The guest's text goes to stdout with the run's own lines, whole and in order. stdout is the
// program's log ring (main starts it), so the write never waits for whoever reads the output: a
// reader that stops reading loses lines, counted and said, and the game plays on.
void tty_to_stdout(u8 byte) { std::fputc(byte, stdout); }

// A failure that ends the start-up, printed and shown (launcher_refuse).
int refuse(const std::string &line, const std::string &before_text = {}) { return launcher_refuse(line, before_text); }

int refusef(const char *format, ...) __attribute__((format(printf, 1, 2)));
int refusef(const char *format, ...) {
    std::string line;
    va_list ap;
    va_start(ap, format);
    debug_text_vappendf(line, format, ap);
    va_end(ap);
    return refuse(line);
}

// A settings.toml that does not parse: the broken file is moved aside as settings.toml.bad
// (replacing an older one) and the player is told where it went. A link is never moved: the link
// would go, not the file it names, and the player's own arrangement with it; it is left at its
// path and named.
void settings_syntax_error(const fs::path &settings) {
    const fs::path bad = settings.string() + ".bad";
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(settings, ec))) {
        ec = std::make_error_code(std::errc::operation_not_permitted);
    } else {
        fs::remove(bad, ec);
        fs::rename(settings, bad, ec);
    }
    std::string text =
        "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
        "paths, everything).\n\n";
    text += ec ? "The broken file was left at:\n" + echo_path(settings.string()).str()
               : "The broken file was preserved as:\n" + echo_path(bad.string()).str();
    text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
            "settings.toml will be written).";
    launcher_warning("Settings file ignored", text);
}

// A settings.toml that could not be read as a file is not broken: it is named as what it is, in
// one line, and stays where it is.
void settings_unreadable(const std::string &why) {
    launcher_warning("Settings file ignored", "settings.toml could not be read (" + why +
                                                  "), so ALL settings in it were ignored this run; the file was left "
                                                  "where it is.");
}

// Memory-card failures reach the player: those of opening the cards in one box before play
// (their lines are on stderr already), later ones (a card that cannot be written) as a toast.
std::string s_card_failures;

void collect_card_failure(int, const char *line) {
    if (!s_card_failures.empty()) s_card_failures += '\n';
    s_card_failures += line;
}

void toast_card_failure(int slot, const char *) {
    char text[64];
    if (slot >= 0) std::snprintf(text, sizeof text, "Memory card %d could not be saved", slot + 1);
    else std::snprintf(text, sizeof text, "Memory cards could not be saved");
    host_osd_push(text, 4000);
}

// The writable-state directory as named (beside) and where it is kept (out: one
// beside the program is kept in the player's folder where the program's cannot be written). 0
// with the refusal printed when --memcard-dir cannot be created.
bool writable_state_dir(const LaunchArgs &args, const LaunchConfig &cfg, const fs::path &exe_dir, fs::path &beside,
                        fs::path &out) {
    beside = cfg.memcard_dir;
    if (args.memcard_dir) {
        fs::path d(args.memcard_dir);
        if (!host_path_is_absolute(d)) d = exe_dir / d;
        beside = d.lexically_normal();
        d = platform_written_place(beside);
        std::error_code ec;
        fs::create_directories(d, ec);
        if (!ec && !fs::is_directory(d)) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) {
            refusef("quillmere: cannot create --memcard-dir %s: %s\n", echo_path(d.string()).c_str(),
                    ec.message().c_str());
            return false;
        }
        std::printf("quillmere: CLI writable-state directory = %s\n", echo_path(d.string()).c_str());
    }
    if (beside.empty()) beside = exe_dir;
    out = platform_written_place(beside);
    return true;
}

// The player's own state the program kept beside itself while it could write there, copied to
// the player's folder where the program's folder cannot be written any more (one line says so).
void adopt_player_state(const fs::path &beside) {
    bool failed = false;
    if (const std::string line = platform_adopt_beside(beside, &failed); !line.empty()) {
        std::FILE *to = failed ? stderr : stdout;
        std::fprintf(to, "%s\n", line.c_str());
        std::fflush(to);
    }
}

// The disc, in the selection order. Empty when none was chosen; *selected is the path
// as the player gave it (before it was normalised into the image that is mounted).
fs::path select_disc(const LaunchArgs &args, const LaunchConfig &cfg, const char *argv0, bool have_game,
                     fs::path *selected) {
    fs::path settings_disc = cfg.configured_disc;
    const bool cli = args.disc != nullptr;
    if (!have_game && !cli && settings_disc.empty()) return {};
    auto chosen_as = [&](const fs::path &given, const fs::path &p) {
        *selected = given;
        return p;
    };
    if (cli && *args.disc) {
        const fs::path p = normalize_disc_path_for_launch(args.disc);
        return validate_disc_for_launch(p, cfg.game_serial) ? chosen_as(args.disc, p) : fs::path();
    }
    auto accept = [&](const fs::path &p) {
        std::error_code ec;
        return fs::exists(p, ec) && validate_disc_for_launch(p, cfg.game_serial);
    };
    // The configured disc when no file stands at its path (one that exists but fails the
    // identity check has had its box already).
    fs::path missing;
    if (!settings_disc.empty()) {
        if (!host_path_is_absolute(settings_disc)) {
            const fs::path found = resolve_existing_runtime_path(settings_disc.c_str(), argv0);
            if (!found.empty()) settings_disc = found;
        }
        const fs::path p = normalize_disc_path_for_launch(settings_disc);
        if (accept(p)) return chosen_as(settings_disc, p);
        std::error_code ec;
        if (!fs::exists(p, ec)) missing = settings_disc;
    }
    const fs::path cached = read_cached_path(argv0, "disc.cfg");
    if (!cached.empty()) {
        const fs::path p = normalize_disc_path_for_launch(cached);
        if (accept(p)) return chosen_as(cached, p);
    }
    // Before the picker: the player learns where the disc was looked for.
    if (!missing.empty())
        launcher_warning("Disc Image Not Found", "no disc image found: " + cfg.configured_disc_from + " names " +
                                                     echo_path(missing.string()).str() + ", and there is no such file");
    const std::string title = "Select " + s_picker_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(title.c_str(), "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)",
                               "*.cue;*.bin;*.img;*.iso;*.car;*.chd", chosen, "--disc"))
            return {};
        const fs::path p = normalize_disc_path_for_launch(chosen);
        if (validate_disc_for_launch(p, cfg.game_serial)) {
            write_cached_path(argv0, "disc.cfg", chosen);
            return chosen_as(chosen, p);
        }
    }
}

// The box that ends a run whose drive could not mount the disc: what the player selected, the
// image the drive was given when that differs (the sheet owning a selected track file, or a mod
// plan's derived disc), and the note of that resolution.
std::string disc_not_mounted_text(const fs::path &selected, const fs::path &mounted) {
    const DiscPathResolution res = resolve_disc_path(selected);
    std::string text =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game "
        "would boot with an empty drive.\n\nSelected:\n" +
        echo_path(selected.string()).str();
    if (mounted != res.requested) text += "\nMounted as:\n" + echo_path(mounted.string()).str();
    if (!res.message.empty()) text += "\n\n" + res.message;
    return text + "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
                  "directly also works.";
}

// The disc the session mounts: the committed mod plan's derived disc when it built one.
fs::path session_disc_path(const fs::path &disc) {
    const fs::path &effective = mod_runtime_effective_disc_path();
    if (effective.empty()) return disc;
    std::printf("quillmere: stock disc remains %s; mounting private mod cache %s\n", echo_path(disc.string()).c_str(),
                echo_path(effective.string()).c_str());
    return effective;
}

// The BIOS, in the selection order. Empty when none was chosen.
fs::path select_bios(const LaunchArgs &args, const LaunchConfig &cfg, const char *argv0) {
    s_bios_exe_dir = exe_dir_from_argv(argv0).string();
    const bool module_ok = !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str());
    const bool user_impossible = !psx_bios_has_selectable() && !module_ok;
    const bool builtin_allowed = s_openbios_allowed && psx_bios_bundled() != nullptr;
    if (psx_bios_registry_count == 0) {
        launcher_warning("Setup host \xE2\x80\x94 finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again \xE2\x80\x94 it "
                         "starts the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }
    auto builtin = [&]() -> fs::path {
        const fs::path p = resolve_bios_path(s_bundled_bios_rel.c_str(), argv0);
        std::error_code ec;
        if (!p.empty() && fs::exists(p, ec)) {
            const PSXBiosBackend *b = bios_backend_for_file(p, nullptr, nullptr);
            if (b && b == psx_bios_bundled() && psx_bios_activate(b)) return p;
        }
        const PSXBiosBackend *bundled = psx_bios_bundled();
        launcher_warning("Bundled BIOS Missing",
                         std::string("This build ships its own BIOS (") +
                             (bundled && bundled->image->image_id ? bundled->image->image_id : "?") +
                             "), but the bundled image is missing or does not match.\n\nExpected next to the "
                             "executable:\n" +
                             (s_bundled_bios_rel.empty() ? std::string("(default path)") : s_bundled_bios_rel) +
                             "\n\nReinstall or rebuild.");
        return {};
    };
    const bool user_given = cfg.bios_given && !cfg.bios_arg.empty();
    // The player's BIOS: the one named on the command line or in the settings, else the one
    // bios.cfg remembers (only while that file is still there).
    fs::path candidate;
    std::error_code ec;
    if (user_given) {
        candidate = resolve_bios_path(cfg.bios_arg.c_str(), argv0);
    } else {
        candidate = read_cached_path(argv0, "bios.cfg");
        if (!candidate.empty() && !fs::exists(candidate, ec)) candidate.clear();
    }
    if (builtin_allowed && user_impossible) {
        // Only the bundled image can run; the player's file is said to be passed over, as on
        // the path below.
        if (!candidate.empty()) {
            std::string reason = bios_refusal_reason(candidate);
            if (reason.empty() && bios_backend_for_file(candidate, nullptr, nullptr) != psx_bios_bundled())
                reason = "this build runs only its bundled BIOS";
            if (!reason.empty()) bios_note_fallback(candidate, reason);
        }
        return builtin();
    }
    if (!candidate.empty() && fs::exists(candidate, ec)) {
        // With the bundled image to fall back on, a file that cannot run is passed over in one
        // line instead of the box that ends a run.
        if (builtin_allowed) {
            const std::string reason = bios_refusal_reason(candidate);
            if (!reason.empty()) {
                bios_note_fallback(candidate, reason);
                return builtin();
            }
        }
        if (validate_bios_for_launch(candidate)) return candidate;
        if (!builtin_allowed) return {};
        bios_note_fallback(candidate, "its BIOS backend could not be prepared");
        return builtin();
    }
    if (builtin_allowed) {
        // Nothing there, or a link that names nothing or loops: said as what it is.
        if (user_given) {
            const std::string reason = bios_refusal_reason(candidate);
            bios_note_fallback(candidate, reason.empty() ? "file not found" : reason);
        }
        return builtin();
    }
    const std::string accepted = bios_accepted_images();
    launcher_report(LAUNCHER_BOX_INFORMATION, (s_picker_game_name + " \xE2\x80\x94 PlayStation BIOS needed").c_str(),
                    s_picker_game_name +
                        " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the next "
                        "window, select your PlayStation BIOS dump. This build requires the exact image it was "
                        "compiled from: " +
                        accepted +
                        ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise "
                        "legally obtain it.\n\n(This is NOT the game disc \xE2\x80\x94 that is asked for next.)");
    const std::string title =
        s_picker_game_name + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
    (void)args;
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(title.c_str(), "PlayStation BIOS (*.bin)", "*.bin", chosen, "--bios")) return {};
        if (validate_bios_for_launch(chosen)) {
            write_cached_path(argv0, "bios.cfg", chosen);
            return chosen;
        }
    }
}

}  // namespace

}  // namespace QuillmereV4

namespace QuillmereV4 {
namespace {
// The end of a run the layers below ask for (core/run_end.h): this shutdown and this exit.
void arm_run_end() {
    const PsxRunEndHooks hooks{shutdown_runtime, launcher_exit};
    psx_run_end_set_hooks(&hooks);
}
}  // namespace
}  // namespace QuillmereV4

extern "C" void launcher_set_exit(LauncherExitFn fn) {
    QuillmereV4::s_exit = fn ? fn : QuillmereV4::default_exit;
    QuillmereV4::arm_run_end();
}
extern "C" void launcher_exit(int status) { QuillmereV4::s_exit(status); }

extern "C" int launcher_main(int argc, char **argv) {
    using namespace QuillmereV4;
    const char *argv0 = argc > 0 ? argv[0] : nullptr;
    // Before any thread exists: a SIGCHLD that the parent left ignored would have the system
    // reap our children (the BIOS module builder, the disc decoder, the overlay compiler) the
    // moment they exit, and none of their exit statuses could be read.
    platform_children_keep_status();

    // 1. Informational build line.
    if (has_argument(argc, argv, "--kestrix-runtime-info")) {
        print_build_line();
        return 0;
    }
    if (has_argument(argc, argv, "--help")) return print_help();
    std::printf("PS1_KESTRIX_BUILD:%s\nPS1_PGXP_HOOKS:1\n", launcher_build_id());
    std::fflush(stdout);

    // 2. Port ini, exported into the environment.
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    // Where the files the program writes live: beside it, or the player's folder when this
    // process cannot write beside it (said in one line once the console is set up).
    const ProgramFilesPlace &written_files = platform_program_files_settle(exe_dir);
    kestrix_port.load(exe_dir / "kestrix-port.ini");
    kestrix_port_environment();
    std::printf("PS1_NATIVE_SETTINGS:1\n");
    std::fflush(stdout);
    if (has_argument(argc, argv, "--kestrix-settings-info")) return print_settings_info();

    // 3. Console.
    std::setvbuf(stdout, s_stdout_buf, _IOLBF, sizeof s_stdout_buf);
    std::setvbuf(stderr, s_stderr_buf, _IOLBF, sizeof s_stderr_buf);
    std::fprintf(stderr, "quillmere: main() entered\n");
    std::fprintf(stderr, "quillmere: execution=%s identity=%s\n", "ENHANCED", launcher_execution_id());
    std::fflush(stderr);
    if (const std::string line = platform_program_files_line(written_files); !line.empty()) {
        std::FILE *to = written_files.relocated ? stdout : stderr;
        std::fprintf(to, "%s\n", line.c_str());
        std::fflush(to);
    }

    // 4. Plugin audit.
    if (has_argument(argc, argv, "--audit-mod-plugins")) return run_mod_plugin_audit(argc, argv);

    // 5-8. Crash handlers and the run's end, netplay defaults, the command line, PSX_HEADLESS.
    psx_crash_trace_install_handlers();
    arm_run_end();
    LaunchArgs args;
    psx_netplay_config_defaults(&args.netplay);
    psx_netplay_apply_env(&args.netplay);
    parse_command_line(argc, argv, args);
    if (!args.refusal.empty()) {
        // The parse stopped at the refusal: a --headless or --hidden-window after it still says
        // that no box is wanted.
        if (has_argument(argc, argv, "--headless") || has_argument(argc, argv, "--headless-opengl")) g_headless = 1;
        if (has_argument(argc, argv, "--hidden-window")) g_hidden_window = 1;
        refuse(args.refusal + "\n");
        return k_command_line_refused;
    }
    // A window that nobody would see (SDL's fallback without a display) is refused before
    // anything of the run is taken: no card is held, no file written. No box can say it.
    if (!g_headless && !host_display_present()) {
        std::fputs(
            "quillmere: no display found (DISPLAY and WAYLAND_DISPLAY name none); start with --headless to run "
            "without a window\n",
            stderr);
        return 1;
    }

    // 9-10. game.toml.
    fs::path game_path;
    if (args.game) {
        if (host_path_is_absolute(args.game)) {
            game_path = args.game;
        } else {
            game_path = resolve_existing_runtime_path(args.game, argv0);
            if (game_path.empty()) game_path = args.game;
        }
    } else {
        game_path = resolve_existing_runtime_path("game.toml", argv0);
    }
    s_active_config_path = game_path.string();
    g_active_config_path = game_path.empty() ? nullptr : s_active_config_path.c_str();
    LaunchConfig cfg;
    GameConfig game;
    const bool have_game = !game_path.empty();
    if (have_game) {
        try {
            game = load_game_config(game_path);
            // The translator's tables come from beside the program.
            push_game_config(game, exe_dir, cfg);
            std::printf("quillmere: loaded game config %s (%s, %s)\n", echo_path(game_path.string()).c_str(),
                        echo_value(game.name).c_str(), echo_value(game.id).c_str());
        } catch (const std::exception &e) {
            return refusef("quillmere: failed to load --game %s: %s\n", echo_path(game_path.string()).c_str(),
                           echo_path(e.what()).c_str());
        }
        // Shown in box and picker titles and in lines: as a log line echoes a value.
        if (!game.name.empty()) s_picker_game_name = echo_value(game.name).str();
    }

    // 11. settings.toml over game.toml, then the values mods own.
    const fs::path settings_path = platform_read_place(exe_dir / "settings.toml");
    UserSettings settings = load_user_settings(settings_path);
    if (!settings.read_failure.empty()) {
        settings_unreadable(settings.read_failure);
        settings = UserSettings{};
    } else if (settings.parse_failed) {
        settings_syntax_error(settings_path);
        settings = UserSettings{};
    }
    if (args.bios_given) {
        cfg.bios_given = true;
        cfg.bios_arg = args.bios ? args.bios : "";
    }
    push_user_settings(settings, args.disc != nullptr, argv0, cfg);
    clear_mod_owned_values(cfg);

    // 12. The environment's presentation switches over both files.
    read_presentation_env();

    // 13-14. Writable state, game options.
    fs::path state_beside, state_dir;
    if (!writable_state_dir(args, cfg, exe_dir, state_beside, state_dir)) return 1;
    if (have_game) {
        try {
            const GameOptions options = load_game_options(game_path.parent_path() / "game_options.toml");
            const std::string values_name = (game.id.empty() ? std::string("game") : game.id) + ".options";
            if (!options.empty()) adopt_player_state(state_beside / values_name);
            const fs::path values = state_dir / values_name;
            const int armed = arm_game_options(options, values.string());
            // A refused values file has said so on stderr: nothing is armed, and nothing kept. So
            // has a newer release's values file, which this run neither uses nor saves over.
            if (options.empty() || game_options_saved_at_exit())
                std::printf("quillmere: game options persistence armed (%d field(s)) -> %s\n", armed,
                            echo_path(values.string()).c_str());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "quillmere: game_options.toml ignored: %s\n", echo_path(e.what()).c_str());
        }
    }

    // 15. Mod runtime over the "mods" folder beside the program.
    {
        std::string error;
        if (!mod_runtime_initialize(exe_dir / "mods", game.id, cfg.entry, game.image_path, &error))
            std::fprintf(stderr, "quillmere: mods unavailable: %s\n", echo_path(error).c_str());
    }

    // 16. Overlay cache, on the launch thread joined at once.
    if (have_game && game.runtime.overlay_cache) {
        std::exception_ptr failure;
        std::thread t;
        const bool started = platform_thread_start(t, [&] {
            try {
                run_overlay_setup(overlay_setup_inputs(game, exe_dir, game_path.string()));
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (started) {
            HostLaunchTimingScope join_scope(k_launch_stage_overlay_join);
            t.join();
            if (!failure) join_scope.set_ok();
        } else {
            // A launch thread that cannot be created ends the run like a failed set-up, named.
            failure = std::make_exception_ptr(
                std::runtime_error("cannot start the overlay set-up thread: " + platform_start_error_text(errno)));
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                return refusef("quillmere: overlay cache init failed: %s\n", echo_path(e.what()).c_str());
            }
        }
    }

    // 17. Disc.
    fs::path selected_disc;
    const fs::path disc = select_disc(args, cfg, argv0, have_game, &selected_disc);
    if (have_game && disc.empty())
        return refuse("quillmere: no disc image selected; exiting.\n", launcher_pick_failure());

    // 18. The mod plan for this disc (a netplay run commits the session's plan instead).
    if (!args.netplay.enabled) {
        HostLaunchTimingScope scope(k_launch_stage_runtime_commit);
        std::string error;
        if (!mod_runtime_commit(disc, &error, true))
            return refusef("quillmere: cannot launch with selected mods: %s\n", echo_path(error).c_str());
        scope.set_ok();
    } else if (!netplay_commit_mods(disc, cfg.aspect_num, cfg.aspect_den)) {
        return 1;
    }
    // Whether the session shows mods for this player only.
    gpu_ws_set_local_view_only(args.netplay.enabled && mod_runtime_netplay_view_active() ? 1 : 0);

    // 19-20. Plugins of the committed plan, over the defaults of the settings mods own.
    psx_mod_internal_resolution_reset();
    psx_mod_settings_reset();
    frontend_mod_values_reset();
    session_reset_mod_state({s_emu_session > 0, game.runtime.turbo_audio_sink, game.auto_ui_size_proportional});
    // The display aspect is the configuration's (4:3 once the values mods own are cleared)
    // until a plugin or the netplay profile chooses another; the picture set-up takes it from
    // there, so a mod's choice reaches the window and the widescreen engagement.
    g_video_aspect_num = cfg.aspect_num;
    g_video_aspect_den = cfg.aspect_den;
    // The configured renderer is the one a plugin may replace (bezel artwork and temporal
    // blending need OpenGL).
    g_video_renderer = cfg.renderer;
    mod_runtime_activate_plugins();
    cfg.renderer = g_video_renderer;

    // 21. A netplay profile's fixed aspect, the netplay local viewport's aspect, the mods'
    // controller modes, the load acceleration, the interface language, then the command line's
    // renderer request and window title.
    if (args.netplay.enabled) netplay_fix_profile_aspect();
    apply_netplay_local_viewport_aspect(args.netplay.enabled ? 1 : 0);
    push_mod_controller_modes(cfg);
    push_mod_load_acceleration();
    if (have_game) text_xlate_set_language(cfg.language.empty() ? game.runtime.language.c_str() : cfg.language.c_str());
    if (args.renderer != -1) cfg.renderer = args.renderer;
    if (args.window_title) cfg.window_title = args.window_title;
    if (!cfg.window_title.empty())
        std::snprintf(g_window_title, sizeof g_window_title, "%s", cfg.window_title.c_str());

    // 22-23. BIOS and the boot of the session.
    const fs::path bios = select_bios(args, cfg, argv0);
    if (bios.empty()) return refuse("quillmere: no BIOS selected; exiting.\n", launcher_pick_failure());
    const std::string session_disc = session_disc_path(disc).string();
    ++s_emu_session;
    const bool rematch = s_emu_session > 1;
    std::printf("quillmere runtime: loading BIOS from %s%s\n", echo_path(bios.string()).c_str(),
                rematch ? " (rematch)" : "");
    // A session's clocks, presentation, frame count and debug addresses start from nothing (a
    // rematch too); the image is activated after them and loaded last.
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    present_session_reset();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
    if (!activate_session_bios(bios, rematch)) return 1;
    memory_init(bios.c_str());

    // 24. Renderer. A title's netplay profile may need the OpenGL renderer's retained textures.
    if (args.netplay.enabled && !psx_mod_netplay_renderer_allowed(cfg.renderer))
        return refuse(
            "quillmere: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
            "renderer\n");
    int kind = cfg.renderer;
    if (g_headless_opengl) kind = 1;
    if (kind == 2) {
        std::printf("quillmere: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
                    "instead.\n");
        kind = 1;
    }
    gl_renderer_set_cpu_auth_dual(0);
    if (args.netplay.enabled) {
        // Every peer must compute the same VRAM, so the software rasteriser keeps it: under
        // OpenGL it draws beside the OpenGL renderer, which only presents (dual raster);
        // otherwise the software renderer runs the session alone.
        if (kind == 1) {
            gl_renderer_set_cpu_auth_dual(1);
            std::printf("quillmere: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                        "readback)\n");
        } else {
            kind = 0;
        }
        g_video_renderer = kind;
        gr_set_backend(kind);
        std::printf("quillmere: renderer backend requested: %s\n",
                    kind == 1 ? "opengl (netplay dual-raster)" : "software (netplay sim)");
    } else {
        const int requested = kind;
        if (g_headless && !g_headless_opengl) kind = 0;
        g_video_renderer = kind;
        gr_set_backend(kind);
        std::printf("quillmere: renderer backend requested: %s%s\n",
                    kind == 0 ? "software" : kind == 1 ? "opengl" : "vulkan",
                    g_headless_opengl ? " (hidden context)" : (g_headless && requested != 0) ? " (headless)" : "");
    }

    // 25. Full-screen mode: the port ini's key over the settings.
    g_fullscreen = std::clamp(kestrix_port.number("fullscreen", g_fullscreen), 0, 2);

    // 26. GPU, with the renderer chosen above. The picture set-up comes after it, so that no
    // reset of the GPU or its renderer undoes what the set-up hands them.
    gpu_init();

    // 27. Picture set-up.
    picture_setup(args.netplay.enabled != 0, g_video_aspect_num, g_video_aspect_den);

    // 28. Devices, then the players and their pads, then the SPU with its shadow mix already
    // chosen (the SPU's reset takes the choice into its shadow state).
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    push_players(cfg);
    g_input_deadzone_config[0] = cfg.deadzone;
    g_input_deadzone_config[1] = cfg.p1_deadzone;
    g_input_deadzone_config[2] = cfg.p2_deadzone;
    if (cfg.anti_deadzone >= 0) controller_anti_deadzone = cfg.anti_deadzone;
    push_session_pads(cfg, args.netplay.enabled != 0);
    spu_shadow_set_enabled(cfg.spu_hq ? 1 : 0);
    if (cfg.spu_hq) std::printf("quillmere: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();

    // 29. CD-ROM, with the session's disc or none.
    std::string mounted = session_disc;
    cdrom_init(mounted.empty() ? nullptr : mounted.c_str());
    if (!mounted.empty()) {
        if (!cdrom_has_disc()) {
            launcher_warning("Disc Could Not Be Mounted", disc_not_mounted_text(selected_disc, mounted));
            return 1;
        }
        if (const char *note = cdrom_disc_truncation_note()) launcher_warning("Disc Image Truncated", note);
    }
    hand_disc_roster(cfg, mounted);
    register_warm_routes(cfg);
    int pal = 0;
    if (!mounted.empty()) {
        const DiscIdentity id = identify_disc(mounted, game.id, cfg.disc_crc, cfg.has_disc_crc, false, nullptr);
        pal = id.region == "PAL";
        if (!id.region.empty())
            std::printf("quillmere: disc region %s (serial %s)\n", echo_value(id.region).c_str(),
                        echo_value(id.serial).c_str());
    }
    gpu_set_power_on_video_mode(pal);
    sync_guest_cadence_to_video_standard();

    // 30. Text image guard, disc speed.
    if (have_game) arm_text_image_guard(game.image_path.string(), game.load_address, mounted);
    mod_runtime_enable_disc_patches();
    push_disc_speed(cfg);

    // 31. Memory cards (a card named beside the program is kept where the written files are).
    if (cfg.card1_inserted) adopt_player_state(cfg.card1.empty() ? state_beside / "card1.mcd" : cfg.card1);
    if (cfg.card2_inserted) adopt_player_state(cfg.card2.empty() ? state_beside / "card2.mcd" : cfg.card2);
    const std::string card1 = platform_written_place(cfg.card1).string(),
                      card2 = platform_written_place(cfg.card2).string(), cards = state_dir.string();
    const MemcardSlotPaths slots = {card1.c_str(), cfg.card1_inserted, card2.c_str(), cfg.card2_inserted};
    s_card_failures.clear();
    memcard_set_report_hook(collect_card_failure);
    memcard_init_slots(cards.c_str(), &slots);
    memcard_set_report_hook(toast_card_failure);
    if (!s_card_failures.empty())
        launcher_box(LAUNCHER_BOX_WARNING, "Memory Card Unavailable",
                     s_card_failures + "\n\nThe game runs on, but a card named above is not inserted, so nothing is "
                                       "saved on it this run.");
    if (s_emu_session == 1) {
        std::atexit(memcard_flush_all);
        std::atexit(game_options_save_now);
        // The same when a console signal forces the end (quick_exit, see the crash handlers).
        std::at_quick_exit(memcard_flush_all);
        std::at_quick_exit(game_options_save_now);
        freeze_heartbeat_start("psx-runtime");
    }
    // The window, its OpenGL context and shaders are made before the first frame: start-up,
    // not a stalled game. Classification begins with the guest.
    freeze_heartbeat_set_paused(1);
    if (cfg.entry != 0) fntrace_set_game_range(cfg.entry);

    // 32. Host front end.
    if (host_frontend_start(argv0) != 0) {
        launcher_refusal_box(host_frontend_failure());
        return 1;
    }
    if (args.netplay.enabled && psx_mod_netplay_requires_texture_banks() && !psx_mod_texture_banks_supported())
        return refuse(
            "quillmere: this title's netplay profile requires OpenGL retained texture banks; the backend is "
            "unavailable\n");

    // 33. Netplay: the disc's fingerprint is published and the disc and the bind are checked,
    // then the start fails (the netplay library is not part of this build).
    if (args.netplay.enabled) {
        PsxNetplayConfig &np = args.netplay;
        if (mounted.empty())
            return refuse("quillmere: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported "
                          ".cue dump)\n");
        const NetplayDiscExpect expect = netplay_expect_for_disc(mounted);
        const DiscIdentity id =
            identify_disc(mounted, expected_serial_for_disc(mounted, cfg.game_serial), 0, false, false, &expect);
        g_session_disc_fp = id.toc_sha256;
        psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
        if (!id.toc_ok || id.toc_sha256.empty() || !id.netplay_ok)
            return refusef(
                "quillmere: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n",
                id.netplay_error.empty() ? "TOC fingerprint missing or policy failed" : echo_path(id.netplay_error).c_str());
        if (np.bind[0] == '\0')
            return refusef("quillmere: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                           echo_value(np.bind).c_str(), echo_value(np.peer).c_str(), np.session_id);
        netplay_prepare_session(np, cfg.p1_source, cfg.p2_source);
        netplay_start_failure(psx_netplay_start(), &np);
        return 1;
    }

    // 34. The CPU context: zeroed, no pending load, a cold instruction cache, the bus's memory
    // callbacks. It lives for the whole run: the bus and the interrupt controller keep pointers
    // into it once it is bound below.
    static CPUState cpu;
    psx_cpu_state_reset_for_boot(&cpu);

    // 35. BIOS call interception and boot skipping.
    push_bios_hle(cfg, args.netplay.enabled != 0);
    cpu.pc = PSX_HEADLESS_RESET_VECTOR;
    cpu.cop0[PSX_COP0_SR] = 0x00400000u;

    // 36-37. Hotkeys, save states.
    const fs::path keymap = platform_read_place(exe_dir / "config.ini");
    std::error_code ec;
    if (fs::is_regular_file(keymap, ec)) host_keymap_load(keymap.c_str());
    else if (fs::is_regular_file("config.ini", ec)) host_keymap_load("config.ini");
    else host_keymap_load(nullptr);
    if (cfg.entry != 0) {
        // The disc number the drive was handed with the roster: a copy under a name the roster
        // does not list is the disc the settings select there, and its states are that disc's,
        // as they are after a swap to it (unscoped, copies of different discs would share them).
        savestate_set_disc_scope(cdrom_disc_scope());
        const PSXBiosBackend *bundled = psx_bios_bundled();
        const char *bios_token = psx_bios_active == bundled ? "openbios" : "scph1001";
        adopt_player_state(state_beside / bios_token);
        savestate_configure(cards.c_str(), memory_get_bios_checksum(), cfg.entry, bios_token,
                            bundled ? bundled->image->image_wordsum : 0u);
        psx_rewind_set_enabled();
        psx_rewind_set_depth();
        psx_rewind_set_interval();
        psx_rewind_configure(memory_get_bios_checksum());
        const char *slot = platform_env_get("PSX_LOAD_SLOT");
        if (slot && *slot) {
            // A slot number only: text that is not one would otherwise read as slot 0 and load
            // a state the player never asked for.
            const NumRead<int> n = num_read<int>(slot, NumRule{NumBase::dec, NumText::whole, true}, 0);
            if (!n.ok()) {
                std::fprintf(stderr, "quillmere: PSX_LOAD_SLOT=%s ignored (not a slot number)\n",
                             echo_value(slot).c_str());
            } else if (n.value <= 11 && savestate_request_load(n.value)) {
                std::printf("quillmere: PSX_LOAD_SLOT=%d staged\n", n.value);
            }
        }
    }

    // 38. Bindings: guest saves for netplay; the status and cause registers to the bus and the
    // interrupt controller, the context to the debug server, netplay and the self-check.
    psx_netplay_bind_guest_saves();
    psx_cpu_state_bind(&cpu, memory_get_bios_checksum(), cfg.entry);
    // The debug server only on request (PSX_DEBUG_SERVER), once it has the context; its quit
    // runs the ordered shutdown.
    debug_server_set_shutdown(shutdown_runtime);
    debug_server_start_from_env();

    // 39. Start lines.
    std::printf("quillmere runtime: executing from PC=0x%08X\n", cpu.pc);
    std::printf("quillmere: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);

    // 40. Traces.
    if (env_switch("PSX_PARITY_TRACE")) {
        const u32 tcb = env_number("PSX_PARITY_TCB", 0xA000E35Cu);
        const u32 trigger = env_number("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        u32 watches[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
        int count = 6;
        const char *list = platform_env_get("PSX_PARITY_WATCH");
        if (list && *list) {
            count = 0;
            for (const char *p = list; *p && count < 6;) {
                const NumRead<u32> v = num_read<u32>(p, kNumCUnsigned);
                if (v.is_number()) watches[count++] = v.value;
                p = std::strchr(p, ',');
                if (!p) break;
                ++p;
            }
        }
        parity_trace_config(tcb, trigger, 136, 0, watches, count);
        parity_trace_arm(1);
        if (parity_trace_is_armed())
            std::printf("quillmere: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
        else
            std::printf("quillmere: parity trace not armed: no memory for its rings\n");
        std::fflush(stdout);
    }
    if (env_switch("PSX_PARITY_TRACE") || env_switch("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf(device_trace_is_armed() ? "quillmere: device-event trace ARMED\n"
                                            : "quillmere: device-event trace not armed: no memory for its ring\n");
        std::fflush(stdout);
    }

    // 41. A started netplay session's admission; a return to the lobby ends the run here.
    if (psx_netplay_active() && netplay_admission(s_emu_session > 1)) {
        // The session is gone but the watchdog and the texture pack's workers still run: the
        // front end's own end stops them before the exit handlers, then quits SDL.
        host_frontend_shutdown();
        return 0;
    }

    // 42. Run; the guest's TTY text goes to stdout as it is written.
    g_mmio_exp2_tx_observer = tty_to_stdout;
    freeze_heartbeat_set_paused(0);
    psx_scheduler_run(&cpu);
    g_mmio_exp2_tx_observer = nullptr;

    // The run's end.
    write_exit_trace("psx_cps_exit_trace.json", &cpu);
    if (env_switch("PSX_EXIT_HALT")) {
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    }
    std::printf("quillmere runtime: execution completed, PC=0x%08X\n", cpu.pc);
    std::printf("quillmere runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
                static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
                g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
                g_slice_exit_want);
    std::fflush(stdout);
    shutdown_runtime();
    host_frontend_shutdown();
    return 0;
}
