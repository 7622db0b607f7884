#include "mods/package/value_rules.h"

#include <charconv>
#include <new>

#include "platform/file_read.h"
#include "util/hash.h"
#include "util/number_reader.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

const char *mod_channel_name(ModChannel channel) {
    switch (channel) {
    case ModChannel::Experimental: return "experimental";
    case ModChannel::Developer: return "developer";
    default: return "stable";
    }
}

bool mod_channel_from_name(std::string_view name, ModChannel &out) {
    if (name == "stable") {
        out = ModChannel::Stable;
    } else if (name == "experimental") {
        out = ModChannel::Experimental;
    } else if (name == "developer") {
        out = ModChannel::Developer;
    } else {
        return false;
    }
    return true;
}

bool valid_mod_id(std::string_view id) {
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

// One run of digits at text[pos] into n; false when there is none or it does not fit 64 bits.
bool read_number(std::string_view text, std::size_t &pos, std::int64_t &n) {
    const NumRead<std::int64_t> r = num_read<std::int64_t>(text.substr(pos), NumRule{.text = NumText::leading, .sign = false});
    if (!r.ok()) return false;
    pos += r.used;
    n = r.value;
    return true;
}

int sign_of_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

ParsedSemver parse_semver(std::string_view text) {
    ParsedSemver r;
    std::string_view core = text;
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        r.prerelease = std::string(text.substr(dash + 1));
        core = text.substr(0, dash);
    }
    std::size_t pos = 0;
    if (!read_number(core, pos, r.major)) return r;
    if (pos >= core.size() || core[pos++] != '.') return r;
    if (!read_number(core, pos, r.minor)) return r;
    if (pos >= core.size() || core[pos++] != '.') return r;
    if (!read_number(core, pos, r.patch)) return r;
    r.valid = pos == core.size();
    return r;
}

int compare_semver(std::string_view a, std::string_view b) {
    const ParsedSemver pa = parse_semver(a);
    const ParsedSemver pb = parse_semver(b);
    if (!pa.valid || !pb.valid) return sign_of_bytes(a, b);
    if (pa.major != pb.major) return pa.major < pb.major ? -1 : 1;
    if (pa.minor != pb.minor) return pa.minor < pb.minor ? -1 : 1;
    if (pa.patch != pb.patch) return pa.patch < pb.patch ? -1 : 1;
    if (pa.prerelease.empty() || pb.prerelease.empty()) {
        // A release orders after any prerelease of the same numbers.
        return pa.prerelease.empty() == pb.prerelease.empty() ? 0 : (pa.prerelease.empty() ? 1 : -1);
    }
    return sign_of_bytes(pa.prerelease, pb.prerelease);
}

bool version_satisfies(std::string_view version, std::string_view requirement) {
    const std::string_view r = requirement;
    if (r.empty() || r == "*") return true;
    if (r.substr(0, 2) == ">=") return compare_semver(version, r.substr(2)) >= 0;
    if (r.substr(0, 2) == "<=") return compare_semver(version, r.substr(2)) <= 0;
    if (r.front() == '>') return compare_semver(version, r.substr(1)) > 0;
    if (r.front() == '<') return compare_semver(version, r.substr(1)) < 0;
    if (r.front() == '^') {
        const ParsedSemver v = parse_semver(version);
        const ParsedSemver base = parse_semver(r.substr(1));
        return v.valid && base.valid && v.major == base.major && compare_semver(version, r.substr(1)) >= 0;
    }
    return version == r;
}

bool valid_package_version(std::string_view version) {
    for (const char ch : version) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return parse_semver(version).valid;
}

bool parse_canonical_int64(std::string_view text, std::int64_t &n) {
    const NumRead<std::int64_t> r = num_read<std::int64_t>(text, kNumDec);
    if (!r.ok()) return false;
    n = r.value;
    // Written as it reads back: no "+", no leading zeros, no "-0".
    return std::to_string(n) == text;
}

bool valid_web_url(std::string_view text) {
    return text.substr(0, 8) == "https://" || text.substr(0, 7) == "http://";
}

bool safe_archive_name(std::string_view name) {
    if (name.empty() || name.size() > 512) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return false;
    }
    // Lexical normalisation with both separators: empty and "." elements vanish, ".." removes
    // the element before it. A name whose last element is empty, "." or ".." normalises to a
    // trailing separator (or to "." or ".."), which is never a safe name.
    std::vector<std::string_view> kept;
    std::string_view last;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        const std::string_view element = name.substr(start, i - start);
        start = i + 1;
        last = element;
        if (element.empty() || element == ".") continue;
        if (element == ".." && !kept.empty() && kept.back() != "..") {
            kept.pop_back();
        } else {
            kept.push_back(element);
        }
    }
    if (kept.empty() || last.empty() || last == "." || last == "..") return false;
    for (const std::string_view element : kept) {
        if (element == "..") return false;
    }
    return true;
}

bool valid_sha256_text(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string lowercase_hex(const std::uint8_t *bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(2 * size, '0');
    for (std::size_t i = 0; i < size; ++i) {
        hex[2 * i] = kHex[bytes[i] >> 4];
        hex[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return hex;
}

std::string lowercase_hex_number(std::uint64_t value) {
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
    return std::string(text, end);
}

std::string fingerprint_text(std::string_view text) {
    u8 digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return lowercase_hex(digest, sizeof digest);
}

bool read_file(const fs::path &path, std::vector<std::uint8_t> &out, std::string *error) {
    auto fail = [&](std::string message) {
        if (error != nullptr) *error = std::move(message);
        return false;
    };
    // Opened as a file, judged on what was opened: a folder, a FIFO (never waited on), a device
    // (never read without end) or a link that names nothing cannot be opened. The bytes are read
    // aside, so a failure leaves out untouched. Memory for them that cannot be had is a read that
    // failed, answered like the others rather than raised out of a function that reports through
    // its result.
    try {
        std::vector<std::uint8_t> bytes;
        PlatformReadFailure failure;
        if (platform_read_file(path, kModMaxFileBytes, bytes, &failure)) {
            out.swap(bytes);
            return true;
        }
        if (failure.too_large) return fail("archive is too large");
        return fail((failure.read_failed ? "cannot read " : "cannot open ") + path.string());
    } catch (const std::bad_alloc &) {
        return fail("cannot read " + path.string());
    }
}

}  // namespace QuillmereV4
