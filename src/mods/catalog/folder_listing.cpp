#include "mods/catalog/folder_listing.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace QuillmereV4 {

bool sorted_listing(const fs::path &folder, std::vector<fs::path> &out, std::error_code &ec) {
    out.clear();
    ec.clear();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    if (ec) return false;
    std::sort(out.begin(), out.end(),
              [](const fs::path &a, const fs::path &b) { return a.filename().native() < b.filename().native(); });
    return true;
}

fs::file_type path_kind(const fs::path &path, std::error_code &ec) {
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) ec.clear();
    return ec ? fs::file_type::none : status.type();
}

}  // namespace QuillmereV4
