#include "platform/memory_hint.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void platform_hint_large_pages(void *data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const long page = sysconf(_SC_PAGESIZE);
    if (data == nullptr || page <= 0) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const auto mask = static_cast<std::uintptr_t>(page) - 1;
    const std::uintptr_t first = (begin + mask) & ~mask;
    const std::uintptr_t last = (begin + size) & ~mask;
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}
