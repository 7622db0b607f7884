// Derived discs: a legacy package's VCDIFF patch of the whole stock image, decoded once by the
// trusted xdelta3 program, checked by size and SHA-256 and kept in <mods>/cache under the plan
// fingerprint, so later runs of the same plan mount it without decoding again. A cache file is
// only ever published whole (synced, renamed, folder synced), which is why one of the right size
// is trusted without hashing it again. The patch covers a CUE sheet's first file only; the disc
// mounted is a copy of the sheet naming the derived image in its place and the stock disc's
// other files (its CD audio tracks) as they are. Also the stock image file behind the committed
// disc path.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/echo_text.h"
#include "cdrom/cue_sheet.h"
#include "mods/package/value_rules.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "platform/env.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/file_sync.h"
#include "platform/file_trust.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace QuillmereV4::runtime {

namespace fs = std::filesystem;

fs::path raw_image_path() {
    RuntimeMods &s = state();
    if (!path_has_extension_ci(s.disc_path, ".cue")) return s.disc_path;
    // The sheet as the drive reads it, so the image checked here is the one the drive plays
    // (a name written in another letter case included).
    const CueSheet sheet = parse_cue_sheet(s.disc_path);
    if (!sheet.parsed) {
        s.last_error = "cannot open disc CUE: " + s.disc_path.string();
        return {};
    }
    if (sheet.files.empty()) {
        s.last_error = "disc CUE has no source file: " + s.disc_path.string();
        return {};
    }
    return sheet.files.front().resolved.lexically_normal();
}

