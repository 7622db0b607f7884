// qm_fuzz_seeds SEED_DIR BUILD_DIR SOURCE_DIR: writes each fuzz target's seed corpus into
// SEED_DIR/<target>/ and its dictionary, when it has one, as SEED_DIR/<target>.dict. The seeds
// come from the project's own writers and test fixtures (the disc builder, chdman, the image
// fixtures, the ZIP writer, the save-state and device writers, the pack writers) and from files
// the build made (the stand-in title's game.toml, executable and disc, guest programs).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "seed_common.h"

namespace fs = std::filesystem;

namespace qmseed {

Bytes read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path &path) {
    const Bytes b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

Corpus::Corpus(const Context &c, const std::string &target) : dir_(c.seeds / target) { fs::create_directories(dir_); }

void Corpus::add(const Bytes &bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03d", next_++);
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_dict(const Context &c, const std::string &target, const std::vector<std::string> &extra) {
    std::string text;
    const fs::path kept = c.source / "tests" / "fuzz" / "dict" / (target + ".dict");
    if (fs::exists(kept)) text = read_text(kept);
    for (const std::string &word : extra) {
        text += '"';
        for (unsigned char ch : word) {
            if (ch == '"' || ch == '\\' || ch < 0x20 || ch >= 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", ch);
                text += esc;
            } else {
                text += static_cast<char>(ch);
            }
        }
        text += "\"\n";
    }
    if (!text.empty()) std::ofstream(c.seeds / (target + ".dict"), std::ios::binary) << text;
}

}  // namespace qmseed

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qm_fuzz_seeds SEED_DIR BUILD_DIR SOURCE_DIR\n");
        return 2;
    }
    const qmseed::Context c{argv[1], argv[2], argv[3]};
    try {
        fs::create_directories(c.seeds);
        qmseed::disc_seeds(c);
        qmseed::config_seeds(c);
        qmseed::state_seeds(c);
        qmseed::mod_seeds(c);
        qmseed::content_seeds(c);
        qmseed::debug_seeds(c);
        // Targets whose keywords file needs nothing added.
        for (const auto &entry : fs::directory_iterator(c.source / "tests" / "fuzz" / "dict")) {
            const std::string target = entry.path().stem().string();
            if (!fs::exists(c.seeds / (target + ".dict"))) qmseed::write_dict(c, target);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qm_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
