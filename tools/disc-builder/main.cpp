// psx-disc-builder: writes a PlayStation data disc from a list of files, in the three forms the
// runtime reads: a BIN/CUE pair (one Mode 2 data track, every sector framed with its header,
// subheader, EDC and ECC), a cooked ISO of 2,048-byte sectors, and, through chdman, a CHD made
// from the sheet. The ISO writer and the sector framer are those of the disc-image fixtures.
//
//   psx-disc-builder --out-dir DIR --name NAME --volume ID [--no-chd] DISC_PATH=FILE...
//
// DISC_PATH is the file's path on the disc ("SYSTEM.CNF", "DATA/FONT.TIM": one level of
// folders), FILE the host file. Writes DIR/NAME.bin, .cue, .iso and .chd, each under a
// temporary name first. Exit status 0, 1 when a file cannot be read or written or chdman
// fails, 2 for a bad command line.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/disc_builder.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kMinSectors = 300;

struct Options {
    fs::path out_dir;
    std::string name;
    std::string volume;
    bool chd = true;
    std::vector<std::pair<std::string, fs::path>> files;
};

void usage() {
    std::fprintf(stderr,
                 "usage: psx-disc-builder --out-dir DIR --name NAME --volume ID [--no-chd] DISC_PATH=FILE...\n"
                 "  Writes DIR/NAME.bin and .cue (Mode 2 data track), DIR/NAME.iso and DIR/NAME.chd.\n");
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--out-dir" && has_value) {
            o.out_dir = argv[++i];
        } else if (a == "--name" && has_value) {
            o.name = argv[++i];
        } else if (a == "--volume" && has_value) {
            o.volume = argv[++i];
        } else if (a == "--no-chd") {
            o.chd = false;
        } else if (a.find('=') != std::string::npos && a[0] != '-') {
            const size_t eq = a.find('=');
            o.files.emplace_back(a.substr(0, eq), fs::path(a.substr(eq + 1)));
        } else {
            return false;
        }
    }
    return !o.out_dir.empty() && !o.name.empty() && !o.volume.empty() && !o.files.empty();
}

qmdisc::Bytes read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs chdman with args; throws with its output when it fails.
void chdman(const std::vector<std::string> &args) {
    SpawnRequest req;
    req.argv = {"chdman"};
    req.argv.insert(req.argv.end(), args.begin(), args.end());
    req.timeout_ms = 120000;
    req.nice = 0;
    std::string text;
    req.on_output = [&](std::string_view chunk) { text.append(chunk); };
    const SpawnResult r = platform_spawn(req);
    if (r.exit_code != 0 || r.timed_out) throw std::runtime_error("chdman " + args[0] + " failed: " + text);
}

// Writes beside the target and renames, so a failed build never leaves a short image.
void publish(const fs::path &target, const qmdisc::Bytes &bytes) {
    const fs::path tmp = target.string() + ".tmp";
    qmdisc::write_bytes(tmp, bytes);
    fs::rename(tmp, target);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    try {
        std::vector<qmdisc::IsoInputFile> files;
        for (const auto &[disc_path, host] : o.files) files.push_back({disc_path, read_file(host)});
        // chdman writes CHDs of very small discs that it cannot read back itself; a data track of
        // at least kMinSectors is made into a sound one.
        const qmdisc::IsoImage iso = qmdisc::build_iso_files(o.volume, files, kMinSectors);
        fs::create_directories(o.out_dir);
        const fs::path base = o.out_dir / o.name;
        publish(base.string() + ".iso", iso.bytes);
        publish(base.string() + ".bin", qmdisc::frame_iso_form1(iso));
        const std::string bin_name = o.name + ".bin";
        const std::string cue = qmdisc::cue_text({qmdisc::CueFile{bin_name, "BINARY", {qmdisc::CueTrack{}}}});
        publish(base.string() + ".cue", qmdisc::Bytes(cue.begin(), cue.end()));
        if (o.chd) {
            const fs::path chd = base.string() + ".chd";
            const fs::path tmp = base.string() + ".tmp.chd";
            // chdman verify reads the new file back: chdman has been seen to write unreadable ones.
            chdman({"createcd", "-i", base.string() + ".cue", "-o", tmp.string(), "-f"});
            chdman({"verify", "-i", tmp.string()});
            fs::rename(tmp, chd);
        }
        std::printf("psx-disc-builder: %s: %u sectors, %zu files\n", base.string().c_str(), iso.sectors(), files.size());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "psx-disc-builder: %s\n", e.what());
        return 1;
    }
    return 0;
}
