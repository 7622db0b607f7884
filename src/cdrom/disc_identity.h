// Disc identification: what an image is before it is mounted for play. Whether it opens,
// its ISO-9660 volume, boot serial and region, a fingerprint of its table of contents, an
// optional CRC-32 of its contents and whether it meets netplay's disc requirements.
#pragma once
#include <filesystem>
#include <string>

#include "cdrom/netplay_disc_expect.h"
#include "util/types.h"

namespace QuillmereV4 {

struct DiscIdentity {
    bool mounted = false;  // the data file (or the CHD) was opened
    bool iso9660 = false;  // a primary volume descriptor "CD001" version 1 was found
    std::string volume_id;
    std::string serial;  // "SLXQ-07731"; empty when none was found
    std::string region;  // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_expected = false;
    bool serial_match = false;
    bool crc_computed = false;
    u32 crc32 = 0;
    bool crc_expected = false;
    bool crc_match = false;
    bool via_cue = false;
    bool fell_back = false;
    bool redirected = false;
    bool toc_ok = false;
    u32 tracks = 0;
    u32 leadout = 0;
    std::string toc_sha256;  // 64 lowercase hex digits of the TOC text's SHA-256
    bool netplay_ok = true;
    std::string netplay_error;
    std::string error;  // the last diagnostic written about the image
};

// Identifies the image at path (resolved first). The CRC is compared with expected_crc only
// when it is computed. expect may be null.
DiscIdentity identify_disc(const std::filesystem::path &path, const std::string &expected_serial, u32 expected_crc,
                           bool compare_crc, bool compute_crc, const NetplayDiscExpect *expect);

// Checks the netplay requirements against an identity: sets netplay_ok and netplay_error.
void apply_netplay_disc_expect(DiscIdentity &identity, const NetplayDiscExpect &expect);

}  // namespace QuillmereV4
