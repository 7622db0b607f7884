// Reading [video] fov_scale from the game configuration.
#include "config/projection_scale.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <toml.hpp>

#include "config/toml_input.h"

namespace {

// Parser messages span several lines; a log line must not.
std::string one_line(const std::string &text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            // Blanks are only noted here and written as one space before the next visible
            // character, so those at either end vanish: "\n a\t\n b\n" becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// A file without [video], or a [video] without the key, gives 1.0 quietly. What is present but
// unusable throws, so that the caller has a reason to print.
double read_fov_scale(const std::filesystem::path &path) {
    const toml::value root = QuillmereV4::cfg::parse_toml_file(path);
    if (!root.is_table()) throw std::runtime_error("the file is not a table");
    if (!root.contains("video")) return 1.0;
    const toml::value &video = root.at("video");
    if (!video.is_table()) throw std::runtime_error("[video] must be a table");
    if (!video.contains("fov_scale")) return 1.0;
    const toml::value &v = video.at("fov_scale");
    double scale;
    if (v.is_integer()) scale = static_cast<double>(v.as_integer());
    else if (v.is_floating()) scale = v.as_floating();
    else throw std::runtime_error("must be a number");
    // TOML floats can spell inf and nan, hence isfinite before the range. The upper end is
    // inclusive: 8.0 passes, 0 does not.
    if (!std::isfinite(scale) || !(scale > 0.0) || scale > 8.0) throw std::runtime_error("must be > 0 and <= 8");
    return scale;
}

}  // namespace

// Any std::exception, the parser's own included, ends here as one line on stderr and the neutral
// 1.0.
double psx_projection_scale_load_config(const std::filesystem::path &path) {
    try {
        return read_fov_scale(path);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quillmere: [video] fov_scale ignored (%s); using 1.0 (faithful)\n",
                     one_line(e.what()).c_str());
        return 1.0;
    }
}
