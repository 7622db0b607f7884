/*
 * Turns a newline-separated list of names into files under a folder, dropping unsuitable names and
 * giving the image bytes to the first file it writes.
 */
#include "texture_pack_files.h"

namespace fs = std::filesystem;

namespace qmfuzz {

std::vector<std::string> write_named_files(const fs::path &folder, const std::string &names, const Bytes &first_file,
                                           size_t max_files) {
    std::vector<std::string> written;
    size_t start = 0;
    while (start < names.size() && written.size() < max_files) {
        size_t end = names.find('\n', start);
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(start, end - start);
        // Moves on before the checks, so a dropped name cannot stall the loop.
        start = end + 1;
        const size_t slash = name.find('/');
        // Any ".." drops the name, even inside one such as "a..b.png".
        if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos || name.find('\0') != std::string::npos ||
            (slash != std::string::npos && name.find('/', slash + 1) != std::string::npos) || name.back() == '/')
            continue;
        std::error_code ec;
        const fs::path path = folder / name;
        fs::create_directories(path.parent_path(), ec);
        // A repeated name is skipped and neither counted nor returned twice.
        if (fs::exists(path, ec)) continue;
        if (written.empty())
            write_file(path, first_file);
        else
            write_file(path, "", 0);
        written.push_back(name);
    }
    return written;
}

}  // namespace qmfuzz
