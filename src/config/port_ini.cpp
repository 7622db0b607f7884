#include "config/port_ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "util/echo_text.h"
#include "util/number_reader.h"
#include "config/newer_format.h"
#include "platform/env.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/program_files.h"
#include "util/utf8_bom.h"

namespace fs = std::filesystem;

KestrixPortConfig kestrix_port;

namespace {

constexpr const char *kHeader = "# Brackenfold native port settings\n";
// The file's format: a comment line "# format_version=N" that a later release writes when its
// file is no longer read as this one (every reader before it passes comments over, and drops
// them when it saves). A file without one is of format 1, the one this build reads and writes.
constexpr const char *kFormatLine = "# format_version=";
constexpr int kFormat = 1;
// Far above any settings file the menus write; a larger one is no settings file.
constexpr u64 kMaxBytes = 1 << 20;

fs::path with_suffix(const fs::path &file, const char *suffix) {
    fs::path p = file;
    p += suffix;
    return p;
}

// A save's temporary file that a kill left whole: the header first, the last line ended.
bool complete_save(const std::string &text) {
    return text.size() > std::strlen(kHeader) && text.compare(0, std::strlen(kHeader), kHeader) == 0 &&
           text.back() == '\n';
}

// The file is missing: a save that a kill stopped between moving the old file to ".bak" and the
// new one into place (as earlier versions saved) left the new text in ".tmp" and the old in
// ".bak". The whole new text is put in place, else the old; either is said in one line. True
// with text read when one was found.
bool restore(const fs::path &file, std::string &text) {
    for (const char *suffix : {".tmp", ".bak"}) {
        const fs::path from = with_suffix(file, suffix);
        if (!platform_read_file(from, kMaxBytes, text)) continue;
        if (std::strcmp(suffix, ".tmp") == 0 && !complete_save(text)) continue;
        std::error_code ec;
        fs::rename(from, file, ec);
        if (ec)
            std::fprintf(stderr, "quillmere: '%s' was missing; read from '%s', which cannot be moved back (%s)\n",
                         echo_path(file.string()).c_str(), echo_path(from.string()).c_str(), ec.message().c_str());
        else
            std::fprintf(stderr, "quillmere: '%s' was missing; restored from '%s'\n", echo_path(file.string()).c_str(),
                         echo_path(from.string()).c_str());
        return true;
    }
    text.clear();
    return false;
}

}  // namespace

void KestrixPortConfig::load(const fs::path &file) {
    path = platform_written_place(file);
    folder = file.parent_path();
    values.clear();
    kept_newer_format = 0;
    // Temporary files of saves that ended runs left, beside the file a save replaces.
    fs::path target;
    if (platform_output_target(path, target, nullptr)) {
        platform_publish_sweep(target.string());
        platform_publish_sweep(with_suffix(target, ".bak").string());
    }
    const fs::path from = platform_read_place(file);
    std::string text;
    PlatformReadFailure why;
    if (!platform_read_file(from, kMaxBytes, text, &why)) {
        if (!why.missing()) {
            std::fprintf(stderr, "quillmere: '%s' %s; the port settings keep their defaults\n",
                         echo_path(from.string()).c_str(), why.what.c_str());
            return;
        }
        if (!restore(path, text)) return;
    }
    // A UTF-8 byte-order mark before the first line (Windows editors write one) is passed over.
    size_t at = utf8_bom_size(text);
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        if (line.starts_with(kFormatLine)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const int format = num_or<int>(std::string_view(line).substr(std::strlen(kFormatLine)), kNumDec, kFormat);
            if (format > kFormat) {
                // A newer release's settings: nothing of them is used and the file is not saved over.
                values.clear();
                kept_newer_format = format;
                config_say_newer_format_kept(from.string(), format, 1, kFormat);
                return;
            }
        }
        if (line[0] == '#') continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string KestrixPortConfig::get(const std::string &key, const std::string &fallback) const {
    const auto it = values.find(key);
    return it != values.end() ? it->second : fallback;
}

int KestrixPortConfig::number(const std::string &key, int fallback) const {
    const auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return fallback;
    // The whole text a decimal number (blanks before it allowed, as C reads them); a number
    // outside the range is refused however large, never wrapped into it.
    return num_or<int>(it->second, NumRule{.skip_space = true}, fallback, -1, 32767);
}

void KestrixPortConfig::assign(std::initializer_list<std::pair<const char *, std::string>> keys) {
    std::map<std::string, std::string> next = values;
    for (const auto &[key, value] : keys) next[key] = value;
    values.swap(next);
}

namespace {

// Makes bak hold the file's present text before it is replaced, without a moment when the file
// itself is missing: a second name for the same file (renamed over bak, so bak too is never
// half there), or a copy where the file system has no hard links. True when there is nothing to
// keep (no file, or no regular file behind the name).
bool keep_backup(const std::string &file, const std::string &bak) {
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISREG(st.st_mode)) {
        const std::string linked = platform_publish_temp_name(bak);
        if (::link(file.c_str(), linked.c_str()) == 0) {
            const bool kept = ::rename(linked.c_str(), bak.c_str()) == 0;
            // A rename between two names of one file (a bak that a failed save left as a name
            // of the file itself) changes nothing and leaves the new name: it goes either way.
            ::unlink(linked.c_str());
            return kept;
        }
    }
    std::string old;
    PlatformReadFailure why;
    if (!platform_read_file(file, kMaxBytes, old, &why)) return why.error == ENOENT || why.not_regular;
    return platform_publish_file(bak, old);
}

}  // namespace

