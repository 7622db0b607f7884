// The BIOS image of the session. An image is usable only when a backend exists for it: built
// into the program (QuillBIOS, installed beside the executable as bios/quillbios.bin), or
// built once from the player's own dump of a known console model. This unit finds a BIOS file
// by name, matches a file against the registered backends, accepts it (building its module
// when needed) and lists what this build accepts.
#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "config/bios_config.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_module.h"
#include "util/echo_text.h"
#include "util/hash.h"
#include "launcher/launcher.h"
#include "platform/file_read.h"
#include "platform/toolchain_names.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

std::string s_bundled_bios_rel = "bios/quillbios.bin";
std::string s_bios_exe_dir;
bool s_openbios_allowed = true;
std::string s_picker_game_name = "Quillmere";

namespace {

bool path_exists(const fs::path &p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec) && !ec;
}

fs::path absolute_or_same(const fs::path &p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

}  // namespace

fs::path resolve_bios_path(const char *name, const char *argv0) {
    if (name == nullptr || *name == '\0') return {};
    const fs::path n(name);
    if (path_exists(n)) return absolute_or_same(n);
    const fs::path rom = resolve_bios_rom(n);
    if (rom != n) return absolute_or_same(rom);
    if (n.is_absolute()) return n;
    const fs::path exe_dir = absolute_or_same(exe_dir_from_argv(argv0));
    const fs::path up = find_upward(exe_dir, n);
    if (!up.empty()) return up / n;
    for (fs::path d = exe_dir; !d.empty();) {
        const fs::path r = resolve_bios_rom(d / n);
        if (r != d / n && path_exists(r)) return r;
        const fs::path parent = d.parent_path();
        if (parent.empty() || parent == d) break;
        d = parent;
    }
    const fs::path v4 = find_upward(exe_dir, fs::path("quillmere-v4") / n);
    if (!v4.empty()) return v4 / "quillmere-v4" / n;
    return n;
}

// The image is read in blocks for its CRC: a file named as a BIOS may be of any size, and only
// an exact match with a registered image counts. Opened as a file (a folder, a FIFO or a device
// is refused by what it is, never measured or waited on); the read stops at the length measured
// at the open, so a file that grows meanwhile is not followed.
const PSXBiosBackend *bios_backend_for_file(const fs::path &path, u32 *crc_out, u64 *length_out,
                                            PlatformReadFailure *failure) {
    PlatformReadFailure local;
    u64 length = 0;
    std::FILE *in = platform_fopen_regular(path, ~u64{0}, failure ? failure : &local, "rb", &length);
    if (!in) return nullptr;
    if (length_out) *length_out = length;
    if (length == 0) {
        std::fclose(in);
        return nullptr;
    }
    std::vector<char> block(64 * 1024);
    u32 reg = 0xFFFFFFFFu;
    u64 read = 0;
    while (read < length) {
        const size_t want = static_cast<size_t>(std::min<u64>(block.size(), length - read));
        const size_t got = std::fread(block.data(), 1, want, in);
        if (got == 0) break;
        reg = crc32_update(reg, block.data(), got);
        read += got;
    }
    std::fclose(in);
    if (read < length) return nullptr;
    const u32 crc = reg ^ 0xFFFFFFFFu;
    if (crc_out) *crc_out = crc;
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PSXBiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->size == length && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

std::string bios_accepted_images() {
    std::string text;
    auto add = [&](const std::string &item) { text += (text.empty() ? "" : ", ") + item; };
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const PSXBiosBackend *b = psx_bios_registry[i];
        if (!b || !b->image || b->image->bundled) continue;
        add(std::string(b->image->image_id ? b->image->image_id : "?") + " (" + std::to_string(b->image->size / 1024) +
            " KB)");
    }
    if (!s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str())) {
        for (const PSXKnownBiosImage &k : psx_known_bios_images) {
            if (text.find(k.model_id) != std::string::npos) continue;
            add(std::string(k.model_id) + " (" + std::to_string(k.size / 1024) + " KB, built on first use)");
        }
    }
    return text.empty() ? "(this build ships its own BIOS)" : text;
}

