// A test program started only to list its tests (ctest's discovery runs each program once with
// --gtest_list_tests before the tests start) skips LeakSanitizer's scan at exit. The scan of a
// program that links the whole runtime takes most of a second or two, one program after
// another, and a listing has no leaks to look for: the tests' own runs keep the check.
#include <cstdio>
#include <cstring>

extern "C" int __lsan_is_turned_off() {
    static const int listing = [] {
        std::FILE *f = std::fopen("/proc/self/cmdline", "rb");
        if (!f) return 0;
        char args[4096];
        const size_t n = std::fread(args, 1, sizeof args - 1, f);
        std::fclose(f);
        args[n] = '\0';
        // The arguments are NUL-separated; look at each one.
        for (size_t at = 0; at < n; at += std::strlen(args + at) + 1) {
            if (std::strcmp(args + at, "--gtest_list_tests") == 0) return 1;
        }
        return 0;
    }();
    return listing;
}
