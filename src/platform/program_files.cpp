// The program's written files: beside it when it can write there, else in the player's data
// folder, judged once at start-up.
#include "platform/program_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/dir_reader.h"
#include "platform/env.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/file_sync.h"
#include "platform/file_trust.h"
#include "util/echo_text.h"
#include "util/types.h"

namespace fs = std::filesystem;

namespace {

ProgramFilesPlace s_place;

// The system refuses the write itself, as opposed to a fault that passes (a full disk) or a
// question the file system cannot answer.
bool refusal(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// An absolute folder a variable names; a relative one is passed over, as the XDG rules ask.
const char *absolute_variable(const char *name) {
    const char *v = platform_env_get(name);
    return v != nullptr && v[0] == '/' ? v : nullptr;
}

fs::path user_folder() {
    if (const char *data = absolute_variable("XDG_DATA_HOME")) return fs::path(data) / "quillmere";
    if (const char *home = absolute_variable("HOME")) return fs::path(home) / ".local" / "share" / "quillmere";
    return {};
}

// The largest file of the player's state: a save state at its limit.
constexpr u64 kStateFileMax = 64ull << 20;

// Copies the regular file from to to (published whole: a run ended meanwhile leaves no cut
// copy). Empty, or why it could not.
std::string copy_state_file(const fs::path &from, const fs::path &to) {
    std::string bytes;
    PlatformReadFailure failure;
    if (!platform_read_file(from, kStateFileMax, bytes, &failure)) return failure.what;
    PlatformPublishFailure published;
    if (!platform_publish_file(to.string(), bytes, &published))
        return std::string(published.step ? published.step : "write") + ": " + platform_error_text(published.error);
    return {};
}

// Copies the folder from into the new folder to (mode 0700), with its files and folders; links
// and what is neither a file nor a folder are left out. Empty, or why it could not.
std::string copy_state_folder(const fs::path &from, const fs::path &to) {
    if (::mkdir(to.c_str(), 0700) != 0) return "mkdir: " + platform_error_text(errno);
    PlatformDirReader reader(from.c_str());
    if (!reader.is_open()) return platform_error_text(reader.error());
    PlatformDirEntry entry;
    while (reader.next(entry)) {
        const fs::path source = from / entry.name;
        const PlatformEntryKind kind = platform_entry_kind(source.c_str(), entry.kind, false);
        std::string why;
        if (kind == PlatformEntryKind::regular) why = copy_state_file(source, to / entry.name);
        else if (kind == PlatformEntryKind::directory) why = copy_state_folder(source, to / entry.name);
        if (!why.empty()) return std::string(entry.name) + ": " + why;
    }
    return reader.error() ? platform_error_text(reader.error()) : std::string();
}

}  // namespace

bool platform_folder_writable(const fs::path &folder, int *error) {
    if (error) *error = 0;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    int err = errno;
    if (err == ENOENT) {
        // Not there yet: whether it can be made, in the nearest folder that is.
        const fs::path parent = folder.parent_path();
        if (!parent.empty() && parent != folder) return platform_folder_writable(parent, error);
        return true;
    }
    if (!refusal(err)) {
        // No unnamed files here (or a fault that passes): the folder's permissions decide, for
        // the effective user as the system would check a write.
        err = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    }
    if (!refusal(err)) return true;
    if (error) *error = err;
    return false;
}

const ProgramFilesPlace &platform_program_files_settle(const fs::path &program_dir) {
    s_place = ProgramFilesPlace{};
    s_place.program = program_dir.lexically_normal();
    s_place.written = s_place.program;
    if (program_dir.empty() || platform_folder_writable(program_dir, &s_place.program_error)) return s_place;
    s_place.user = user_folder();
    if (s_place.user.empty()) return s_place;
    s_place.user = s_place.user.lexically_normal();
    if (s_place.user == s_place.program) {
        s_place.user_failure = platform_error_text(s_place.program_error);
        return s_place;
    }
    // Mode 0700: the XDG rule for a folder that is written into.
    std::error_code made;
    int err = platform_make_private_folders(s_place.user, made) ? 0 : (made.value() != 0 ? made.value() : EACCES);
    if (err == 0 && !platform_folder_writable(s_place.user, &err)) err = err ? err : EACCES;
    if (err != 0) {
        s_place.user_failure = platform_error_text(err);
        return s_place;
    }
    s_place.written = s_place.user;
    s_place.relocated = true;
    return s_place;
}

const ProgramFilesPlace &platform_program_files() { return s_place; }

std::string platform_program_files_line(const ProgramFilesPlace &place) {
    if (place.program_error == 0) return {};
    std::string line = "quillmere: the program's folder " + echo_path(place.program.string()).str() + " cannot be written (" +
                       platform_error_text(place.program_error) + ")";
    if (place.relocated) return line + "; the files it writes are kept in " + echo_path(place.written.string()).str();
    if (place.user.empty())
        line += ", and neither XDG_DATA_HOME nor HOME names a folder of yours to keep them in";
    else
        line += ", nor can " + echo_path(place.user.string()).str() + " be (" + place.user_failure + ")";
    return line + "; settings, memory cards, save states and caches cannot be kept this run";
}

fs::path platform_written_place(const fs::path &beside) {
    if (!s_place.relocated || beside.empty()) return beside;
    const fs::path inside = beside.lexically_normal().lexically_relative(s_place.program);
    if (inside.empty() || *inside.begin() == "..") return beside;
    return inside == "." ? s_place.written : s_place.written / inside;
}

fs::path platform_read_place(const fs::path &beside) {
    const fs::path written = platform_written_place(beside);
    if (written == beside) return beside;
    std::error_code ec;
    return fs::symlink_status(written, ec).type() != fs::file_type::not_found ? written : beside;
}

std::string platform_adopt_beside(const fs::path &beside, bool *failed) try {
    if (failed) *failed = false;
    const fs::path mine = platform_written_place(beside);
    if (mine == beside) return {};
    struct stat st{};
    // Whatever the player's folder holds there is theirs (a link or a folder too).
    if (::lstat(mine.c_str(), &st) == 0 || errno != ENOENT) return {};
    if (::lstat(beside.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return {};
    std::string why;
    std::error_code ec;
    if (!platform_make_private_folders(mine.parent_path(), ec)) {
        why = ec.message();
    } else if (S_ISREG(st.st_mode)) {
        why = copy_state_file(beside, mine);
    } else {
        // Made under a name of its own and renamed whole into place: a folder cut short by a
        // failure or an ended run is never taken for the player's (and the next run's copy
        // replaces what an ended one left).
        fs::path part = mine;
        part += ".copying";
        (void)platform_remove_tree(part.c_str(), ec);
        why = copy_state_folder(beside, part);
        if (why.empty() && !platform_rename_no_replace(part, mine, ec)) why = "rename: " + ec.message();
        if (!why.empty()) (void)platform_remove_tree(part.c_str(), ec);
    }
    const std::string from = echo_path(beside.string()).c_str(), to = echo_path(mine.string()).c_str();
    if (why.empty())
        return "quillmere: " + from + ", kept beside the program, is copied to " + to + " and kept there from now on";
    if (failed) *failed = true;
    return "quillmere: " + from + ", kept beside the program, cannot be copied to " + to + " (" +
           echo_value(why).c_str() + "), so it is not used";
} catch (const std::bad_alloc &) {
    // Too little memory to copy the player's state or to say so: the run starts without it.
    if (failed) *failed = true;
    return {};
}
