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
    std::filesystem::path path;                 // the file load read and save writes
    std::map<std::string, std::string> values;  // raw bytes, byte-wise key order

    // Reads `file` into an emptied map and remembers it. Never fails: an absent or
    // unreadable file leaves the map empty, so a later save creates it.
    void load(const std::filesystem::path &file);
    // The value of key when present (also when empty), else fallback.
    std::string get(const std::string &key, const std::string &fallback) const;
    // The value of key as a whole decimal integer in -1..32767, else fallback.
    int number(const std::string &key, int fallback) const;
    // Sets the keys all or none: when memory runs out (std::bad_alloc) the map is as it was.
    void assign(std::initializer_list<std::pair<const char *, std::string>> keys);
    // Replaces the file through path + ".tmp", keeping the previous one as path + ".bak".
    // False on any failure, running out of memory included; the previous file then stays.
    bool save() const;

private:
    bool write_file(const std::filesystem::path &tmp) const;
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
