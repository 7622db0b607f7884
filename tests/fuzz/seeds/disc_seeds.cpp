// Seeds of the disc targets: CUE sheets with their track files, cooked and raw ISO-9660
// images (the disc builder's), CHDs of them (chdman, with each CD codec), and PS-X EXEs the
// build made.
#include "disc/chdman.h"
#include "disc/disc_builder.h"
#include "seed_common.h"
#include "support.h"

namespace fs = std::filesystem;

namespace qmseed {

namespace {

constexpr size_t kMaxTrackBytes = 48 * 2352;  // what the CUE target gives a track file

// A small volume as the title's disc holds one: SYSTEM.CNF naming a real boot executable, a
// data file in a folder, padded to a few dozen sectors.
qmdisc::IsoImage small_volume(const Context &c, u32 sectors = 24) {
    return qmdisc::build_iso_files(
        "SEED DISC",
        {{"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLXQ_077.31;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n")},
         {"SLXQ_077.31", read_bytes(c.build / "guest" / "gpu.exe")},
         {"DATA/FILE.BIN", qmdisc::pattern_bytes(3000)}},
        sectors);
}

void cue_seeds(const Context &c, const Bytes &raw) {
    Corpus corpus(c, "cue_sheet");
    const Bytes data(raw.begin(), raw.begin() + std::min(raw.size(), kMaxTrackBytes));
    const Bytes audio = qmdisc::pcm_sectors(12, 0);
    auto add = [&](const std::vector<qmdisc::CueFile> &files, const Bytes &a, const Bytes &b) {
        corpus.add(ProviderInput().string(qmdisc::cue_text(files)).integral(a.size(), kMaxTrackBytes).bytes(a).bytes(b).finish());
    };
    qmdisc::CueTrack data_track;
    data_track.mode = "MODE2/2352";
    add({{"a.bin", "BINARY", {data_track}}}, data, {});
    // Data and audio in files of their own: an INDEX 00 pregap stored in the file, then a PREGAP
    // stored nowhere and a POSTGAP.
    qmdisc::CueTrack with_index00{2, "AUDIO", 2, 4, 0, 0};
    add({{"a.bin", "BINARY", {data_track}}, {"b.bin", "BINARY", {with_index00}}}, data, audio);
    qmdisc::CueTrack pregap{2, "AUDIO", std::nullopt, 0, 150, 0};
    qmdisc::CueTrack postgap = data_track;
    postgap.postgap = 150;
    add({{"a.bin", "BINARY", {postgap}}, {"b.bin", "BINARY", {pregap}}}, data, audio);
    // Both tracks in one file, and a file of another type.
    Bytes both = data;
    both.insert(both.end(), audio.begin(), audio.end());
    both.resize(std::min(both.size(), kMaxTrackBytes));
    const u32 data_sectors = static_cast<u32>(data.size() / 2352);
    add({{"a.bin", "BINARY", {data_track, {2, "AUDIO", data_sectors, data_sectors + 2, 0, 0}}}}, both, {});
    add({{"a.bin", "WAVE", {data_track}}}, data, {});
    qmdisc::CueTrack cooked = data_track;
    cooked.mode = "MODE1/2048";
    add({{"a.bin", "BINARY", {cooked}}}, Bytes(data.begin(), data.begin() + 20 * 2048), {});
    write_dict(c, "cue_sheet");
}

void image_seeds(const Context &c, const qmdisc::IsoImage &iso, const Bytes &raw) {
    Corpus corpus(c, "disc_image");
    Bytes cooked = {0};
    cooked.insert(cooked.end(), iso.bytes.begin(), iso.bytes.end());
    corpus.add(cooked);
    Bytes framed = {1};
    framed.insert(framed.end(), raw.begin(), raw.end());
    corpus.add(framed);
    // A volume whose folder records run past their sector, and one without a descriptor.
    qmdisc::IsoOptions damaged;
    damaged.total_sectors = 24;
    damaged.overlong_identifier = true;
    damaged.data_dir_gap_sector = true;
    damaged.boot_exe = read_bytes(c.build / "guest" / "gpu.exe");
    Bytes odd = {0};
    const qmdisc::IsoImage damaged_iso = qmdisc::build_iso(damaged);
    odd.insert(odd.end(), damaged_iso.bytes.begin(), damaged_iso.bytes.end());
    corpus.add(odd);
}

// chdman writes unreadable files for the smallest images (a few dozen sectors): these are 40
// sectors of data and 40 of audio.
void chd_seeds(const Context &c) {
    Corpus corpus(c, "chd");
    qmtest::TempDir dir;
    qmdisc::write_bytes(dir.path() / "disc.bin", qmdisc::frame_iso_form1(small_volume(c, 40)));
    qmdisc::write_bytes(dir.path() / "audio.bin", qmdisc::pcm_sectors(40, 0));
    qmdisc::write_text(dir.path() / "disc.cue",
                       "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    // chdman's default codecs, then each CD codec alone and no compression.
    const std::vector<std::vector<std::string>> codecs = {{}, {"-c", "cdlz"}, {"-c", "cdzl"}, {"-c", "cdfl"}, {"-c", "none"}};
    int n = 0;
    for (const auto &extra : codecs) {
        const fs::path out = dir.path() / ("disc" + std::to_string(n++) + ".chd");
        qmdisc::make_chd(dir.path() / "disc.cue", out, extra);
        corpus.add(read_bytes(out));
    }
}

void exe_seeds(const Context &c) {
    Corpus corpus(c, "psx_exe");
    for (const char *name : {"gpu.exe", "irq.exe", "crc.exe", "gte_bad.exe"}) corpus.add(read_bytes(c.build / "guest" / name));
    corpus.add(read_bytes(c.build / "title" / "SLXQ_077.31"));
}

}  // namespace

void disc_seeds(const Context &c) {
    const qmdisc::IsoImage iso = small_volume(c);
    const Bytes raw = qmdisc::frame_iso_form1(iso);
    cue_seeds(c, raw);
    image_seeds(c, iso, raw);
    chd_seeds(c);
    exe_seeds(c);
}

}  // namespace qmseed
