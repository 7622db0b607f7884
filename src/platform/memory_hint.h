// Large buffers and the virtual memory system: zero-filled memory of its own mapping, and hints
// (a system that does not take a hint changes nothing but speed).
#pragma once
#include <cstddef>

// Zeroes [data, data + size). The whole pages of it that lie in the program's zero-initialised
// static storage are handed back to the system instead of written: they read as zero again and
// cost nothing until touched, so clearing a large buffer at start-up, before anything wrote
// it, takes no page faults and no writes. Anything else (the buffer's partial pages, a buffer
// on the heap or the stack) is written with zeros.
void platform_zero_static(void *data, std::size_t size);

// Asks that the whole pages inside [data, data + size) be backed by large pages when first
// touched, so that filling a buffer of many megabytes takes few page faults.
void platform_hint_large_pages(void *data, std::size_t size);
// Asks the heap allocator to keep up to keep_bytes of freed memory for reuse instead of
// handing it back to the system at every free, and to serve blocks up to block_bytes from the
// heap (larger ones are mapped and unmapped on their own). For code that allocates and frees
// the same large blocks over and over, as a software GL driver does for every scene: each
// return and re-growth costs a page fault per page.
void platform_hint_reuse_freed_memory(std::size_t keep_bytes, std::size_t block_bytes);

// size bytes of zero-filled memory in a mapping of its own, kept for the life of the process
// (never returned). Like zero-initialised static storage, its pages cost nothing until touched;
// unlike it, a leak checker does not search it for pointers, so it must never hold the only
// pointer to an allocation. Falls back to the heap when no mapping can be had; never null (the
// process ends with a message when not even the heap has the memory).
void *platform_map_zeroed(std::size_t size);