std::string bios_refusal_reason(const fs::path &path) {
    u32 crc = 0;
    u64 length = 0;
    PlatformReadFailure failure;
    if (bios_backend_for_file(path, &crc, &length, &failure)) return {};
    if (failure.missing()) return "file not found";
    // A folder, a FIFO, a device, a link to nothing, a file that cannot be read: said as what
    // it is ("is a directory").
    if (!failure.what.empty()) return failure.what;
    if (length == 0) return "empty or unreadable file";
    // A known model runs once its module is built; an install that cannot build one refuses it
    // as what it is, not as an unknown image.
    const char *model = length <= 0xFFFFFFFFu ? psx_bios_module_known_id(crc, static_cast<u32>(length)) : nullptr;
    if (model) {
        if (!s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str())) return {};
        return std::string(model) + ", a known model, but module building is unsupported here (no " +
               toolchain_names::folder + "/ beside the program)";
    }
    if (length != 512 * 1024)
        return std::to_string(length) + " bytes, where a BIOS image has 524288";
    char text[64];
    std::snprintf(text, sizeof text, "unknown image, CRC32 %08X", crc);
    return text;
}

void bios_note_fallback(const fs::path &path, const std::string &reason) {
    const PSXBiosBackend *bundled = psx_bios_bundled();
    const char *name = bundled && bundled->image && bundled->image->image_id ? bundled->image->image_id : "BIOS";
    launcher_warning("BIOS Refused", "BIOS " + echo_path(path.string()).str() + " refused (" + reason +
                                         "); using the bundled " + name + " instead");
}

bool validate_bios_for_launch(const fs::path &path) {
    u32 crc = 0;
    u64 length = 0;
    PlatformReadFailure failure;
    const PSXBiosBackend *backend = bios_backend_for_file(path, &crc, &length, &failure);
    if (backend) return psx_bios_activate(backend) != 0;
    if (failure.not_a_file()) {
        // Not a file at all: no length or CRC to show, only what stands there.
        launcher_warning("BIOS Mismatch", "'" + echo_path(path.string()).str() + "' " + failure.what +
                                              ", not a BIOS image.\n\nThis build accepts: " + bios_accepted_images());
        return false;
    }
    const char *model = nullptr;
    if (!s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()) && length <= 0xFFFFFFFFu)
        model = psx_bios_module_known_id(crc, static_cast<u32>(length));
    if (model) {
        const std::string p = path.string();
        if (!psx_bios_module_is_cached(p.c_str(), s_bios_exe_dir.c_str())) {
            launcher_report(LAUNCHER_BOX_INFORMATION, "Preparing your BIOS",
                            std::string(model) +
                                " is not part of this build, so it will be compiled from your own image now. This "
                                "happens once and can take a minute; the game starts when it finishes.");
        }
        char err[256] = {0};
        backend = psx_bios_module_acquire(p.c_str(), s_bios_exe_dir.c_str(), 1, err, sizeof err);
        if (backend) return psx_bios_activate(backend) != 0;
        launcher_warning("BIOS Not Prepared", std::string("Could not build a backend for this BIOS: ") + err +
                                                  "\n\nSee the log beside the executable. Clear the BIOS field to play "
                                                  "on the bundled QuillBIOS.");
        return false;
    }
    char head[96];
    std::snprintf(head, sizeof head, "That BIOS (%llu bytes, CRC32 %08X)", static_cast<unsigned long long>(length), crc);
    launcher_warning("BIOS Mismatch", std::string(head) +
                                          " is not an image this build was compiled from.\n\nThis build accepts: " +
                                          bios_accepted_images() +
                                          "\n\nThe compiled-in code would execute against mismatched data and crash.");
    return false;
}

bool activate_session_bios(const fs::path &path, bool rematch) {
    const char *suffix = rematch ? " (rematch)" : "";
    if (!validate_bios_for_launch(path)) {
        launcher_refuse("quillmere: BIOS activate failed for " + echo_path(path.string()).str() + suffix + "\n");
        return false;
    }
    // A later session may have chosen another image than the one the process booted first.
    if (rematch) {
        const PSXBiosImage &b = psx_bios_image;
        std::printf("quillmere: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                    b.image_id ? b.image_id : "?", b.bundled ? 1 : 0, b.deliver_event_ret, b.shell_entry_phys);
    }
    return true;
}

}  // namespace QuillmereV4
