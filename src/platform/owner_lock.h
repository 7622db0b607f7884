// Owner locks: a process working in a folder that other processes share (the overlay builder in
// the shard cache) holds an exclusive lock on a file for as long as it works there. The system
// drops the lock when the process ends, however it ends, so a lock that can be taken marks work
// that nobody will finish; the holder's pid, reused or in another pid namespace, plays no part.
#pragma once

// Takes the lock on the existing file at path without waiting: the descriptor that holds it
// (close-on-exec) until platform_owner_lock_release, or -1 with errno set (EWOULDBLOCK: a live
// process holds it; ENOENT: no such file).
int platform_owner_lock_try(const char *path);
// The same for a lock file that is made when it is missing (and then kept: removing a lock file
// would let two processes hold locks on two files of one name). EINVAL when something other than
// a regular file is there.
int platform_owner_lock_take(const char *path);
void platform_owner_lock_release(int fd);
