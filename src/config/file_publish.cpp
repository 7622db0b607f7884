#include "config/file_publish.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace QuillmereV4::cfg {

bool publish_file(const fs::path &target, const std::string &text) {
    if (target.empty()) return false;
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);  // open reports it

    fs::path tmp = target;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        // Nothing of ours exists under the temporary name yet (it may be someone else's
        // directory), so a failed open removes nothing.
        if (!out.is_open()) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        const bool written = out.good();
        out.close();
        if (!written || out.fail()) {
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace QuillmereV4::cfg
