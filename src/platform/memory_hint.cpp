/*
 * Cuts the page faults and writes that large buffers cost, by asking the kernel to act on whole
 * pages and the heap allocator to hold on to freed memory. Partial pages at a buffer's ends are
 * zeroed by hand or left out of the hint. Where a platform macro is missing, clearing is a plain
 * memset and the hints do nothing.
 */
#include "platform/memory_hint.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Ends of the program's initialised data and of its zero-initialised static storage, as the
// linker marks them. Every page from the first one after the initialised data up to the end
// is private anonymous memory, which reads as zero once handed back. Weak: without them
// every clear is written.
extern "C" char _edata[] __attribute__((weak));
extern "C" char _end[] __attribute__((weak));

void platform_zero_static(void *data, std::size_t size) {
    if (data == nullptr || size == 0) return;
    auto *bytes = static_cast<unsigned char *>(data);
#ifdef MADV_DONTNEED
    static const long page = sysconf(_SC_PAGESIZE);
    if (page > 0 && _edata != nullptr && _end != nullptr) {
        const auto mask = static_cast<std::uintptr_t>(page) - 1;
        const auto begin = reinterpret_cast<std::uintptr_t>(data);
        const auto end = begin + size;
        // Rounded up because the page holding the end of the initialised data is file-backed:
        // handed back, it would read as the file's bytes, not zeros.
        const std::uintptr_t zero_from = (reinterpret_cast<std::uintptr_t>(_edata) + mask) & ~mask;
        const std::uintptr_t first = (begin + mask) & ~mask;
        const std::uintptr_t last = end & ~mask;
        // With 4096-byte pages, 0x3000 bytes at 0x6100 give first 0x7000 and last 0x9000: two
        // pages are handed back, 0xf00 and 0x100 bytes written. madvise discards contents, so it
        // must come after the range checks; if it fails, everything is written below.
        if (end > begin && first >= zero_from && end <= reinterpret_cast<std::uintptr_t>(_end) && last > first &&
            madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED) == 0) {
            std::memset(bytes, 0, first - begin);
            std::memset(reinterpret_cast<void *>(last), 0, end - last);
            return;
        }
    }
#endif
    std::memset(bytes, 0, size);
}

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
    // mallopt takes an int, so 3 GiB is passed as INT_MAX instead of turning negative.
    const auto as_int = [](std::size_t v) { return static_cast<int>(std::min<std::size_t>(v, INT_MAX)); };
    mallopt(M_TRIM_THRESHOLD, as_int(keep_bytes));
    mallopt(M_MMAP_THRESHOLD, as_int(block_bytes));
#else
    (void)keep_bytes;
    (void)block_bytes;
#endif
}

void *platform_map_zeroed(std::size_t size) {
    // mmap refuses a length of zero, so an empty request asks for one byte.
    const std::size_t bytes = size ? size : 1;
    void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map != MAP_FAILED) return map;
    if (void *heap = std::calloc(1, bytes)) return heap;
    std::fprintf(stderr, "quillmere: out of memory for a %zu-byte buffer\n", bytes);
    std::abort();
}
