// Hints to the virtual memory system about large buffers. Hints only: a system that does not
// take one changes nothing but speed.
#pragma once
#include <cstddef>

// Asks that the whole pages inside [data, data + size) be backed by large pages when first
// touched, so that filling a buffer of many megabytes takes few page faults.
void platform_hint_large_pages(void *data, std::size_t size);
