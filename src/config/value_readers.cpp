/*
 * Converts single configuration values and works out the paths that go with them. Bad input is
 * reported in two ways: parse_hex and toml_number throw, while toml_ir_value and
 * parse_aspect_ratio return false and leave their outputs untouched. Resolution text is read by
 * psx_ir_parse, which has C linkage and which toml_ir_value calls for strings. The path helpers
 * share host_path_is_absolute as their test for a complete path, and find_project_root looks on
 * disk for marker files.
 */
#include "config/value_readers.h"

#include <cctype>
#include <stdexcept>
#include <system_error>

#include <fmt/core.h>

#include "util/number_reader.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

// Names must be lower case: psx_ir_parse folds only the text it is given, so a name with a capital
// letter could not match.
const PsxIrPreset k_psx_ir_presets[k_psx_ir_preset_count] = {
    {"native", "Native", 1},     {"720p", "720p", 720},   {"1080p", "1080p", 1080},
    {"1440p", "1440p", 1440},    {"4k", "4K", 2160},      {"5k", "5K", 2880},
    {"8k", "8K", 4320},          {"display", "Match display", -1},
};

namespace {

std::string lower_ascii(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool exists_or_throw(const fs::path &p) {
    // status() reports absence as not_found and throws for any other failure.
    return fs::exists(fs::status(p));
}

}  // namespace

u32 parse_hex(const std::string &text, const std::string &field) {
    // C's unsigned reading in base 16 with the 32-bit range tested here (the host's unsigned
    // long is 64 bits wide): "-1" is 0xFFFFFFFF, nine significant digits are out of range.
    constexpr NumRule kRule{.base = NumBase::hex, .text = NumText::leading, .skip_space = true, .wrap_negative = true};
    const NumRead<u32> r = num_read<u32>(text, kRule);
    if (!r.ok()) {
        throw std::runtime_error(fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text,
                                             r.is_number() ? "stoul: out of range" : "stoul: no conversion"));
    }
    return r.value;
}

// Integers are accepted so that `1` works as well as `1.0`. A missing key or a value of another
// type throws, which key() in the settings reader turns into an absent key.
double toml_number(const toml::value &table, const char *key) {
    const toml::value &v = toml::find(table, key);
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return v.as_floating();
}

bool toml_ir_value(const toml::value &value, s32 &out) {
    if (value.is_integer()) {
        const s64 lines = value.as_integer();
        if (lines < 2 || lines > 8640) return false;
        out = static_cast<s32>(lines);
        return true;
    }
    if (!value.is_string()) return false;
    const std::string &text = value.as_string().str;
    s32 lines = 0;
    // c_str() ends at the first NUL, so without the first test "720p" followed by a NUL and more
    // text would pass as 720p.
    if (text.find('\0') != std::string::npos || !psx_ir_parse(text.c_str(), &lines)) return false;
    out = lines;
    return true;
}

bool parse_aspect_ratio(const std::string &text, int &w, int &h) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    auto term = [](const std::string &part, long &out) {
        // A signed decimal within 32 bits that is the whole part (blanks before it allowed; an
        // embedded NUL is text after the number).
        const NumRead<s32> r = num_read<s32>(part, NumRule{.skip_space = true});
        if (!r.ok()) return false;
        out = r.value;
        return true;
    };
    long lw = 0, lh = 0;
    if (!term(text.substr(0, colon), lw) || !term(text.substr(colon + 1), lh)) return false;
    if (lw < 1 || lw > 99 || lh < 1 || lh > 99) return false;
    // Keeps the shape between 4:3 and 32:9, ends included, by cross-multiplying instead of
    // dividing. 16:9 passes (48 >= 36, 144 <= 288), 5:4 fails the first test (15 < 16) and 4:1 the
    // second (36 > 32).
    if (3 * lw < 4 * lh || 9 * lw > 32 * lh) return false;
    w = static_cast<int>(lw);
    h = static_cast<int>(lh);
    return true;
}

// Here "hybrid" throws, whereas pad_mode_from_settings_string takes it as analog. Other unknown
// words give the fallback in both.
int pad_mode_from_string(const std::string &text, int fallback) {
    const std::string s = lower_ascii(text);
    if (s == "digital") return k_pad_mode_digital;
    if (s == "analog") return k_pad_mode_analog;
    if (s == "hybrid") {
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
            "value. Use \"analog\" or \"digital\" here.");
    }
    return fallback;
}

int pad_mode_from_settings_string(const std::string &text, int fallback) {
    const std::string s = lower_ascii(text);
    if (s == "digital") return k_pad_mode_digital;
    if (s == "analog" || s == "hybrid") return k_pad_mode_analog;
    return fallback;
}

const char *pad_mode_to_string(int mode) { return mode == k_pad_mode_digital ? "digital" : "analog"; }

