#include "platform/shared_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

int collect(struct dl_phdr_info *info, size_t, void *data) {
    auto *names = static_cast<std::pair<const char *, std::vector<std::string>> *>(data);
    if (info->dlpi_name && info->dlpi_name[0] && std::strstr(info->dlpi_name, names->first))
        names->second.emplace_back(info->dlpi_name);
    return 0;
}

}  // namespace

int platform_keep_loaded_libraries(const char *fragment) {
    if (!fragment || !fragment[0]) return 0;
    std::pair<const char *, std::vector<std::string>> found{fragment, {}};
    dl_iterate_phdr(collect, &found);
    int kept = 0;
    for (const std::string &name : found.second) {
        // RTLD_NOLOAD only takes a reference to the library already mapped; RTLD_NODELETE stays
        // with it after that reference is dropped again.
        if (void *h = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
            dlclose(h);
            ++kept;
        }
    }
    return kept;
}
