// What a path from outside may name that is not a file to read: a folder, a FIFO nobody writes
// (an ordinary open of it waits for a writer for ever), a link to a device that never ends, and
// a link that names nothing. A reader that takes a path from outside is tried with each; since a
// reader that gets one wrong waits or reads for ever, the tries run in a child with a deadline
// (run_in_child), so that such a reader fails its case instead of holding the test.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

// A path that turns between a regular file and a FIFO nobody writes, as fast as a process can
// rename a new link over it, while the object lives. A reader that looks at the path and then
// opens it sometimes meets the FIFO at the open and waits there for ever; one that judges the file
// it opened answers each time. The flipping runs in a process of its own, making raw system calls
// only, so that a child the test forks meanwhile (run_in_child) is forked from a process with no
// extra thread that could hold a lock at that moment (the sanitizers' own locks included).
class FlippingPath {
public:
    FlippingPath(const std::filesystem::path &at, const std::filesystem::path &regular)
        : at_(at.string()), regular_(regular.string()), fifo_(at.string() + ".fifo"), next_(at.string() + ".next") {
        (void)::mkfifo(fifo_.c_str(), 0600);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
            for (unsigned i = 0;; ++i) {
                (void)::syscall(SYS_unlink, next_.c_str());
                if (::syscall(SYS_symlink, i % 2 ? regular_.c_str() : fifo_.c_str(), next_.c_str()) == 0)
                    (void)::syscall(SYS_rename, next_.c_str(), at_.c_str());
            }
        }
    }
    ~FlippingPath() {
        if (pid_ > 0) {
            (void)::kill(pid_, SIGKILL);
            (void)::waitpid(pid_, nullptr, 0);
        }
    }
    FlippingPath(const FlippingPath &) = delete;
    FlippingPath &operator=(const FlippingPath &) = delete;

private:
    const std::string at_, regular_, fifo_, next_;
    pid_t pid_ = -1;
};

}  // namespace qmtest