// Tells whether a MIPS instruction has `reg` as a source operand. Register 0 is excluded because
// it is fixed at zero. For 0x24850001 the fields are op 9, rs 4 and rt 5, so the answer is true
// for 4 and false for 5, which is only the destination.
bool draw_distance_clamp_reads(u32 insn, u32 reg) {
    if (reg < 1 || reg > 31) return false;
    const u32 op = insn >> 26;
    const u32 rs = (insn >> 21) & 31;
    const u32 rt = (insn >> 16) & 31;
    if (op >= 8 && op <= 14) return rs == reg;  // ADDI .. XORI
    if (op != 0) return false;
    switch (insn & 63) {
    case 0: case 2: case 3:  // SLL, SRL, SRA
        // A shift by a constant takes its operand from rt; rs is not a source.
        return rt == reg;
    case 4: case 6: case 7:  // SLLV, SRLV, SRAV
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39:  // ADD .. NOR
    case 42: case 43:  // SLT, SLTU
        return rs == reg || rt == reg;
    default:
        return false;
    }
}

// Removes one suffix in any letter case: GAME.BIN gives GAME, and a.bin.exe gives a.bin.
std::string derive_out_stem(const std::string &name) {
    if (name.size() >= 4) {
        const std::string tail = lower_ascii(name.substr(name.size() - 4));
        if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
    }
    return name;
}

bool host_path_is_absolute(const fs::path &path) {
#ifdef _WIN32
    const auto &s = path.native();
    auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (s.size() >= 3 && sep(s[0]) && sep(s[1]) && !sep(s[2])) return true;
    const auto root_name = path.root_name().native();
    // A drive letter alone is not enough: C:x depends on that drive's current folder, so a root
    // directory must follow.
    if (root_name.size() == 2 && root_name[1] == L':') return path.has_root_directory();
    return root_name.size() > 2 && sep(root_name[0]) && sep(root_name[1]);
#else
    const std::string &s = path.native();
    return !s.empty() && s[0] == '/';
#endif
}

fs::path host_resolve(const fs::path &base, const fs::path &p) {
    fs::path out = host_path_is_absolute(p) ? p : base / p;
    // Reached with a relative result when `base` is itself relative; the current directory then
    // completes it.
    if (!host_path_is_absolute(out)) out = fs::absolute(out);
    return out;
}

fs::path relative_to_folder(const fs::path &p, const fs::path &folder) {
    if (p.empty() || folder.empty() || !host_path_is_absolute(p)) return p;
    std::error_code ec;
    const fs::path canon_folder = fs::weakly_canonical(folder, ec);
    if (ec) return p;
    const fs::path canon_p = fs::weakly_canonical(p, ec);
    if (ec) return p;
    const fs::path rel = canon_p.lexically_relative(canon_folder);
    // A leading ".." means p lies outside the folder, and p is returned as given: /a/x against
    // /a/b yields ../x. Whole components are compared, so an entry named "..x" inside the folder
    // is still made relative.
    if (rel.empty() || host_path_is_absolute(rel) || *rel.begin() == "..") return p;
    return rel;
}

fs::path find_project_root(const fs::path &file) {
    const fs::path abs = host_path_is_absolute(file) ? file : fs::absolute(file);
    const fs::path dir = abs.parent_path();
    if (exists_or_throw(dir / "licenses" / "quillmere-LICENSE")) return dir;
    static const char *const k_markers[] = {".gitignore", ".git", "CMakeLists.txt"};
    fs::path at = dir;
    // Looks in the file's own folder and up to seven parents, and the nearest one with a marker
    // wins. The walk ends early at the filesystem root, whose parent is itself; with no marker
    // found, the file's folder is the answer.
    for (int level = 0; level < 8; ++level) {
        for (const char *marker : k_markers) {
            if (exists_or_throw(at / marker)) return at;
        }
        fs::path parent = at.parent_path();
        if (parent == at) break;
        at = std::move(parent);
    }
    return dir;
}

}  // namespace QuillmereV4

extern "C" int psx_ir_parse(const char *text, s32 *out) {
    if (!text || !*text) return 0;
    for (const auto &preset : QuillmereV4::k_psx_ir_presets) {
        const char *a = text;
        const char *b = preset.name;
        while (*a && *b && std::tolower(static_cast<unsigned char>(*a)) == *b) {
            ++a;
            ++b;
        }
        // Both texts must end together. "4K" matches "4k", but "720" stops short of "720p" and
        // goes on to the number reader, which gives the same 720.
        if (!*a && !*b) {
            *out = preset.lines;
            return 1;
        }
    }
    // Digits only (no sign, blank or suffix), 2..8640; leading zeros allowed.
    const NumRead<s32> r = num_read<s32>(text, NumRule{.sign = false}, 2, 8640);
    if (!r.ok()) return 0;
    *out = r.value;
    return 1;
}
