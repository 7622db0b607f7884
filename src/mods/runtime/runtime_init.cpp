// The runtime record, its initialisation and its small accessors, the image fingerprint that
// gives the executable and the disc their identities, and the per-user cache folder.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "cdrom/disc_path.h"
#include "cdrom/iso_reader.h"
#include "util/echo_text.h"
#include "util/hash.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/package/value_rules.h"
#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/program_files.h"
#include "savestate/netplay/netplay_profile.h"

namespace QuillmereV4 {

namespace fs = std::filesystem;

namespace {

bool s_content_negotiation = false;

std::string sanitized_folder_name(const std::string &game_id) {
    std::string name = game_id;
    for (char &c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep) c = '_';
    }
    return name.empty() ? std::string("game") : name;
}

bool targets_game(const ModPackage &package, const std::string &game_id) {
    for (const ModTarget &t : package.targets)
        if (t.game_id == game_id || t.game_id == "*") return true;
    return false;
}

// Gives each selected HD texture plugin of this game without a chosen pack folder the folder
// texture-packs/<game> under the mods root, with its replacements/ and dumps/.
void provision_texture_packs(runtime::RuntimeMods &s, const fs::path &root, const std::string &game_id) {
    const std::string folder_name = sanitized_folder_name(game_id);
    for (const auto &[id, versions] : s.manager.catalog) {
        (void)versions;
        const ModPackage *package = s.manager.selected_package(id);
        if (package == nullptr || !targets_game(*package, game_id)) continue;
        for (const ModPlugin &plugin : package->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            if (!s.manager.feature_resource_path(id, plugin.feature, "pack").empty()) continue;
            const ModResource *pack = find_resource(*package, plugin.feature, "pack");
            if (pack == nullptr || (pack->format != "folder" && pack->format != "directory")) continue;
            std::error_code ec;
            const fs::path folder = fs::absolute(root / "texture-packs" / folder_name, ec);
            if (!ec) fs::create_directories(folder / "replacements", ec);
            if (!ec) fs::create_directories(folder / "dumps", ec);
            if (ec) {
                std::fprintf(stderr, "quillmere: texture pack folder: %s\n", ec.message().c_str());
                continue;
            }
            std::string error;
            if (!s.manager.set_feature_resource_path(id, plugin.feature, "pack", folder, &error))
                std::fprintf(stderr, "quillmere: texture pack folder: %s\n", error.c_str());
        }
    }
}

bool fail_with(std::string *error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

}  // namespace

// The offline manager a netplay commit sets aside; released at initialisation and at exit.
std::optional<ModPackageManager> &offline_manager_before_netplay() {
    static std::optional<ModPackageManager> manager;
    return manager;
}

namespace runtime {

u32 g_entry_watch = kNoEntryWatch;

void clear_plan(RuntimeMods &s) {
    clear_function_entry_hooks();
    s.extents.clear();
    s.audio_tracks.clear();
    s.extent_base = 0;
    s.plan = ModResolution{};
    s.offered_plan = ModResolution{};
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.effective_disc_path.clear();
    s.main_writes_done = false;
    s.main_writes_rejected = false;
    s.disc_patches_enabled = false;
    s.disc_patches_failed = false;
    s.own_view = false;
    s.last_error.clear();
}

void clear_function_entry_hooks() {
    active_function_entry_hooks().clear();
    active_guest_functions().clear();
    active_instruction_hooks().clear();
    g_psx_mod_function_entry_hooks = static_cast<s32>(game_netplay_entry_hooks().size());
    g_psx_mod_guest_functions = 0;
    g_psx_mod_instruction_hooks = 0;
}

}  // namespace runtime

bool mod_runtime_initialize(const fs::path &root, const std::string &game_id, u32 entry_pc, const fs::path &exe_path,
                            std::string *error) {
    mod_runtime_arm_machine_hooks();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    runtime::RuntimeMods &s = runtime::state();
    offline_manager_before_netplay().reset();
    mod_runtime_set_session_plan_fp("");
    s.manager.set_root({});
    runtime::clear_plan(s);
    s.activating = false;
    s.current_plugin = nullptr;  // it pointed into the plan
    s.current_cpu = nullptr;
    s.finish_requested = false;
    s.game_id.clear();
    s.exe_sha256.clear();
    s.disc_sha256.clear();
    s.disc_path.clear();
    s.entry_pc = 0;
    s.initialized = false;
    runtime::refresh_entry_watch(s);

    s.manager.set_root(platform_written_place(root), root);
    // The selection kept beside the program while it could be written there (or the one a
    // package ships) is the player's starting selection where the program's folder cannot be.
    bool adopt_failed = false;
    if (const std::string line = platform_adopt_beside(root / "state.toml", &adopt_failed); !line.empty())
        std::fprintf(adopt_failed ? stderr : stdout, "%s\n", line.c_str());
    s.game_id = game_id;
    s.entry_pc = entry_pc & 0x1FFFFFFFu;
    if (!s.manager.scan(&s.last_error) || !s.manager.load_state(&s.last_error)) {
        if (error) *error = s.last_error;
        return false;
    }
    if (const std::string note = s.manager.state_kept_note(); !note.empty())
        std::fprintf(stderr, "quillmere: %s\n", echo_path(note).c_str());
    for (const std::string &text : s.manager.ignored_manifests)
        std::fprintf(stderr, "quillmere: mod manifest ignored: %s\n", echo_path(text).c_str());
    for (const std::string &id : s.manager.dormant_selections())
        std::printf("quillmere: mod selection kept but inactive: %s is not in this build's mod catalog\n",
                    echo_value(id).c_str());
    provision_texture_packs(s, s.manager.root, game_id);
    if (!sha256_file(exe_path, s.exe_sha256, &s.last_error)) {
        s.exe_sha256.clear();
        s.last_error.clear();
    }
    s.initialized = true;
    runtime::refresh_entry_watch(s);
    return true;
}

void mod_runtime_set_netplay_content_negotiation(bool enabled) { s_content_negotiation = enabled; }
bool mod_runtime_netplay_content_negotiation() { return s_content_negotiation; }

const std::string &mod_runtime_fingerprint() { return runtime::state().plan.fingerprint; }
const fs::path &mod_runtime_root() { return runtime::state().manager.root; }
const fs::path &mod_runtime_effective_disc_path() { return runtime::state().effective_disc_path; }

bool sha256_file(const fs::path &path, std::string &out, std::string *error) {
    out.clear();
    if (path.empty()) return true;
    const DiscPathResolution where = resolve_disc_path(path);
    const fs::path mount = where.mount_path.empty() ? path : where.mount_path;
    const fs::path data = where.data_path.empty() ? mount : where.data_path;
    std::string ext = mount.extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    u8 digest[32];
    if (ext == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(mount.string())) return fail_with(error, "cannot decode image fingerprint: " + path.string());
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        // A track stored without raw sectors counts its 2,048 user bytes, so a CHD made from a
        // cooked image has that image's identity, as one made from a raw .bin has the .bin's.
        u8 sector[2352];
        const u32 count = reader.GetSectorCount();
        for (u32 lba = 0; lba < count; ++lba) {
            size_t size = sizeof sector;
            if (!reader.ReadRawSector(lba, sector)) {
                if (!reader.ReadSector(lba, sector))
                    return fail_with(error, "cannot finish decoding image fingerprint: " + path.string());
                size = 2048;
            }
            psx_sha256_update(&ctx, sector, size);
        }
        psx_sha256_final(&ctx, digest);
    } else {
        // Opened as a file: a FIFO named as the game's exe or disc is refused at once (never
        // waited on), a device by what it is, and the hash ends at the size measured at the open.
        u64 size = 0;
        std::FILE *f = platform_fopen_regular(data, ~u64{0}, nullptr, "rb", &size);
        const int rc = f ? psx_sha256_stream(f, size, digest) : 1;
        if (f) std::fclose(f);
        if (rc == 1) return fail_with(error, "cannot fingerprint image: " + data.string());
        if (rc != 0) return fail_with(error, "cannot finish fingerprinting image: " + data.string());
    }
    out = lowercase_hex(digest, sizeof digest);
    return true;
}

// Always an absolute folder: a relative one would put the player's files wherever the program
// happened to be started. A variable naming a relative path is passed over (as the XDG rules
// ask), and the temporary folder is TMPDIR only when it names an existing folder, else /tmp.
fs::path mod_local_app_data() {
    auto env = [](const char *name) -> const char * {
        const char *v = platform_env_get(name);
        return (v != nullptr && *v == '/') ? v : nullptr;
    };
    if (const char *v = env("LOCALAPPDATA")) return v;
    if (const char *v = env("XDG_CACHE_HOME")) return v;
    if (const char *v = env("HOME")) return fs::path(v) / ".cache";
    std::error_code ec;
    if (const char *v = env("TMPDIR"); v && fs::is_directory(v, ec)) return v;
    return "/tmp";
}

fs::path mod_runtime_imports_root() { return mod_local_app_data() / "quillmere" / "imports"; }

}  // namespace QuillmereV4
