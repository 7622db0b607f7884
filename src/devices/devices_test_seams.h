// Levers for the tests of devices/: the memory cards' file operations replaced, and a switch
// read again. The program never calls these; they are kept out of the subsystem's own headers,
// which declare only its interface.
#pragma once
#include <sys/types.h>

#include <cstddef>

// The file operations card files go through, replaced to provoke failures. Each behaves as
// its POSIX namesake (-1 and errno on failure).
struct MemcardFileOps {
    int (*open)(const char *path, int flags, int mode);
    ssize_t (*read)(int fd, void *buf, size_t n);
    ssize_t (*write)(int fd, const void *buf, size_t n);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
};

extern "C" {

// Replaces the card file operations (null restores the system's own).
void memcard_set_file_ops(const MemcardFileOps *ops);

// Forgets the cached PSX_SIO_PAD_SYNC_RX switch, so its next use reads the environment again.
void sio_reset_env_cache(void);

}  // extern "C"
