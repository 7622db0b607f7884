#include "mods/catalog/folder_listing.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace fs = std::filesystem;

namespace QuillmereV4 {

namespace {

struct FolderCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

}  // namespace

// Read with readdir rather than std::filesystem::directory_iterator: the library's iterator
// steps inside a noexcept function that allocates each entry's path, so running out of memory
// there ends the process instead of failing the listing.
bool sorted_listing(const fs::path &folder, std::vector<fs::path> &out, std::error_code &ec) {
    out.clear();
    ec.clear();
    const std::unique_ptr<DIR, FolderCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    try {
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(dir.get());
            if (entry == nullptr) break;
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            names.emplace_back(entry->d_name);
        }
        if (errno != 0) {
            ec.assign(errno, std::generic_category());
            return false;
        }
        std::sort(names.begin(), names.end());  // byte order
        out.reserve(names.size());
        for (const std::string &name : names) out.push_back(folder / name);
    } catch (const std::bad_alloc &) {
        out.clear();
        ec = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
    return true;
}

fs::file_type path_kind(const fs::path &path, std::error_code &ec) {
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) ec.clear();
    return ec ? fs::file_type::none : status.type();
}

}  // namespace QuillmereV4
