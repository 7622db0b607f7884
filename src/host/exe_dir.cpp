// The executable's directory, from the running program's own path, an AppImage's path or the
// program path of the command line.
#include "host/exe_dir.h"

#include <unistd.h>

#include <system_error>

#include "config/value_readers.h"
#include "host/host_test_seams.h"
#include "platform/env.h"

namespace fs = std::filesystem;

namespace {

std::string default_self_exe() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string (*s_self_exe)() = default_self_exe;

// Parent directory of an absolute form of p; empty on failure.
fs::path absolute_parent(const char *p) {
    if (p == nullptr || *p == '\0') return {};
    const fs::path a = QuillmereV4::host_absolute_path(p);
    return a.empty() ? fs::path() : a.parent_path();
}

}  // namespace

namespace QuillmereV4 {

void launcher_set_self_exe_reader(std::string (*reader)()) { s_self_exe = reader ? reader : default_self_exe; }

fs::path host_absolute_path(const fs::path &p) {
    if (host_path_is_absolute(p)) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a;
}

fs::path exe_dir_from_argv(const char *argv0) {
    const fs::path dir = exe_dir_found(argv0);
    return dir.empty() ? fs::path(".") : dir;
}

fs::path exe_dir_found(const char *argv0) {
    const std::string self = s_self_exe();
    if (!self.empty()) {
        const fs::path dir = fs::path(self).parent_path();
        if (!dir.empty()) return dir;
    }
    const char *appimage = platform_env_get("APPIMAGE");
    fs::path dir = appimage && *appimage ? absolute_parent(appimage) : fs::path();
    if (!dir.empty()) return dir;
    return absolute_parent(argv0);
}

}  // namespace QuillmereV4
