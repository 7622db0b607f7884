// psx-disc-builder: writes a PlayStation data disc from a list of files, in the three forms the
// runtime reads: a BIN/CUE pair (one Mode 2 data track, every sector framed with its header,
// subheader, EDC and ECC), a cooked ISO of 2,048-byte sectors, and, through chdman, a CHD made
// from the sheet. The ISO writer and the sector framer are those of the disc-image fixtures.
//
//   psx-disc-builder --out-dir DIR --name NAME --volume ID [--no-chd] [--audio-track PCM]
//                    [--stream DISC_PATH=FILE]... DISC_PATH=FILE...
//
// DISC_PATH is the file's path on the disc ("SYSTEM.CNF", "DATA/FONT.TIM": one level of
// folders), FILE the host file. A --stream file is a run of Mode 2 sectors as records of
// 2,336 bytes (the 4-byte subheader twice, then the sector's 2,328 bytes: Form 1 data in the
// first 2,048, a Form 2 payload in the first 2,324); the sheet's track holds them framed with
// their subheaders, the cooked ISO the first 2,048 bytes of each. --audio-track adds track 2,
// CD audio from 16-bit little-endian stereo PCM, to the sheet and the CHD (in NAME_02.bin,
// after two seconds of silence); the ISO has no room for it. Writes DIR/NAME.bin, .cue, .iso
// and .chd, each under a temporary name first. Exit status 0, 1 when a file cannot be read or
// written or chdman fails, 2 for a bad command line.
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
    fs::path audio_track;
    std::vector<std::pair<std::string, fs::path>> files;
    std::vector<bool> stream;  // per file: a --stream file
};

void usage() {
    std::fprintf(stderr,
                 "usage: psx-disc-builder --out-dir DIR --name NAME --volume ID [--no-chd] [--audio-track PCM]\n"
                 "                        [--stream DISC_PATH=FILE]... DISC_PATH=FILE...\n"
                 "  Writes DIR/NAME.bin and .cue (Mode 2 data track, CD audio track 2 in NAME_02.bin),\n"
                 "  DIR/NAME.iso and DIR/NAME.chd.\n");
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
        } else if (a == "--audio-track" && has_value) {
            o.audio_track = argv[++i];
        } else if ((a == "--stream" && has_value) || (a.find('=') != std::string::npos && a[0] != '-')) {
            const bool stream = a == "--stream";
            const std::string spec = stream ? argv[++i] : a;
            const size_t eq = spec.find('=');
            if (eq == std::string::npos || eq == 0) return false;
            o.files.emplace_back(spec.substr(0, eq), fs::path(spec.substr(eq + 1)));
            o.stream.push_back(stream);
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

constexpr size_t kRecordBytes = 2336;

// What the cooked ISO holds of a stream file: each sector's first 2,048 bytes.
qmdisc::Bytes cooked_stream(const fs::path &host, const qmdisc::Bytes &records) {
    if (records.empty() || records.size() % kRecordBytes != 0)
        throw std::runtime_error(host.string() + " is not a whole number of 2,336-byte sector records");
    qmdisc::Bytes out;
    for (size_t at = 0; at < records.size(); at += kRecordBytes)
        out.insert(out.end(), records.begin() + static_cast<long>(at + 8), records.begin() + static_cast<long>(at + 8 + 2048));
    return out;
}

// Frames a stream file's records over the sheet's sectors from lba, each with its subheader.
void frame_stream(const qmdisc::Bytes &records, u32 lba, qmdisc::Bytes &bin) {
    for (size_t at = 0; at < records.size(); at += kRecordBytes, ++lba) {
        const u8 *r = records.data() + at;
        const qmdisc::XaSubheader sub{r[0], r[1], r[2], r[3]};
        u8 *out = bin.data() + static_cast<size_t>(lba) * qmdisc::kRawSector;
        if (sub.submode & qmdisc::submode::kForm2) qmdisc::frame_mode2_form2(lba, sub, r + 8, out);
        else qmdisc::frame_mode2_form1(lba, sub, r + 8, out);
    }
}

// Track 2: two seconds of silence (its pregap, INDEX 00), then the PCM in whole sectors.
qmdisc::Bytes audio_track(const fs::path &host, const qmdisc::Bytes &pcm) {
    if (pcm.empty() || pcm.size() % 4 != 0) throw std::runtime_error(host.string() + " is not 16-bit stereo PCM");
    qmdisc::Bytes out(150 * qmdisc::kRawSector, 0);
    out.insert(out.end(), pcm.begin(), pcm.end());
    out.resize((out.size() + qmdisc::kRawSector - 1) / qmdisc::kRawSector * qmdisc::kRawSector, 0);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    // Started with SIGCHLD ignored, the system would reap the media builder it runs and its
    // exit status could not be read.
    platform_children_keep_status();
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    try {
        std::vector<qmdisc::IsoInputFile> files;
        std::vector<qmdisc::Bytes> records(o.files.size());
        for (size_t i = 0; i < o.files.size(); ++i) {
            const auto &[disc_path, host] = o.files[i];
            qmdisc::Bytes bytes = read_file(host);
            if (o.stream[i]) {
                records[i] = std::move(bytes);
                bytes = cooked_stream(host, records[i]);
            }
            files.push_back({disc_path, std::move(bytes)});
        }
        // chdman writes CHDs of very small discs that it cannot read back itself; a data track of
        // at least kMinSectors is made into a sound one.
        const qmdisc::IsoImage iso = qmdisc::build_iso_files(o.volume, files, kMinSectors);
        fs::create_directories(o.out_dir);
        const fs::path base = o.out_dir / o.name;
        publish(base.string() + ".iso", iso.bytes);
        qmdisc::Bytes bin = qmdisc::frame_iso_form1(iso);
        for (size_t i = 0; i < files.size(); ++i)
            if (o.stream[i]) frame_stream(records[i], iso.file(files[i].path).lba, bin);
        publish(base.string() + ".bin", bin);
        std::vector<qmdisc::CueFile> sheet = {qmdisc::CueFile{o.name + ".bin", "BINARY", {qmdisc::CueTrack{}}}};
        if (!o.audio_track.empty()) {
            publish(base.string() + "_02.bin", audio_track(o.audio_track, read_file(o.audio_track)));
            sheet.push_back(qmdisc::CueFile{o.name + "_02.bin", "BINARY", {qmdisc::CueTrack{2, "AUDIO", 0u, 150, 0, 0}}});
        }
        const std::string cue = qmdisc::cue_text(sheet);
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
