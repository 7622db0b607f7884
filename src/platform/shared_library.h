// Shared libraries the process has loaded.
#pragma once

// Keeps every shared library already loaded whose path contains `fragment` loaded for the rest
// of the process, even after whoever opened it closes it. Returns how many it found.
int platform_keep_loaded_libraries(const char *fragment);
