/*
 * Drives a disc image through the reading paths a fuzz target wants covered. walk_disc identifies
 * the image, resolves it to a mount path and hands that path to two independent passes, one on
 * PS1::ISOReader directly and one on the iso_ handle functions. Each pass opens its own reader, so
 * no disc state passes between them. Results are dropped, because reaching the reads is the
 * purpose.
 */
#include "disc_walk.h"

#include <string>
#include <vector>

#include "cdrom/disc_identity.h"
#include "cdrom/disc_path.h"
#include "cdrom/iso_interface.h"
#include "cdrom/iso_reader.h"
#include "cdrom/netplay_disc_expect.h"
#include "host/text_image_guard.h"

namespace fs = std::filesystem;

namespace qmfuzz {

namespace {

// Larger boot files are cut: the reads are what matters, not their length.
constexpr u64 kMaxBootBytes = 1u << 20;

void mount_like_headless_boot(const fs::path &mount) {
    PS1::ISOReader iso;
    if (!iso.Open(mount.string())) return;
    std::string cnf(2047, '\0');
    cnf.resize(iso.ReadFile("SYSTEM.CNF", reinterpret_cast<u8 *>(cnf.data()), cnf.size()));
    const std::string boot = QuillmereV4::system_cnf_boot_name(cnf);
    if (!boot.empty()) {
        // The size is capped before the buffer is allocated, so a directory entry claiming
        // gigabytes costs at most 1 MiB.
        std::vector<u8> file(std::min<u64>(iso.GetFileSize(boot), kMaxBootBytes));
        file.resize(iso.ReadFile(boot, file.data(), file.size()));
    }
    // Every entry of the root and of its folders, as the listing commands show them.
    for (const PS1::ISOFileEntry &entry : iso.ListFiles("")) {
        if (!entry.is_directory) continue;
        for (const PS1::ISOFileEntry &inner : iso.ListFiles(entry.name)) (void)inner;
    }
    u8 raw[2352], record[12];
    bool flag = false;
    for (int t = 1; t <= iso.TrackCount(); ++t) {
        for (u32 lba : {iso.TrackPregapLBA(t), iso.TrackStartLBA(t), iso.TrackStartLBA(t) + 1}) {
            iso.ReadSector(lba, raw);
            iso.ReadRawSector(lba, raw);
            iso.ReadSubChannelQ(lba, record, &flag);
        }
    }
}

void read_through_drive_interface(const fs::path &mount) {
    PS1::ISOReader *handle = iso_open(mount.c_str());
    if (!handle) return;
    u8 sector[2352], record[12];
    int flag = 0;
    const u32 count = iso_sector_count(handle);
    // Both sides of the end are probed: with a count of 20 these are 0, 16, 17, 10, 19, 20 and 21.
    // A count of 0 makes count - 1 wrap to 0xFFFFFFFF.
    for (u32 lba : {0u, 16u, 17u, count / 2, count - 1, count, count + 1}) {
        iso_read_sector(handle, lba, sector, 2048);
        iso_read_raw_sector(handle, lba, sector, 2352);
        iso_read_subq(handle, lba, record, 12, &flag);
        iso_read_cdda_sector(handle, lba, sector, 2352);
    }
    // Track numbers 0 and count + 1 lie just outside the 1-based range.
    for (int t = 0; t <= iso_cdda_track_count(handle) + 1; ++t) {
        iso_cdda_track_start_lba(handle, t);
        iso_cdda_track_pregap_lba(handle, t);
        iso_track_is_audio(handle, t);
    }
    iso_close(handle);
}

}  // namespace

void walk_disc(const fs::path &image) {
    QuillmereV4::NetplayDiscExpect expect;
    expect.require_full_cue = true;
    expect.required_tracks = 2;
    QuillmereV4::identify_disc(image, "SLXQ-07731", 0x12345678u, true, true, &expect);
    const QuillmereV4::DiscPathResolution r = QuillmereV4::resolve_disc_path(image);
    mount_like_headless_boot(r.mount_path);
    read_through_drive_interface(r.mount_path);
}

}  // namespace qmfuzz
