// Overlay set-up on the launch thread. One routine decides, before the disc and the BIOS are
// chosen, where captured overlay code goes (the environment, then .quillmere.env/.env files,
// then the executable's folder, or the player's where that cannot be written), initialises the
// shard loader and its blocklist, probes the toolchain folder beside the executable for the
// compiler tier, builds the outside builder's command line and hands it to the autocompile
// child. Nothing here touches state the main thread uses before it joins the launch thread.
#include "overlays/overlay_launch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "util/echo_text.h"
#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "config/launch_timing.h"
#include "config/value_readers.h"
#include "core/dispatch/dispatch.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlay_loader.h"
#include "platform/env.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/file_trust.h"
#include "platform/program_files.h"
#include "platform/toolchain_names.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int> s_backend_active{0};

std::string trim(const std::string &s) {
    const char *ws = " \t\r\n\f\v";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string env_text(const char *name) {
    const char *v = platform_env_get(name);
    return v ? v : "";
}

// Environment files are a few lines; a larger one is no such file.
constexpr u64 kEnvFileMax = 64 * 1024;

// Tells why a file the set-up looked for was passed over: refused for what it is, its size,
// its owner or its mode, or a read that failed. A file that is not there, or cannot be opened,
// is passed over in silence.
void say_skipped(const char *what, const fs::path &file, const PlatformReadFailure &failure) {
    if (!failure.not_regular && !failure.too_large && !failure.read_failed) return;
    std::fprintf(stderr, "quillmere: %s %s skipped: %s%s\n", what, echo_path(file.string()).c_str(),
                 failure.read_failed ? "" : "it ", failure.what.c_str());
}

// Reads one environment file; true when it was read. Sets file/dir and their base. The file is
// opened as a file (a FIFO or a device cannot hold the start), and one that someone other than
// the player or root could have written is skipped in words: it would decide where captures go.
bool read_env_file(const fs::path &file, std::string &capture_file, std::string &capture_dir, fs::path &base) {
    PlatformReadFailure failure;
    std::FILE *f = platform_fopen_regular(file, kEnvFileMax, &failure);
    if (!f) {
        say_skipped("environment file", file, failure);
        return false;
    }
    std::string why;
    if (!platform_file_trusted(fileno(f), &why)) {
        std::fclose(f);
        std::fprintf(stderr, "quillmere: environment file %s skipped: it %s\n", echo_path(file.string()).c_str(),
                     why.c_str());
        return false;
    }
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    const bool read_failed = std::ferror(f) != 0;
    std::fclose(f);
    if (read_failed) {
        failure = {};
        failure.read_failed = true;
        failure.what = "it cannot be read";
        say_skipped("environment file", file, failure);
        return false;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES") capture_file = value;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT") capture_dir = value;
        else continue;
        base = file.parent_path();
    }
    return true;
}

void find_env_files(const fs::path &project_root, const fs::path &exe, std::string &capture_file,
                    std::string &capture_dir, fs::path &base) {
    std::vector<fs::path> candidates{project_root / ".quillmere.env", project_root / ".env"};
    fs::path dir = exe;
    for (int i = 0; i < 8; ++i) {
        candidates.push_back(dir / ".quillmere.env");
        const fs::path parent = dir.parent_path();
        if (parent == dir || dir.empty()) break;
        dir = parent;
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        const fs::path &c = candidates[i];
        // With game.toml beside the program, the project's folder is the program's: a file
        // already looked at is not read (or said to be skipped) twice.
        const auto same = [&](const fs::path &earlier) { return earlier.lexically_normal() == c.lexically_normal(); };
        if (std::any_of(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(i), same)) continue;
        if (!read_env_file(c, capture_file, capture_dir, base)) continue;
        if (!capture_file.empty() || !capture_dir.empty()) return;
    }
}

bool path_exists(const fs::path &p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// First line of compiler.txt without trailing blanks, CR and LF, when it names something.
std::string probe_gcc_path(const fs::path &tc) {
    const fs::path file = tc / toolchain_names::compiler_txt;
    std::string text;
    PlatformReadFailure failure;
    if (!platform_read_file(file, kEnvFileMax, text, &failure)) {
        say_skipped("compiler list", file, failure);
        return {};
    }
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return !line.empty() && path_exists(line) ? line : std::string();
}

}  // namespace

extern "C" {

const char *overlay_backend_name(unsigned code) {
    switch (code) {
    case 1: return "gcc";
    case 3: return "tcc";
    case 4: return "auto-no-gcc";
    default: return "auto";
    }
}

int overlay_backend_resolve(const char *preference, int gcc_toolchain) {
    int pref = 0;
    if (preference && *preference) {
        if (std::strcmp(preference, "gcc") == 0) pref = 1;
        else if (std::strcmp(preference, "tcc") == 0) pref = 3;
        else if (std::strcmp(preference, "auto-no-gcc") == 0) pref = 4;
    }
    int result = 0;
    if (const char *env = platform_env_get("PSX_OVERLAY_BACKEND"); env && *env) {
        if (std::strcmp(env, "gcc") == 0) result = 1;
        else if (std::strcmp(env, "tcc") == 0 || std::strcmp(env, "auto-no-gcc") == 0) result = 3;
        else if (std::strcmp(env, "auto") == 0) result = gcc_toolchain ? 1 : 3;
    }
    if (result == 0) {
        if (pref == 4) result = 3;
        else if (pref == 1 || pref == 3) result = pref;
        else result = gcc_toolchain ? 1 : 3;
    }
    s_backend_active.store(result);
    return result;
}

int overlay_backend_active(void) { return s_backend_active.load(); }

}  // extern "C"

