// config.yaml of a DuckStation-layout pack: a fixed line subset of YAML (one level of
// "Key: value" settings and an "Aliases" block of indented "name: path" lines), never a YAML
// library. Every line it cannot use becomes a note; the setting it meant keeps its value.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "content/duck/duck_texture_pack_state.h"
#include "platform/file_read.h"

namespace fs = std::filesystem;

namespace duck_texture {

namespace {

constexpr u64 kMaxConfigBytes = 1048576;
constexpr size_t kMaxLineLength = 4096;
constexpr u64 kMaxHashCacheEntries = 4096;
constexpr u64 kMaxCacheMiB = 64;

std::string_view trim(std::string_view text) {
    const char *blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A quoted text loses its two quotes; any other loses a trailing " #" comment.
std::string unquote(std::string_view text) {
    text = trim(text);
    if (text.size() >= 2 && ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')))
        return std::string(text.substr(1, text.size() - 2));
    const size_t comment = text.find(" #");
    if (comment != std::string_view::npos) text = trim(text.substr(0, comment));
    return std::string(text);
}

bool boolean(std::string value, bool &out) {
    for (char &ch : value)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (value == "1" || value == "true" || value == "yes" || value == "on") {
        out = true;
        return true;
    }
    if (value == "0" || value == "false" || value == "no" || value == "off") {
        out = false;
        return true;
    }
    return false;
}

// A relative path inside the replacements folder. Packs are written on Windows as often as
// here, so both families of escape are refused on every platform: a leading separator of
// either kind (a Windows server name included), a drive prefix such as "C:", and a ".."
// element between separators of either kind.
bool alias_path_usable(const std::string &value) {
    if (value.empty() || !image_extension(value)) return false;
    if (value.front() == '/' || value.front() == '\\') return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (value.size() >= 2 && letter(value[0]) && value[1] == ':') return false;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] != '/' && value[i] != '\\') continue;
        if (std::string_view(value).substr(start, i - start) == "..") return false;
        start = i + 1;
    }
    return true;
}

// The lines of config.yaml as they are read from the file, so that a read that fails part-way
// ends the reading with the settings of the lines before it applied. A line the failure cut
// short is not used: its value would be another than the file's. At most the size limit is
// read, also from a file that grows meanwhile; a last line without a line feed counts.
class ConfigLines {
    static constexpr u64 kChunkBytes = 65536;

public:
    explicit ConfigLines(int fd) : fd_(fd) {}

    bool next(std::string &line) {
        for (;;) {
            const size_t end = buf_.find('\n', at_);
            if (end != std::string::npos) {
                line.assign(buf_, at_, end - at_);
                at_ = end + 1;
                return true;
            }
            if (done_) {
                if (failed_ || at_ >= buf_.size()) return false;
                line.assign(buf_, at_, std::string::npos);
                at_ = buf_.size();
                return true;
            }
            fill();
        }
    }

private:
    void fill() {
        buf_.erase(0, at_);
        at_ = 0;
        const size_t want = static_cast<size_t>(std::min<u64>(kChunkBytes, kMaxConfigBytes - total_));
        if (want == 0) {
            done_ = true;
            return;
        }
        const size_t kept = buf_.size();
        buf_.resize(kept + want);
        ssize_t got;
        while ((got = ::read(fd_, buf_.data() + kept, want)) < 0 && errno == EINTR) {
        }
        buf_.resize(kept + static_cast<size_t>(got > 0 ? got : 0));
        if (got <= 0) {
            done_ = true;
            failed_ = got < 0;
            return;
        }
        total_ += static_cast<u64>(got);
    }

    int fd_;
    std::string buf_;
    size_t at_ = 0;
    u64 total_ = 0;
    bool done_ = false, failed_ = false;
};

class ConfigReader {
public:
    ConfigReader(DuckTexturePack &pack, ConfigLines &in) : pack_(pack), in_(in) {}

    void run() {
        std::string line;
        while (in_.next(line)) handle_line(line);
    }

private:
    void handle_line(const std::string &line) {
        const std::string_view trimmed = trim(line);
        if (trimmed.empty() || trimmed.front() == '#') return;
        if (line.size() > kMaxLineLength) {
            note(pack_, "oversized config.yaml line");
            return;
        }
        const size_t colon = trimmed.find(':');
        if (colon == std::string_view::npos) {
            note(pack_, "unsupported config.yaml syntax");
            return;
        }
        const std::string key = unquote(trimmed.substr(0, colon));
        const std::string value = unquote(trimmed.substr(colon + 1));
        if (line.front() == ' ' || line.front() == '\t') {
            if (in_aliases_)
                alias(key, value);
            else
                note(pack_, "unsupported nested config.yaml option: " + key);
            return;
        }
        in_aliases_ = key == "Aliases";
        if (!in_aliases_) setting(key, value);
    }

