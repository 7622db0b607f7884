// kestrix-port.ini: the display and controller choices made in the host shell's menus,
// flat "key=value" lines, and their export into the environment switches that the other
// subsystems read.
#pragma once
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

class KestrixPortConfig {
public:
    std::filesystem::path path;                 // the file save writes
    std::filesystem::path folder;               // the folder load was given the file in (its presets)
    std::map<std::string, std::string> values;  // raw bytes, byte-wise key order
    // The format of the newer release's file that load kept (0: none): its settings are not
    // used (the map stays empty) and save leaves it as it is.
    int kept_newer_format = 0;

    // Reads `file` (a file beside the program: the player's copy of it first, where the
    // program's folder cannot be written) into an emptied map and remembers where it is saved.
    // Never fails: an absent or unreadable file leaves the map empty, so a later save creates
    // it. A path that is no regular file (a FIFO, a device, a folder) or is over 1 MiB is not
    // read, with one line. A missing file that a killed save left as ".tmp" (whole) or ".bak" is
    // put back, with one line; temporary files of ended runs' saves are removed. A file a newer
    // release wrote (a comment line "# format_version=N", N above 1) is read as no file, with
    // one line.
    void load(const std::filesystem::path &file);
    // The value of key when present (also when empty), else fallback.
    std::string get(const std::string &key, const std::string &fallback) const;
    // The value of key as a whole decimal integer in -1..32767, else fallback.
    int number(const std::string &key, int fallback) const;
    // Sets the keys all or none: when memory runs out (std::bad_alloc) the map is as it was.
    void assign(std::initializer_list<std::pair<const char *, std::string>> keys);
    // Keeps the previous file as path + ".bak" (a link or a copy), then replaces the file by
    // renaming a synced temporary file over it: at no moment is the file missing. A path that is
    // a link has the file it names replaced (and kept beside that file as ".bak"). False on any
    // failure, running out of memory included, for a path that is no file to replace (a
    // folder, a FIFO, a device), and for a newer release's file that load kept; the previous
    // file then stays.
    bool save() const;
};

// The port settings of this process.
extern KestrixPortConfig kestrix_port;

extern "C" {
// Copies the exported keys of kestrix_port into the process environment.
void kestrix_port_environment(void);
// The same export into the runtime's own overrides only, for use once other threads run (the
// display menu): the process environment is left alone.
void kestrix_port_environment_in_process(void);
}
