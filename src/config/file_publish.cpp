/*
 * Creates the target's missing parent folders, then hands the text to the platform's writer; an
 * empty target path is refused before anything is touched.
 */
#include "config/file_publish.h"

#include <system_error>

#include "platform/file_publish.h"

namespace fs = std::filesystem;

namespace QuillmereV4::cfg {

bool publish_file(const fs::path &target, const std::string &text) {
    if (target.empty()) return false;
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);  // the create reports it
    return platform_publish_file(target.string(), text);
}

}  // namespace QuillmereV4::cfg
