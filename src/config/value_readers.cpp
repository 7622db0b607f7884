#include "config/value_readers.h"

namespace QuillmereV4 {

bool host_path_is_absolute(const std::filesystem::path &path) {
    const std::string &s = path.native();
    return !s.empty() && s[0] == '/';
}

}  // namespace QuillmereV4