bool KestrixPortConfig::save() const {
    if (path.empty() || kept_newer_format != 0) return false;
    // Running out of memory fails the save like any other error, and comes before the file is
    // replaced (every allocation of a publication precedes its temporary file), so it stays.
    try {
        std::string text = kHeader;
        for (const auto &[k, v] : values) {
            text += k;
            text += '=';
            text += v;
            text += '\n';
        }
        // A link stays a link and the file it names is replaced; what is no file to replace (a
        // folder, a FIFO, a device) or links that loop are left as they are, and the save fails.
        fs::path target;
        if (!platform_output_target(path, target, nullptr)) return false;
        const std::string file = target.string();
        return keep_backup(file, file + ".bak") && platform_publish_file(file, text);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

namespace {

struct Export {
    const char *key;
    const char *variable;
    bool display;  // still exported when the original presentation is under test
};

const Export k_exports[] = {
    {"fill", "PS1_KESTRIX_FILL_SCREEN", true},
    {"aspect", "PS1_KESTRIX_OUTPUT_ASPECT", true},
    {"width", "PS1_KESTRIX_WINDOW_WIDTH", true},
    {"height", "PS1_KESTRIX_WINDOW_HEIGHT", true},
    {"refresh", "PS1_KESTRIX_REFRESH_HZ", true},
    {"resolution", "PSX_INTERNAL_RESOLUTION", false},
    {"aa", "PSX_AA_MODE", false},
    {"filter", "PSX_TEXTURE_FILTER", false},
    {"geometry", "PSX_GEOMETRY_CORRECTION", false},
    {"perspective", "PSX_PERSPECTIVE_TEXTURING", false},
    {"cpu", "PSX_PGXP_CPU_MODE", false},
    {"color", "PSX_PGXP_COLOR", false},
    {"lod", "PSX_TEXTURE_LOD", false},
    {"aniso", "PSX_ANISO", false},
    {"fmv", "PSX_FMV_CHROMA", false},
    {"vsync", "PSX_VSYNC", false},
    {"bloom", "PSX_BLOOM", false},
};

bool testing_original() { return platform_env_flag_is_1("PS1_KESTRIX_TEST_ORIGINAL"); }

// glibc's setenv is not safe against a concurrent getenv: the start-up exports into the
// process environment too (children and libraries see it), while the display menu, which
// runs once other threads exist, writes the runtime's own overrides only.
void export_all(int process_env) {
    const auto export_variable = [process_env](const char *name, const std::string &value) {
        platform_env_set(name, value.c_str(), process_env);
    };
    for (const Export &e : k_exports) {
        if (testing_original() && !e.display) continue;
        const std::string value = kestrix_port.get(e.key, "");
        if (!value.empty()) export_variable(e.variable, value);
    }
    if (!testing_original()) {
        const std::string style = kestrix_port.get("style", "");
        if (style == "vibrant" || style == "neutral") {
            // The presets come with the program: beside it, wherever the player's file is kept.
            const fs::path preset = kestrix_port.folder / "kestrix-postfx" / (style + ".pfx");
            export_variable("PSX_POST_SHADER", preset.string());
        }
    }
    if (!platform_env_get("PS1_KESTRIX_FILL_SCREEN")) export_variable("PS1_KESTRIX_FILL_SCREEN", "1");
}

}  // namespace

extern "C" void kestrix_port_environment(void) { export_all(1); }

extern "C" void kestrix_port_environment_in_process(void) { export_all(0); }
