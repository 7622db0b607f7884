// Where the launcher finds its files. The working directory of a run is arbitrary, so every
// file of the program is looked up beside the executable (or in one of its ancestors), and
// the two one-line side files disc.cfg and bios.cfg remember the last choice made in the
// picker (kept in the player's folder where the program's cannot be written, their paths still
// anchored on the program's folder). Boxes and the picker go through replaceable functions:
// tests script them, and a headless run never shows one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "config/value_readers.h"
#include "util/echo_text.h"
#include "util/debug_text.h"
#include "host/host_dialog.h"
#include "launcher/launcher.h"
#include "launcher/launcher_test_seams.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/process.h"
#include "platform/program_files.h"
#include "platform/thread.h"

namespace fs = std::filesystem;

namespace {

void default_dialog(unsigned kind, const char *title, const char *text) {
    host_show_message_box(kind == LAUNCHER_BOX_INFORMATION, title, text);
}

// zenity's file chooser; without zenity on PATH the picker counts as cancelled.
int default_picker(const char *title, const char *filter_description, const char *pattern, char *out,
                   size_t out_size) {
    const std::string zenity = platform_find_program("zenity");
    if (zenity.empty()) return 0;
    std::string filter = std::string(filter_description) + " |";
    for (const char *p = pattern; *p; ++p) filter += *p == ';' ? ' ' : *p;
    SpawnRequest req;
    req.argv = {zenity, "--file-selection", std::string("--title=") + title, "--file-filter=" + filter,
                "--file-filter=All Files | *"};
    std::string text;
    req.on_output = [&](std::string_view chunk) { text.append(chunk); };
    req.nice = 0;
    // GTK's warnings go to stderr; stdout is the chosen name and one line feed, and the name may
    // hold line feeds of its own.
    req.stderr_to_null = true;
    const SpawnResult r = platform_spawn(req);
    if (!r.started && r.error != 0)
        std::fprintf(stderr, "quillmere: cannot start the file picker (zenity): %s\n",
                     platform_start_error_text(r.error).c_str());
    if (r.exit_code != 0) return 0;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty() || text.size() + 1 > out_size || text.find('\0') != std::string::npos) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

LauncherDialogFn s_dialog = default_dialog;
LauncherPickerFn s_picker = default_picker;

constexpr std::string_view kLinePrefix = "quillmere: ";

// What the last picker that chose nothing printed.
std::string s_pick_failure;

bool path_exists(const fs::path &p) {
    std::error_code ec;
    return !p.empty() && fs::exists(fs::symlink_status(p, ec)) && !ec;
}

}  // namespace

extern "C" {

void launcher_set_dialog(LauncherDialogFn fn) { s_dialog = fn ? fn : default_dialog; }
void launcher_set_picker(LauncherPickerFn fn) { s_picker = fn ? fn : default_picker; }

}  // extern "C"

namespace QuillmereV4 {

fs::path find_upward(const fs::path &start, const fs::path &name) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) dir = fs::current_path(ec);
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    while (!dir.empty()) {
        if (path_exists(dir / name)) return dir;
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) break;
        dir = parent;
    }
    return {};
}

fs::path resolve_existing_runtime_path(const char *name, const char *argv0) {
    if (name == nullptr || *name == '\0') return {};
    const fs::path n(name);
    if (path_exists(n)) return host_absolute_path(n);
    if (host_path_is_absolute(n)) return {};
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (path_exists(exe_dir / n)) return host_absolute_path(exe_dir / n);
    const fs::path up = find_upward(exe_dir, n);
    if (!up.empty()) return host_absolute_path(up / n);
    return {};
}

fs::path anchor_on_exe_dir(const char *argv0, const fs::path &path) {
    if (path.empty()) return path;
    return host_resolve(exe_dir_from_argv(argv0), path);
}

fs::path sidecar_cfg_path(const char *argv0, const char *name) { return exe_dir_from_argv(argv0) / name; }

// A side file holds one path on its first line. A name may hold any byte but NUL, a line feed
// and a carriage return among them; such a path is written followed by a NUL (then the line
// feed), and a reader that finds a NUL takes everything before it as the path, untrimmed. Other
// paths keep the one-line form. Only the start of the file is read: no path is longer.
constexpr u64 kSideFileHead = 64 * 1024;

