// The text image guard's reference bytes: the game's main PS-X EXE as the native game code was
// made from it, found in a local copy of the executable or on the disc image, handed to the
// code guard for the whole run.
#pragma once
#include <string>

#include "util/types.h"

namespace QuillmereV4 {

// Registers the reference image of the game's text, from the local executable when it has
// more than its 2,048-byte header, else from the disc: the file of the local path's name, or
// the boot executable SYSTEM.CNF names. Prints one line saying where the bytes came from, or
// that the guard is not armed. Returns true when armed.
bool arm_text_image_guard(const std::string &local_exe, u32 load_address, const std::string &disc_path);

// The boot file name of SYSTEM.CNF text: after the first "cdrom:" (any case), separators
// skipped, up to a NUL, blank, line end or ";", at most 64 characters, and of that only the
// part after its last "\" or "/". Empty when there is none.
std::string system_cnf_boot_name(const std::string &text);

}  // namespace QuillmereV4
