#include "platform/memory_hint.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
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

void platform_hint_reuse_freed_memory(std::size_t keep_bytes, std::size_t block_bytes) {
#if defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
    const auto as_int = [](std::size_t v) { return static_cast<int>(std::min<std::size_t>(v, INT_MAX)); };
    mallopt(M_TRIM_THRESHOLD, as_int(keep_bytes));
    mallopt(M_MMAP_THRESHOLD, as_int(block_bytes));
#else
    (void)keep_bytes;
    (void)block_bytes;
#endif
}