    void setting(const std::string &key, const std::string &value) {
        DuckTexturePackConfig &c = pack_.config;
        struct Number {
            const char *key;
            u16 *field;
        } const numbers[] = {
            {"MaxVRAMWriteSplits", &c.MaxVRAMWriteSplits},
            {"MaxVRAMWriteCoalesceWidth", &c.MaxVRAMWriteCoalesceWidth},
            {"MaxVRAMWriteCoalesceHeight", &c.MaxVRAMWriteCoalesceHeight},
            {"DumpTextureWidthThreshold", &c.DumpTextureWidthThreshold},
            {"DumpTextureHeightThreshold", &c.DumpTextureHeightThreshold},
            {"DumpVRAMWriteWidthThreshold", &c.DumpVRAMWriteWidthThreshold},
            {"DumpVRAMWriteHeightThreshold", &c.DumpVRAMWriteHeightThreshold},
        };
        struct Flag {
            const char *key;
            bool *field;
        } const flags[] = {
            {"DumpTexturePages", &c.DumpTexturePages},
            {"DumpFullTexturePages", &c.DumpFullTexturePages},
            {"DumpTextureForceAlphaChannel", &c.DumpTextureForceAlphaChannel},
            {"DumpVRAMWriteForceAlphaChannel", &c.DumpVRAMWriteForceAlphaChannel},
            {"DumpC16Textures", &c.DumpC16Textures},
            {"ReducePaletteRange", &c.ReducePaletteRange},
            {"ConvertCopiesToWrites", &c.ConvertCopiesToWrites},
            {"ReplacementScaleLinearFilter", &c.ReplacementScaleLinearFilter},
        };
        for (const Number &n : numbers) {
            if (key != n.key) continue;
            if (!number(value, *n.field, 10)) note(pack_, "invalid config.yaml integer: " + key);
            return;
        }
        for (const Flag &f : flags) {
            if (key != f.key) continue;
            if (!boolean(value, *f.field)) note(pack_, "invalid config.yaml boolean: " + key);
            return;
        }
        if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
            u32 limit = 0;
            if (!number(value, limit, 10)) {
                note(pack_, "invalid config.yaml cache limit: " + key);
                return;
            }
            if (key == "MaxHashCacheEntries")
                pack_.hash_cache_limit = std::min<u64>(limit, kMaxHashCacheEntries);
            else if (key == "MaxHashCacheVRAMUsageMB")
                pack_.authoring_budget = std::min<u64>(limit, kMaxCacheMiB) * 1048576;
            else
                pack_.worker.decode_budget = std::min<u64>(limit, kMaxCacheMiB) * 1048576;
            return;
        }
        note(pack_, "unsupported config.yaml option: " + key);
    }

    void alias(const std::string &key, std::string value) {
        DuckTextureKey parsed;
        if (!duck_texture_parse_name(key.c_str(), &parsed)) {
            note(pack_, "invalid alias key");
            return;
        }
        if (value == "|" || value == "|-" || value == ">" || value == ">-") {
            // A block scalar: the one following line, indented by at least four blanks.
            std::string next;
            if (!in_.next(next)) {
                note(pack_, "unsupported alias block");
                return;
            }
            const size_t first = next.find_first_not_of(" \t");
            if (first != std::string::npos && first < 4) {
                note(pack_, "unsupported alias block");
                return;
            }
            value = std::string(trim(next));
        }
        if (!alias_path_usable(value)) {
            note(pack_, "unsupported alias path");
            return;
        }
        const fs::path target = pack_.replacements_dir / value;
        std::error_code ec;
        if (!fs::is_regular_file(target, ec)) {
            note(pack_, "alias target missing");
            return;
        }
        // A file of the same name, or an earlier alias, wins without a note.
        if (pack_.names.count(stem(parsed))) return;
        add_entry(pack_, parsed, target.string());
    }

    DuckTexturePack &pack_;
    ConfigLines &in_;
    bool in_aliases_ = false;
};

}  // namespace

void read_config_yaml(DuckTexturePack &pack, const fs::path &file) {
    // Opened as a file: a folder, a FIFO or a device there is named for what it is, never waited
    // on or read without end; the size is held to the limit. Nothing at the path (or a link that
    // names nothing), or a file that cannot be opened, leaves the defaults without a note; a read
    // that fails part-way keeps what the lines before it set.
    PlatformReadFailure failure;
    const int fd = platform_open_regular(file, kMaxConfigBytes, &failure);
    if (fd < 0) {
        if (failure.too_large)
            note(pack, "config.yaml exceeds 1 MiB");
        else if (failure.not_regular)
            note(pack, "config.yaml " + failure.what);
        return;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ConfigLines lines(fd);
    ConfigReader(pack, lines).run();
}

}  // namespace duck_texture
