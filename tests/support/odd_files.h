// What a path from outside may name that is not a file to read: a folder, a FIFO nobody writes
// (an ordinary open of it waits for a writer for ever), a link to a device that never ends, and
// a link that names nothing. A reader that takes a path from outside is tried with each; since a
// reader that gets one wrong waits or reads for ever, the tries run in a child with a deadline
// (run_in_child), so that such a reader fails its case instead of holding the test.
#pragma once
#include <sys/stat.h>

#include <filesystem>

namespace qmtest {

struct OddFile {
    const char *name;
    void (*make)(const std::filesystem::path &path);
    const char *what;  // what the program says stands there
};

inline void make_odd_folder(const std::filesystem::path &p) { std::filesystem::create_directories(p); }
inline void make_odd_fifo(const std::filesystem::path &p) { (void)::mkfifo(p.c_str(), 0600); }
inline void make_odd_zero_link(const std::filesystem::path &p) { std::filesystem::create_symlink("/dev/zero", p); }
inline void make_odd_dangling_link(const std::filesystem::path &p) {
    std::filesystem::create_symlink(p.parent_path() / "nothing-is-here", p);
}

inline const OddFile kOddFiles[] = {
    {"folder", make_odd_folder, "is a directory"},
    {"FIFO", make_odd_fifo, "is a FIFO"},
    {"link to /dev/zero", make_odd_zero_link, "is a device"},
    {"dangling link", make_odd_dangling_link, "is a link that names nothing"},
};

}  // namespace qmtest
