// What the seed files of qm_fuzz_seeds share: the folders, one target's corpus, its
// dictionary, and file reading.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "seed_input.h"

namespace qmseed {

struct Context {
    std::filesystem::path seeds, build, source;
};

Bytes read_bytes(const std::filesystem::path &path);
std::string read_text(const std::filesystem::path &path);
inline Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// One target's seed files, numbered in the order written.
class Corpus {
public:
    Corpus(const Context &c, const std::string &target);
    void add(const Bytes &bytes);
    void add(const std::string &text) { add(bytes_of(text)); }

private:
    std::filesystem::path dir_;
    int next_ = 0;
};

// The dictionary of a target: its keywords file from the source tree (tests/fuzz/dict), then
// the extra entries.
void write_dict(const Context &c, const std::string &target, const std::vector<std::string> &extra = {});

// Each group's seeds, one file of this folder each.
void disc_seeds(const Context &c);
void config_seeds(const Context &c);
void state_seeds(const Context &c);
void mod_seeds(const Context &c);
void content_seeds(const Context &c);
void debug_seeds(const Context &c);

}  // namespace qmseed
