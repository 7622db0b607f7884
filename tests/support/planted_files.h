// What another user of the machine can do to a file in a cache whose files the program loads
// (shards, BIOS modules, derived discs) when the cache is open to them, and the reason the
// program gives for refusing the file, ready to follow its path. A test plants each in turn
// and gives the file back with give_back_planted; the umask of a shared session is set with
// ScopedUmask. What may have become of a cache's folder, and the users and groups of a machine
// as a test writes them, are here too.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support.h"

namespace qmtest {

// The user the planted file is given to: nobody's, never the one running the tests.
inline constexpr uid_t kPlanterUid = kOtherUser;

struct PlantedFile {
    const char *what;
    void (*plant)(const std::filesystem::path &path);
    const char *why;
};

inline constexpr PlantedFile kPlantedFiles[] = {
    {"open to anyone's writes", [](const std::filesystem::path &p) { (void)::chmod(p.c_str(), 0666); },
     "it is writable by its group or by others (mode 0666)"},
    {"another user's", [](const std::filesystem::path &p) { (void)::chown(p.c_str(), kPlanterUid, kPlanterUid); },
     "it is owned by user 65534, neither you nor root"},
};

// What may have become of a folder of a cache before a run: an older version, under the umask 0,
// made it open to anyone's writes (the player's still: the run makes it 0700 again, names it in
// the line tightened_line gives, and uses it), or another user of the machine owns it (refused,
// with the reason why gives, ready to follow its path; nothing is read from it or built there).
struct PlantedFolder {
    const char *what;
    void (*plant)(const std::filesystem::path &folder);
    const char *why;  // null for a folder made the player's again
};

inline constexpr PlantedFolder kPlantedFolders[] = {
    {"left open to anyone's writes by an older version", [](const std::filesystem::path &p) { (void)::chmod(p.c_str(), 0777); },
     nullptr},
    {"another user's", [](const std::filesystem::path &p) { (void)::chown(p.c_str(), kPlanterUid, kPlanterUid); },
     "it is owned by user 65534, neither you nor root"},
};

// The line a run writes when it makes a folder of a cache, open to others' writes, the player's
// again.
inline std::string tightened_line(const std::filesystem::path &folder, const char *mode = "0777") {
    return "quillmere: cache folder " + folder.string() + " made 0700: it was writable by its group or by others (mode " +
           mode + ")\n";
}

// The file the player's again, with mode.
inline void give_back_planted(const std::filesystem::path &p, mode_t mode) {
    (void)::chown(p.c_str(), ::geteuid(), ::getegid());
    (void)::chmod(p.c_str(), mode);
}

// The folder the player's again, with mode (a folder planted as another user's).
inline void give_back_folder(const std::filesystem::path &p, mode_t mode) { give_back_planted(p, mode); }

// The machine's users and groups as a test writes them (lines of /etc/passwd and /etc/group), for
// rules that ask who is in a group: a child process alone sees them, in a mount namespace of its
// own with the two files put over the system's (and the name service cache, when one runs, out
// of reach), and the machine's own lists are never changed.
//
// Whether this process can give a child such lists: false, with the reason, where the system
// does not let it make a mount namespace (the test then skips, saying so).
inline bool can_write_user_lists(std::string *why) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool made = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        ::_exit(made ? 0 : (errno & 0x7f));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        *why = "cannot start a child";
        return false;
    }
    if (WEXITSTATUS(status) == 0) return true;
    *why = std::string("cannot make a mount namespace: ") + std::strerror(WEXITSTATUS(status));
    return false;
}

// In the child: the files passwd and group are the machine's lists from now on. Only system
// calls. False when the system refused.
inline bool use_user_lists(const char *passwd, const char *group) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount(passwd, "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(group, "/etc/group", nullptr, MS_BIND, nullptr) != 0)
        return false;
    // A name service cache would answer from the machine's lists.
    for (const char *socket : {"/run/nscd/socket", "/var/run/nscd/socket"}) {
        struct stat st{};
        if (::lstat(socket, &st) == 0 && ::mount("/dev/null", socket, nullptr, MS_BIND, nullptr) != 0) return false;
    }
    return true;
}

// A umask for the length of a scope (a shared session's 0, say); the one before it again at the
// scope's end, whatever fails first. The umask is the process's: a test sets it only while no
// other thread of its own makes files.
struct ScopedUmask {
    mode_t saved;
    explicit ScopedUmask(mode_t mask) : saved(::umask(mask)) {}
    ~ScopedUmask() { (void)::umask(saved); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;
};

// The permission bits of what stands at p (links followed); 07777, which no file here is given,
// when nothing does.
inline mode_t mode_of(const std::filesystem::path &p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

}  // namespace qmtest
