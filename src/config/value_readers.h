// Value readers and path helpers shared by every configuration file.
#pragma once
#include <filesystem>
#include <string>

#include <toml.hpp>

#include "util/types.h"

namespace QuillmereV4 {

// One named internal-resolution preset: lower-case name, display label, line count
// (1 native, -1 follow the display).
struct PsxIrPreset {
    const char *name;
    const char *label;
    s32 lines;
};
inline constexpr int k_psx_ir_preset_count = 8;
extern const PsxIrPreset k_psx_ir_presets[k_psx_ir_preset_count];

// Pad modes as the readers produce them.
inline constexpr int k_pad_mode_analog = 1;
inline constexpr int k_pad_mode_digital = 2;

// Hexadecimal text (optional blanks, sign and 0x prefix; trailing junk ignored) to a
// 32-bit value. Throws std::runtime_error naming `field` when no digit was read or the
// magnitude does not fit 32 bits.
u32 parse_hex(const std::string &text, const std::string &field);

// A TOML float, or an integer widened to double; the library's own errors otherwise.
double toml_number(const toml::value &table, const char *key);

// An internal-resolution request as a TOML value: an integer line count 2..8640, or a text
// psx_ir_parse accepts whole (a text holding a NUL is refused: the C-string reader would see
// only the part before it). True with out written; false for anything else, a float included.
bool toml_ir_value(const toml::value &value, s32 &out);

// "W:H" with both terms in 1..99 and a ratio from 4:3 to 32:9 inclusive. Outputs are
// written only on success.
bool parse_aspect_ratio(const std::string &text, int &w, int &h);

// "analog" 1, "digital" 2 in any case; "hybrid" throws; anything else is `fallback`.
int pad_mode_from_string(const std::string &text, int fallback);
// As above, but "hybrid" reads as analog and nothing throws.
int pad_mode_from_settings_string(const std::string &text, int fallback);
// 2 gives "digital", anything else "analog".
const char *pad_mode_to_string(int mode);

// Whether MIPS instruction `insn` is an ALU instruction reading general register `reg`.
bool draw_distance_clamp_reads(u32 insn, u32 reg);

// `name` without a final ".bin" or ".exe" (any case).
std::string derive_out_stem(const std::string &name);

// True exactly for a path that begins with "/".
bool host_path_is_absolute(const std::filesystem::path &path);

// `p` when absolute, else `base` / `p`, completed against the current directory when
// still relative. Throws std::filesystem::filesystem_error when that query fails.
std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p);

// `p` relative to `folder` when it lies inside it; otherwise `p` unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path &p, const std::filesystem::path &folder);

// The project folder of a configuration file: the file's folder when it holds the
// licence marker, else the nearest of up to eight folders upwards with a repository
// marker, else the file's folder.
std::filesystem::path find_project_root(const std::filesystem::path &file);

}  // namespace QuillmereV4

// Internal-resolution request text: a preset name (any case) or a plain decimal line
// count 2..8640. Returns 1 and writes *out on success, 0 otherwise (out untouched).
extern "C" int psx_ir_parse(const char *text, s32 *out);