namespace {

// Debian's packaged decoder, used when none is named and none sits beside the program. A
// fixed path, never a PATH search: the decoder is trusted with the player's disc.
constexpr const char *kSystemDecoder = "/usr/bin/xdelta3";

bool regular_file(const fs::path &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_executable_file(const fs::path &path) { return regular_file(path) && ::access(path.c_str(), X_OK) == 0; }

bool fail(std::string message) {
    state().last_error = std::move(message);
    return false;
}

void remove_quietly(const fs::path &path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The name a sheet gives a file: quoted, which keeps blanks. The sheet reader takes a backslash
// for a separator and ends a quoted name at the next quote, so a path holding either, or a line
// break, cannot be named.
bool sheet_name(const std::string &path, std::string &out) {
    if (path.find_first_of("\"\\\r\n") != std::string::npos) return false;
    out = "\"" + path + "\"";
    return true;
}

// Whether the file at path holds exactly text; one that is missing or cannot be read does not.
bool file_holds(const fs::path &path, const std::string &text) {
    std::vector<u8> have;
    if (!read_file(path, have)) return false;
    return std::string_view(reinterpret_cast<const char *>(have.data()), have.size()) == text;
}

// The stock sheet with its first FILE naming `image` (by its name: the two lie in one folder)
// and every other FILE naming the stock file the drive would play, by its full path; every other
// line as it stands. Written as <image's stem>.cue beside the image unless a copy with the same
// text is there already (a read-only cache of an unchanged disc stays usable).
bool publish_derived_sheet(const fs::path &image, fs::path &sheet_out) {
    RuntimeMods &s = state();
    const CueSheet sheet = parse_cue_sheet(s.disc_path);
    if (!sheet.parsed) return fail("cannot open disc CUE: " + s.disc_path.string());
    if (sheet.files.empty()) return fail("disc CUE has no source file: " + s.disc_path.string());
    // The sheet's text read again as a file, as the parse read it: a FIFO put there since is
    // never waited on, a device never read without end.
    std::string sheet_text;
    if (!platform_read_file(s.disc_path, kCueSheetMaxBytes, sheet_text))
        return fail("cannot open disc CUE: " + s.disc_path.string());
    std::string text;
    std::string_view rest = sheet_text;
    for (u64 number = 0; !rest.empty(); ++number) {
        const size_t lf = rest.find('\n');
        std::string line(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (size_t k = 0; k < sheet.files.size(); ++k) {
            const CueFileRef &f = sheet.files[k];
            if (f.line != number) continue;
            std::error_code ec;
            const fs::path named = k == 0 ? image.filename() : fs::absolute(f.resolved, ec).lexically_normal();
            std::string quoted;
            if (ec || !sheet_name(path_to_utf8(named), quoted))
                return fail("cannot publish derived-disc cache: a CUE sheet cannot name " + f.resolved.string());
            line = line.substr(0, f.name_begin) + quoted + line.substr(f.name_end);
            break;
        }
        text += line;
        text += '\n';
    }
    const fs::path target = fs::path(image).replace_extension(".cue");
    if (!file_holds(target, text)) {
        const std::string temp = target.string() + ".tmp." + std::to_string(::getpid());
        PlatformPublishFailure failure;
        if (!platform_publish_private_file(target.string(), temp, {text}, &failure))
            return fail("cannot publish derived-disc cache: " + platform_error_text(failure.error));
    }
    sheet_out = target;
    return true;
}

// The disc the run mounts for the derived image: the image itself, or for a stock disc given
// as a CUE sheet, the sheet that puts the image in place of the sheet's first file.
bool mounted_disc(const fs::path &image, fs::path &out) {
    if (!path_has_extension_ci(state().disc_path, ".cue")) {
        out = image;
        return true;
    }
    return publish_derived_sheet(image, out);
}

}  // namespace

fs::path xdelta3_decoder_path() {
    const char *named = platform_env_get("QUILLMERE_XDELTA3");
    if (named != nullptr && *named != '\0') return named;
    const fs::path beside = state().manager.shipped_root().parent_path() / "xdelta3";
    if (regular_file(beside) || !is_executable_file(kSystemDecoder)) return beside;
    return kSystemDecoder;
}

bool valid_cached_disc(const fs::path &path, const ModResolution::DerivedDisc &disc) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const std::uintmax_t size = fs::file_size(path, ec);
    return !ec && size == disc.output_size;
}

namespace {

// A cache file of the right size is mounted only when no one but the player or root could have
// put it there or changed it (it and its folder, file_trust.h); any other is named in one line,
// and built again.
bool trusted_cached_disc(const fs::path &path) {
    PlatformReadFailure failure;
    const int fd = platform_open_regular(path, ~u64{0}, &failure);
    if (fd < 0) return false;
    std::string why;
    const bool trusted = platform_loaded_file_trusted(fd, path, &why);
    ::close(fd);
    if (!trusted) {
        std::fprintf(stderr, "quillmere: derived disc %s refused: it %s; it is built again\n", echo_path(path.string()).c_str(),
                     why.c_str());
    }
    return trusted;
}

}  // namespace

bool run_xdelta_decode(const fs::path &decoder, const fs::path &stock, const fs::path &patch, const fs::path &output) {
    // The program checked is the program started: a bare name is a file in the current folder,
    // which the spawner would otherwise look up along PATH.
    std::error_code ec;
    const fs::path program = decoder.is_absolute() ? decoder : fs::absolute(decoder, ec);
    if (ec) return fail("cannot start trusted xdelta3 decoder (error " + std::to_string(ec.value()) + ")");
    SpawnRequest request;
    request.argv = {program.string(), "-f", "-n", "-d", "-s", stock.string(), patch.string(), output.string()};
    request.nice = 0;
    // The decoder's output is read and dropped: stdout carries the launcher's own lines.
    const SpawnResult result = platform_spawn(request);
    // A decoder stopped on the terminal would never have gone on: it was ended, and its exit
    // code says only that it was killed. The log says why.
    if (result.stop_signal != 0) {
        std::printf("quillmere: trusted xdelta3 decoder stopped on the terminal (%s) and was ended\n",
                    platform_stop_signal_name(result.stop_signal));
        std::fflush(stdout);
    }
    if (!result.started)
        return fail("cannot start the trusted xdelta3 decoder: " + platform_start_error_text(result.error));
    // A decoder that ran but whose exit status cannot be read has not shown that it succeeded.
    const int code = result.exit_code == -1 ? 1 : result.exit_code;
    if (code != 0) return fail("trusted xdelta3 decoder failed with exit code " + std::to_string(code));
    return true;
}

bool build_derived_disc(const ModResolution &plan, fs::path &out) {
    out.clear();
    if (plan.derived_discs.empty()) return true;
    const ModResolution::DerivedDisc &disc = plan.derived_discs.front();
    RuntimeMods &s = state();

    std::string patch_sha;
    if (!sha256_file(disc.patch, patch_sha) || patch_sha != disc.patch_sha256)
        return fail(disc.package_id + ": derived-disc patch checksum failed");

    const fs::path folder = s.manager.root / "cache";
    const fs::path cache = folder / (plan.fingerprint + ".bin");
    // The cache is the player's alone, whatever the umask. A folder someone else owns or could
    // write may hold anything under the plan's name, and a disc built into it could be swapped
    // before it is mounted: nothing is taken from it or built there. One an older version left
    // open to its group (under the umask 002) is the player's again.
    std::error_code ec;
    platform_make_private_folders(folder, ec);
    if (ec) return fail("cannot create derived-disc cache: " + ec.message());
    platform_tighten_cache_folders(folder.c_str(), folder.c_str());
    std::string distrust;
    if (!platform_folder_trusted(folder, &distrust))
        return fail("derived-disc cache " + folder.string() + " refused: it " + distrust);
    if (valid_cached_disc(cache, disc) && trusted_cached_disc(cache)) return mounted_disc(cache, out);
    const fs::path decoder = xdelta3_decoder_path();
    if (!regular_file(decoder))
        return fail("this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    const fs::path stock = raw_image_path();
    if (stock.empty()) return false;

    const fs::path temp = folder / (plan.fingerprint + ".tmp." + std::to_string(::getpid()));
    remove_quietly(temp);
    std::printf("quillmere: building derived disc for %s...\n", echo_value(disc.package_id).c_str());
    std::fflush(stdout);
    if (!run_xdelta_decode(decoder, stock, disc.patch, temp)) {
        remove_quietly(temp);
        return false;
    }
    if (!valid_cached_disc(temp, disc)) {
        remove_quietly(temp);
        return fail(disc.package_id + ": derived disc has the wrong output size");
    }
    std::string output_sha;
    if (!sha256_file(temp, output_sha) || output_sha != disc.output_sha256) {
        remove_quietly(temp);
        return fail(disc.package_id + ": derived disc checksum failed");
    }
    // The decoder made it under the player's umask; the cache keeps it the player's alone.
    if (!platform_make_file_private(temp, ec)) {
        remove_quietly(temp);
        return fail("cannot publish derived-disc cache: " + ec.message());
    }
    // Whole or not at all: the bytes reach the device before the name does.
    if (!platform_sync_file(temp, ec)) {
        remove_quietly(temp);
        return fail("cannot publish derived-disc cache: " + ec.message());
    }
    fs::rename(temp, cache, ec);
    if (ec) {
        remove_quietly(cache);
        ec.clear();
        fs::rename(temp, cache, ec);
        if (ec) {
            remove_quietly(temp);
            return fail("cannot publish derived-disc cache: " + ec.message());
        }
    }
    platform_sync_folder(folder, ec);  // the file is complete either way
    std::printf("quillmere: cached derived disc %s\n", echo_path(cache.string()).c_str());
    return mounted_disc(cache, out);
}

}  // namespace QuillmereV4::runtime