namespace QuillmereV4 {

fs::path resolve_overlay_capture_path(const fs::path &base, const std::string &text) {
    const fs::path p(text);
    return host_path_is_absolute(p) ? p : base / p;
}

std::string quote_argument(const std::string &text) {
    std::string q = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string build_default_autocompile_command(const std::string &compiler, const fs::path &exe_dir,
                                              const std::string &capture_store, const std::string &game_config_path,
                                              const std::string &gcc_path) {
    namespace tn = toolchain_names;
    const fs::path tc = exe_dir / tn::folder;
    std::string c = quote_argument((tc / tn::python).string()) + " ";
    c += quote_argument((tc / tn::overlay_script).string());
    c += " --captures " + quote_argument(capture_store);
    c += " --game-toml " + quote_argument(game_config_path.empty() ? std::string("game.toml") : game_config_path);
    c += " --recompiler " + quote_argument((tc / tn::game_recompiler).string());
    c += " --runtime-include " + quote_argument((tc / tn::include_dir).string());
    c += " --project-root " + quote_argument(tc.string());
    c += " --out-dir " + quote_argument(platform_written_place(exe_dir / "cache").string());
    if (g_psx_cps_mode != 0) c += " --cps";
    c += " --compiler " + compiler;
    if (compiler == "gcc" && !gcc_path.empty()) c += " --gcc " + quote_argument(gcc_path);
    if (compiler == "tcc") c += " --tcc " + quote_argument((tc / tn::tcc).string());
    return c;
}

OverlaySetupInputs overlay_setup_inputs(const GameConfig &game, const fs::path &exe_dir,
                                        const std::string &game_config_path) {
    OverlaySetupInputs in;
    in.exe_dir = exe_dir;
    in.project_root = game.project_root;
    in.game_id = game.id;
    in.capture_history = game.runtime.overlay_capture_history;
    in.capture_persist_dir = game.runtime.overlay_capture_persist_dir;
    in.config_hash = overlay_codegen_config_hash(game);
    in.native_block = game.runtime.overlay_native_block;
    in.backend_preference = game.runtime.overlay_backend;
    in.game_config_path = game_config_path;
    in.gcc_command_set = game.runtime.has_overlay_autocompile_cmd;
    in.gcc_command = game.runtime.overlay_autocompile_cmd;
    in.tcc_command_set = game.runtime.has_overlay_autocompile_cmd_tcc;
    in.tcc_command = game.runtime.overlay_autocompile_cmd_tcc;
    return in;
}

void run_overlay_setup(const OverlaySetupInputs &in) {
    HostLaunchTimingScope scope(k_launch_stage_overlay_worker);
    const fs::path exe = in.exe_dir;
    // Written beside the program, or in the player's folder where the program's cannot be
    // written; the toolchain and the environment files are read beside the program.
    const fs::path cache_root = platform_written_place(exe / "cache");
    const fs::path default_store = platform_written_place(exe / "overlay_captures.json");

    // Where captures go: the environment, else the first environment file that names it.
    std::string capture_file = env_text("PSX_OVERLAY_CAPTURES");
    std::string capture_dir = env_text("PSX_OVERLAY_CAPTURE_ROOT");
    fs::path base = in.project_root;
    if (capture_file.empty() && capture_dir.empty()) find_env_files(in.project_root, exe, capture_file, capture_dir, base);
    fs::path store;
    if (!capture_file.empty()) store = resolve_overlay_capture_path(base, capture_file);
    else if (!capture_dir.empty()) store = resolve_overlay_capture_path(base, capture_dir) / in.game_id / "overlay_captures.json";
    else store = default_store;
    store = platform_written_place(store);
    {
        // The store's folders, when the program makes them, are the player's alone whatever the
        // umask: the builder compiles what the store holds.
        std::error_code ec;
        platform_make_private_folders(store.parent_path(), ec);
        if (ec) {
            std::fprintf(stderr, "quillmere: cannot create overlay capture store %s: %s\n",
                         echo_path(store.parent_path().string()).c_str(), ec.message().c_str());
            store = default_store;
        } else {
            store = store.lexically_normal();
        }
    }
    if (!overlay_capture_set_path(store.c_str())) {
        store = default_store;
        if (!overlay_capture_set_path(store.c_str())) {
            // The program's own folder is too deep for the store: the way out, in words.
            throw std::runtime_error("overlay capture path exceeds runtime limit: " + store.string() + " is " +
                                     std::to_string(store.string().size()) +
                                     " bytes, over the limit of 767; set PSX_OVERLAY_CAPTURES (in the environment or "
                                     "a .quillmere.env file) to a shorter path, or move the program to a folder "
                                     "with a shorter path");
        }
    }
    std::printf("quillmere: additive overlay capture store = %s (+ .d history)\n", echo_path(store.string()).c_str());
    // Captures and shards that cannot be written are said once each: without them no shard is
    // ever built, and the builder is not started for runs that could only fail. Capture itself
    // stays off then: every snapshot (a copy of RAM, a writer thread's retries) could only fail,
    // and the run's end would repeat the line above as errors.
    int store_error = 0;
    const bool store_writable = platform_folder_writable(store.parent_path(), &store_error);
    overlay_capture_set_enabled(store_writable ? 1 : 0);
    if (!store_writable)
        std::fprintf(stderr, "quillmere: overlay captures cannot be written to %s (%s); no captured code is kept, so no "
                             "shard is built this run\n",
                     echo_path(store.parent_path().string()).c_str(), platform_error_text(store_error).c_str());

    // History and its persist folder.
    std::string history_dir;
    if (in.capture_history && !in.capture_persist_dir.empty()) {
        // An absolute folder replaces the root.
        const fs::path dir = platform_written_place(in.project_root / in.capture_persist_dir);
        std::error_code ec;
        platform_make_private_folders(dir, ec);
        if (ec)
            std::fprintf(stderr, "quillmere: cannot create overlay capture history %s: %s\n",
                         echo_path(dir.string()).c_str(), ec.message().c_str());
        else history_dir = dir.string();
    }
    overlay_capture_configure_history(in.capture_history ? 1 : 0, history_dir.empty() ? nullptr : history_dir.c_str(),
                                      in.game_id.c_str());

    // The loader and its blocklist.
    overlay_loader_init(cache_root.c_str(), in.game_id.c_str(), in.config_hash);
    int cache_error = 0;
    const bool cache_writable = platform_folder_writable(cache_root, &cache_error);
    if (!cache_writable)
        std::fprintf(stderr, "quillmere: overlay shard cache %s cannot be written (%s); no shard is built this run, "
                             "and overlay code without one runs interpreted\n",
                     echo_path(cache_root.string()).c_str(), platform_error_text(cache_error).c_str());
    for (u32 a : in.native_block) overlay_loader_native_block_add(a);
    if (!in.native_block.empty())
        std::printf("quillmere: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");

    // Toolchain probe and tier.
    overlay_autocapture_set_enabled(0);
    const fs::path tc = exe / toolchain_names::folder;
    const bool python_present = path_exists(tc / toolchain_names::python);
    const std::string gcc_path = probe_gcc_path(tc);
    const int gcc_usable =
        (python_present || in.gcc_command_set) && (autocompile_toolchain_available() || !gcc_path.empty()) ? 1 : 0;
    const char *pref = in.backend_preference.empty() ? nullptr : in.backend_preference.c_str();
    const int backend = overlay_backend_resolve(pref, gcc_usable);

    // The builder's command.
    std::string command;
    const std::string game_toml = in.game_config_path;
    if (backend == 3) {
        if (in.tcc_command_set) {
            command = in.tcc_command;
        } else if (python_present) {
            command = build_default_autocompile_command("tcc", exe, store.string(), game_toml, gcc_path);
            std::printf("quillmere: tcc tier using bundled toolchain (%s)\n", echo_path(tc.string()).c_str());
        } else {
            std::printf("quillmere: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        echo_path(tc.string()).c_str());
        }
    } else {
        if (in.gcc_command_set) {
            command = in.gcc_command;
        } else if (python_present) {
            command = build_default_autocompile_command("gcc", exe, store.string(), game_toml, gcc_path);
            std::printf("quillmere: gcc tier using bundled toolchain (%s) with %s\n", echo_path(tc.string()).c_str(),
                        gcc_path.empty() ? "gcc from PATH" : echo_path(gcc_path).c_str());
        }
    }
    if (const std::string env = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD"); !env.empty()) {
        command = env;
        std::printf("quillmere: overlay autocompile command overridden by environment\n");
    }

    if (const char *off = platform_env_get("PSX_OVERLAY_AUTOCOMPILE_OFF"); off && off[0] != '\0' && off[0] != '0') {
        std::printf("quillmere: overlay autocompile disabled by environment\n");
    } else if (!command.empty() && overlay_loader_cache_usable() && cache_writable && store_writable) {
        autocompile_set_cache_paths(cache_root.c_str(), store.c_str());
        std::string cwd = in.project_root.string();
        if (const std::string env = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD"); !env.empty()) cwd = env;
        autocompile_configure(command.c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("quillmere: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                    overlay_backend_name(static_cast<unsigned>(backend)), echo_path(cache_root.string()).c_str(),
                    echo_path(store.string()).c_str());
    }
    code_provider_init(pref, gcc_usable);
    std::fflush(stdout);
    scope.set_ok();
}

}  // namespace QuillmereV4