fs::path read_cached_path(const char *argv0, const char *name) {
    const fs::path file = platform_read_place(sidecar_cfg_path(argv0, name));
    std::string text;
    PlatformReadFailure failure;
    if (!platform_read_head(file, kSideFileHead, text, &failure)) {
        // Missing or unreadable: nothing remembered. Something that is not a file at all is
        // named, since the player may be wondering why their choice is not kept.
        if (failure.not_a_file())
            std::fprintf(stderr, "quillmere: '%s' %s; no remembered path is read from it\n",
                         echo_path(file.string()).c_str(), failure.what.c_str());
        return {};
    }
    std::string line;
    if (const size_t nul = text.find('\0'); nul != std::string::npos) {
        line = text.substr(0, nul);
    } else {
        line = text.substr(0, text.find('\n'));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    }
    if (line.empty()) return {};
    return anchor_on_exe_dir(argv0, line);
}

// Published whole by rename: a full disk or a kill mid-write leaves the previous file as it was,
// never an empty one. Any failure leaves the choice unremembered without a word, as one that
// cannot be written at all.
void write_cached_path(const char *argv0, const char *name, const fs::path &path) {
    const std::string stored = relative_to_folder(path, exe_dir_from_argv(argv0)).generic_string();
    const bool bare_line = stored.find_first_of("\r\n") == std::string::npos;
    fs::path target;
    if (!platform_output_target(platform_written_place(sidecar_cfg_path(argv0, name)), target, nullptr)) return;
    (void)platform_publish_file(target.string(), bare_line ? stored + '\n' : stored + '\0' + '\n');
}

bool pick_runtime_file(const char *title, const char *filter_description, const char *pattern, fs::path &out,
                       const char *option_name) {
    s_pick_failure.clear();
    if (!g_headless && !g_hidden_window) {
        char chosen[4096] = {0};
        if (s_picker(title, filter_description, pattern, chosen, sizeof chosen)) {
            out = chosen;
            return true;
        }
        // Nothing appeared, or the player cancelled: said as it was, with how to go on.
        const bool no_picker = s_picker == default_picker && platform_find_program("zenity").empty();
        debug_text_appendf(s_pick_failure,
                           no_picker
                               ? "quillmere: no file picker (zenity) to ask for '%s'.\n  Supply it on the command "
                                 "line:  %s <path>   (or set it in game.toml).\n"
                               : "quillmere: nothing was chosen for '%s'.\n  Supply it on the command line:  %s "
                                 "<path>   (or set it in game.toml).\n",
                           title, option_name);
        std::fputs(s_pick_failure.c_str(), stderr);
        return false;
    }
    std::fprintf(stderr,
                 "quillmere: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>"
                 "   (or set it in game.toml).\n",
                 echo_path(title).c_str(), option_name);
    return false;
}

void launcher_box(unsigned kind, const char *title, const std::string &text) {
    if (!g_headless && !g_hidden_window) s_dialog(kind, title, text.c_str());
}

void launcher_report(unsigned kind, const char *title, const std::string &text) {
    std::fprintf(stderr, "%s: %s\n", title, text.c_str());
    std::fflush(stderr);
    launcher_box(kind, title, text);
}

void launcher_warning(const char *title, const std::string &text) { launcher_report(LAUNCHER_BOX_WARNING, title, text); }

// A log line as a box says it: without the log's prefix and line end.
std::string_view box_text(std::string_view text) {
    if (text.substr(0, kLinePrefix.size()) == kLinePrefix) text.remove_prefix(kLinePrefix.size());
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

void launcher_refusal_box(const std::string &line, const std::string &before_text) {
    std::string text(box_text(before_text));
    if (!text.empty()) text += "\n\n";
    text += box_text(line);
    launcher_box(LAUNCHER_BOX_WARNING, (s_picker_game_name + " Could Not Start").c_str(), text);
}

int launcher_refuse(const std::string &line, const std::string &before_text) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    launcher_refusal_box(line, before_text);
    return 1;
}

const std::string &launcher_pick_failure() { return s_pick_failure; }

}  // namespace QuillmereV4
