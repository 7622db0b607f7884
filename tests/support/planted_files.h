// What another user of the machine can do to a file in a cache whose files the program loads
// (shards, BIOS modules, derived discs) when the cache is open to them, and the reason the
// program gives for refusing the file, ready to follow its path. A test plants each in turn
// and gives the file back with give_back_planted; the umask of a shared session is set with
// ScopedUmask.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace qmtest {

// The user the planted file is given to: nobody's, never the one running the tests.
inline constexpr uid_t kPlanterUid = 65534;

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

// The file the player's again, with mode.
inline void give_back_planted(const std::filesystem::path &p, mode_t mode) {
    (void)::chown(p.c_str(), ::geteuid(), ::getegid());
    (void)::chmod(p.c_str(), mode);
}

}  // namespace qmtest
