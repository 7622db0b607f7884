#include "launcher/launcher_cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "config/port_ini.h"
#include "launcher/launcher.h"
#include "mods/registry/mod_plugin_audit.h"
#include "mods/registry/mod_plugin_registry.h"
#include "platform/env.h"

#ifndef QM_LAUNCHER_BUILD_ID
#define QM_LAUNCHER_BUILD_ID "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef QM_LAUNCHER_EXECUTION_ID
#define QM_LAUNCHER_EXECUTION_ID "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace QuillmereV4 {

namespace {

bool names_object(const std::string &p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec)) && !ec;
}

bool starts_with_dashes(const char *a) { return a[0] == '-' && a[1] == '-'; }

// An address option's value, cut to the 63 characters the configuration holds.
void copy63(char (&field)[64], const char *s) { std::snprintf(field, sizeof field, "%s", s); }

}  // namespace

const char *launcher_build_id() { return QM_LAUNCHER_BUILD_ID; }
const char *launcher_execution_id() { return QM_LAUNCHER_EXECUTION_ID; }

bool has_argument(int argc, char **argv, const char *name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

const char *join_path_value(int argc, char **argv, int *i, std::vector<std::string> &held) {
    const int first = *i + 1;
    std::string candidate = argv[first];
    std::string chosen;
    bool found = names_object(candidate);
    if (found) chosen = candidate;
    int last = first;
    for (int j = first + 1; j < argc; ++j) {
        if (starts_with_dashes(argv[j])) break;
        if (!candidate.empty()) candidate += ' ';
        candidate += argv[j];
        if (names_object(candidate)) {
            chosen = candidate;
            last = j;
            found = true;
        }
    }
    if (!found) chosen = argv[first];
    held.push_back(chosen);
    *i = last;
    return held.back().c_str();
}

void parse_command_line(int argc, char **argv, LaunchArgs &args) {
    args.held.reserve(static_cast<size_t>(argc));
    bool positional_used = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        auto is = [&](const char *name) { return std::strcmp(a, name) == 0; };
        if (is("--bios") && has_value) {
            args.bios = join_path_value(argc, argv, &i, args.held);
            args.bios_given = true;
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
        } else if (is("--window-title") && has_value) {
            args.window_title = argv[++i];
        } else if ((is("--debug-port") || is("--netplay-query")) && has_value) {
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
            args.netplay.enabled = 1;
            args.netplay.slot = std::atoi(argv[++i]);
        } else if (is("--net-input-player") && has_value) {
            args.netplay.enabled = 1;
            args.netplay.input_player = std::atoi(argv[++i]);
        } else if (is("--net-bind") && has_value) {
            args.netplay.enabled = 1;
            copy63(args.netplay.bind, argv[++i]);
        } else if (is("--net-peer") && has_value) {
            args.netplay.enabled = 1;
            copy63(args.netplay.peer, argv[++i]);
        } else if (is("--net-delay") && has_value) {
            args.netplay.enabled = 1;
            args.netplay.input_delay = std::atoi(argv[++i]);
        } else if (is("--net-session-id") && has_value) {
            args.netplay.enabled = 1;
            args.netplay.session_id = static_cast<u32>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a[0] == '-') {
            // Unknown options are ignored without a message.
        } else if (!positional_used) {
            args.bios = a;
            args.bios_given = true;
            positional_used = true;
        } else {
            std::fprintf(stderr, "quillmere: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        }
    }
    const char *h = platform_env_get("PSX_HEADLESS");
    if (h && *h && *h != '0') g_headless = 1;
}

void print_build_line() {
    std::printf("PS1_KESTRIX_BUILD:%s\n", launcher_build_id());
    std::fflush(stdout);
}

int print_settings_info() {
    for (const auto &[key, value] : kestrix_port.values) std::printf("%s=%s\n", key.c_str(), value.c_str());
    const char *fill = platform_env_get("PS1_KESTRIX_FILL_SCREEN");
    std::printf("effective_fill=%s\n", fill ? fill : "(null)");
    std::fflush(stdout);
    return 0;
}

int run_mod_plugin_audit(int argc, char **argv) {
    std::vector<std::filesystem::path> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--audit-mod-plugins") != 0) continue;
        for (int j = i + 1; j < argc && !starts_with_dashes(argv[j]); ++j) folders.emplace_back(argv[j]);
        break;
    }
    const ModPluginAudit audit = mod_audit_registered_plugins(folders);
    const std::vector<std::string> registered = mod_registered_plugin_ids();
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", audit.manifests,
                audit.declared.size(), registered.size());
    for (const std::string &e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string &id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    const bool pass = !folders.empty() && audit.errors.empty() && audit.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

}  // namespace QuillmereV4
