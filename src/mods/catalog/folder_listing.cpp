#include "mods/catalog/folder_listing.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string_view>

namespace fs = std::filesystem;

namespace QuillmereV4 {
namespace {

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

std::error_code out_of_memory() { return std::make_error_code(std::errc::not_enough_memory); }

bool copy_entry(const fs::path &from, const fs::path &to, std::error_code &ec) {
    const fs::file_type kind = path_kind(from, ec);
    if (ec) return false;
    if (kind == fs::file_type::regular) return fs::copy_file(from, to, ec);
    if (kind != fs::file_type::directory) {
        ec = kind == fs::file_type::not_found ? errno_code(ENOENT) : errno_code(ENOTSUP);
        return false;
    }
    if (!fs::create_directory(to, from, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    std::vector<fs::path> entries;
    if (!sorted_listing(from, entries, ec)) return false;
    for (const fs::path &entry : entries) {
        if (!copy_entry(entry, to / entry.filename(), ec)) return false;
    }
    return true;
}

bool remove_entry(const fs::path &path, std::error_code &ec) {
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        ec.clear();
        return true;
    }
    if (ec) return false;
    if (status.type() == fs::file_type::directory) {
        std::vector<fs::path> entries;
        if (!sorted_listing(path, entries, ec)) return false;
        for (const fs::path &entry : entries) {
            if (!remove_entry(entry, ec)) return false;
        }
    }
    fs::remove(path, ec);
    return !ec;
}

}  // namespace

bool sorted_listing(const fs::path &folder, std::vector<fs::path> &out, std::error_code &ec) {
    out.clear();
    ec.clear();
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        ec = errno_code(errno);
        return false;
    }
    try {
        for (;;) {
            errno = 0;
            const dirent *entry = readdir(dir.get());
            if (entry == nullptr) break;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") out.push_back(folder / name);
        }
        if (errno != 0) {
            ec = errno_code(errno);
        } else {
            std::sort(out.begin(), out.end(),
                      [](const fs::path &a, const fs::path &b) { return a.filename().native() < b.filename().native(); });
        }
    } catch (const std::bad_alloc &) {
        ec = out_of_memory();
    }
    if (ec) out.clear();
    return !ec;
}

fs::file_type path_kind(const fs::path &path, std::error_code &ec) {
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) ec.clear();
    return ec ? fs::file_type::none : status.type();
}

bool remove_tree(const fs::path &path, std::error_code &ec) {
    ec.clear();
    try {
        return remove_entry(path, ec);
    } catch (const std::bad_alloc &) {
        ec = out_of_memory();
        return false;
    }
}

bool copy_tree(const fs::path &from, const fs::path &to, std::error_code &ec) {
    ec.clear();
    try {
        return copy_entry(from, to, ec);
    } catch (const std::bad_alloc &) {
        ec = out_of_memory();
        return false;
    }
}

}  // namespace QuillmereV4
