// Where the files the program writes beside itself live. A program's folder is often read-only
// (a distribution's package, an AppImage, a Flatpak): when this process cannot write it, every
// file the program would write beside itself (settings, side files, cards, save states, game
// options, mod selections and installed packages, caches, captures, texture dumps) goes to one
// folder of the player's, $XDG_DATA_HOME/quillmere (else $HOME/.local/share/quillmere), laid out
// as it would be beside the program. What comes with the program (its game.toml, BIOS folder,
// title, bundled packages, toolchain) is still read from beside it, and a program folder that
// can be written keeps every file where it always was.
//
// Every site that names a file beside the program asks here where that file is written and
// where it is read; nothing else decides.
#pragma once
#include <filesystem>
#include <string>

struct ProgramFilesPlace {
    std::filesystem::path program;  // the program's folder (empty until settled)
    std::filesystem::path written;  // where its written files live: the program's folder or the player's
    bool relocated = false;         // written is the player's folder
    int program_error = 0;          // why the program's folder cannot be written (errno; 0 when it can)
    std::filesystem::path user;     // the player's folder looked at (empty when no variable names one)
    std::string user_failure;       // why that folder could not be made or written (empty when it was)
};

// Judges whether this process can write program_dir and settles where written files live for
// the run: the player's folder (made with mode 0700 where missing) when the program's folder
// cannot be written and the player's can, else the program's folder. Each call settles anew.
const ProgramFilesPlace &platform_program_files_settle(const std::filesystem::path &program_dir);
// What was settled; before a settling nothing is moved.
const ProgramFilesPlace &platform_program_files();
// The one line that says where written files go when that is not beside the program (empty
// when it is): the player's folder, or that neither folder can be written.
std::string platform_program_files_line(const ProgramFilesPlace &place);

// Where a file or folder named beside the program (a path inside the program's folder) is
// written: the same place under the player's folder when files are relocated, else the path
// itself. A path outside the program's folder is its own place.
std::filesystem::path platform_written_place(const std::filesystem::path &beside);
// Where such a file is read: the player's copy when one is there (whatever it is: a link or a
// folder there is the player's, and is refused by the reader in words), else the path beside
// the program (a setting the package ships, or one the player left there before the folder
// became read-only).
std::filesystem::path platform_read_place(const std::filesystem::path &beside);
// The same for the player's own state the program writes back (memory cards, save states, game
// options, the mod selection): where the player's folder has no copy of the file or folder
// beside the program, it is copied there first (a folder whole, its links left out), so what
// was kept beside the program while it could be written is read and kept on in the player's
// folder. What the player's folder has is theirs and left as it is; nothing beside the program
// changes. Answers the one line that says what was copied, or why it could not be (*failed is
// then set); empty when nothing was to be copied.
std::string platform_adopt_beside(const std::filesystem::path &beside, bool *failed = nullptr);

// Whether this process can make files in folder (for a folder not there yet: whether it can be
// made, in the nearest folder above it that is): an unnamed file is made there and dropped
// again (nothing appears in the folder), else, where the file system has no unnamed files, the
// folder's permissions for this process are asked. False with the errno in *error (when given)
// only when the system refuses: no permission, a read-only file system; a full disk or an
// unanswered question counts as writable, so that a passing fault never moves the player's files.
bool platform_folder_writable(const std::filesystem::path &folder, int *error = nullptr);
