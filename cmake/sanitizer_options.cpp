// The run-time options every program of a sanitizer build starts with; ASAN_OPTIONS and
// LSAN_OPTIONS in the environment still override them one by one.
//
// intercept_tls_get_addr=0: this toolchain's sanitizer runtime (LLVM 14) notes the first dynamic
// TLS block of each library on each thread, for the leak check to scan, by guessing glibc's
// layout: a block that starts 16 bytes into a page is taken to sit behind a glibc 2.19 header,
// and the 16 bytes before it are read as the block's start and size. With this glibc the block
// comes from malloc, so those bytes are AddressSanitizer's own chunk header, and the guess yields
// a range such as 0x1775-0x1800002877. Mesa's software driver loads libLLVM, whose 24-byte TLS
// block lands there whenever the allocator hands it the first chunk of a page; the exit leak
// check then walks that range and dies ("Tracer caught signal 11") after every test passed.
// The notes serve only that scan, and every block that does not fit the guess is noted with
// size 0 and not scanned: without the interception the leak check loses nothing.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
    return "intercept_tls_get_addr=0";
}

// System libraries stay mapped until exit. A library unloaded before the exit leak check takes
// its globals with it, so the blocks it still holds read as leaked, and its frames can no longer
// be named for a suppression: Mesa's software driver, which SDL unloads with its GL library when
// a window closes, holds two such blocks. The project's own libraries (overlay shards, BIOS
// modules) are still unloaded, as the tests of reloading them need.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

extern "C" int __interceptor_dlclose(void *handle) __attribute__((weak));

extern "C" __attribute__((visibility("default"), used)) int dlclose(void *handle) {
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
        (std::strncmp(map->l_name, "/usr/lib/", 9) == 0 || std::strncmp(map->l_name, "/lib/", 5) == 0))
        return 0;
    if (__interceptor_dlclose) return __interceptor_dlclose(handle);
    using Close = int (*)(void *);
    static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    return next ? next(handle) : -1;
}
