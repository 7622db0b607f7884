// Derived discs, and the stock image file behind the committed disc path.
#include <cctype>
#include <fstream>

#include "mods/runtime/runtime_state.h"

namespace QuillmereV4::runtime {

namespace fs = std::filesystem;

fs::path raw_image_path() {
    RuntimeMods &s = state();
    std::string ext = s.disc_path.extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".cue") return s.disc_path;
    std::ifstream sheet(s.disc_path);
    if (!sheet) {
        s.last_error = "cannot open disc CUE: " + s.disc_path.string();
        return {};
    }
    std::string line;
    while (std::getline(sheet, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.size() < i + 4) continue;
        std::string word = line.substr(i, 4);
        for (char &c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (word != "FILE" || line.size() == i + 4) continue;
        i = line.find_first_not_of(" \t", i + 4);
        if (i == std::string::npos) continue;
        std::string name;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) continue;
            name = line.substr(i + 1, close - i - 1);
        } else {
            const size_t end = line.find_first_of(" \t\r", i);
            name = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        }
        for (char &c : name)
            if (c == '\\') c = '/';  // sheets written on Windows
        return (s.disc_path.parent_path() / name).lexically_normal();
    }
    s.last_error = "disc CUE has no source file: " + s.disc_path.string();
    return {};
}

bool build_derived_disc(const ModResolution &, fs::path &out) {
    out.clear();  // no derived disc yet
    return true;
}

}  // namespace QuillmereV4::runtime
