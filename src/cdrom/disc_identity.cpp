/*
 * Fills a DiscIdentity in two passes over a resolved image. The first opens the mount path with
 * the disc reader, takes the boot serial from SYSTEM.CNF and boils the table of contents down to
 * one SHA-256. The second goes through the contents, with the reader for a CHD and a plain stream
 * otherwise, for the volume descriptor, a serial scan and the optional CRC-32. It keeps a serial
 * the first pass found. The netplay check comes last because it judges fields set before it.
 */
#include "cdrom/disc_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_path.h"
#include "cdrom/iso_reader.h"
#include "cdrom/stream_read.h"
#include "util/answer_or.h"
#include "util/hash.h"

namespace QuillmereV4 {
namespace fs = std::filesystem;

namespace {

constexpr u64 kScanBytes = 16u << 20;  // the serial scan reads at most 16 MiB
constexpr u32 kScanSectors = 8192;     // the same for a CHD, in sectors
constexpr size_t kCrcChunk = 1u << 20;

// The serial scan's buffer is the one large allocation here (16 MiB): one that cannot be had
// is a scan that could not read its bytes, answered as the scan's own failure.
bool make_buffer(std::vector<u8> &buffer, size_t bytes) {
    // On false the vector is as it was, empty for both scans; identify_file relies on that
    // emptiness to tell that it has no buffer.
    return answer_or(false, [&] {
        buffer.resize(bytes);
        return true;
    });
}

// The type and version bytes matter as much as the name: boot records and the set terminator carry
// "CD001" too, but with another type byte.
bool is_pvd(const u8 *s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

std::string trimmed_volume_id(const u8 *pvd) {
    // The field has a fixed width and no terminator, hence the explicit length. "GAME" followed by
    // 28 spaces becomes "GAME", and a field of spaces alone becomes empty.
    std::string id(reinterpret_cast<const char *>(pvd + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    return id;
}

std::string upper_ascii(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Answers with the first boot path that holds a serial. From "cdrom:\SLXQ_077.31;1" it collects
// "SLXQ_077.31", keeps "SLXQ07731" and returns "SLXQ-07731". A tag followed by anything else does
// not end the search; the loop moves on one byte and looks for the next tag. Empty means no tag
// led to a serial.
std::string scan_boot_serial(const u8 *bytes, size_t len) {
    static const char kTag[] = "cdrom:";
    // Written as a sum, the test also holds for a len below 6, where len - 6 would wrap round to a
    // huge value.
    for (size_t i = 0; i + 6 < len; ++i) {
        bool tag = true;
        for (size_t k = 0; k < 6 && tag; ++k)
            tag = std::tolower(static_cast<unsigned char>(bytes[i + k])) == static_cast<unsigned char>(kTag[k]);
        if (!tag) continue;
        size_t j = i + 6;
        while (j < len && (bytes[j] == '\\' || bytes[j] == '/')) ++j;
        std::string collected;
        // The cap bounds the work in binary data, where no terminator need follow. Stopping at ';'
        // keeps the file version's digits out of the serial.
        while (j < len && collected.size() < 33) {
            const char c = static_cast<char>(bytes[j]);
            if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            collected.push_back(c);
            ++j;
        }
        // A boot file inside a folder, as in "cdrom:\DIR\SLXQ_077.31", counts by its last
        // component; otherwise the folder's letters would run into the serial.
        const size_t slash = collected.find_last_of("\\/");
        if (slash != std::string::npos) collected.erase(0, slash + 1);
        std::string kept;
        for (char c : collected)
            if (is_alpha(c) || is_digit(c)) kept.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        // The length test has to come first, since the two range checks read nine characters.
        // Characters after the ninth are dropped.
        if (kept.size() >= 9 && std::all_of(kept.begin(), kept.begin() + 4, is_alpha) &&
            std::all_of(kept.begin() + 4, kept.begin() + 9, is_digit))
            return kept.substr(0, 4) + "-" + kept.substr(4, 5);
    }
    return {};
}

// Only the first four characters decide. They are upper-cased because an expected serial can
// arrive in lower case, while a scanned one is upper case already. An unlisted prefix, such as the
// one in "SLXQ-07731", gives an empty region.
std::string region_from_serial(const std::string &serial) {
    if (serial.size() < 4) return {};
    const std::string p = upper_ascii(serial.substr(0, 4));
    for (const char *s : {"SCUS", "SLUS", "LSP9"})
        if (p == s) return "NTSC-U";
    for (const char *s : {"SCES", "SLES", "SCED", "SLED"})
        if (p == s) return "PAL";
    for (const char *s : {"SCPS", "SLPS", "SLPM", "SCPM", "ESPM"})
        if (p == s) return "NTSC-J";
    return {};
}

bool contains(const std::vector<u8> &bytes, const std::string &needle) {
    // std::search finds an empty needle at the very start, so without this test it would count as
    // present in any image that has bytes.
    if (needle.empty()) return false;
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// Accepts the serial in either spelling anywhere in the scanned bytes, or as the serial already
// extracted. The byte search is case-sensitive, so the last comparison is what catches a disc that
// writes its boot path in lower case.
bool serial_matches(const std::vector<u8> &bytes, const std::string &expected, const std::string &serial) {
    const std::string exp = upper_ascii(expected);
    std::string alt = exp;
    // Rebuilds the boot file's spelling: "SLXQ-07731" splits into "SLXQ", "077" and "31" and
    // becomes "SLXQ_077.31". An expected serial of another shape is searched for only as given.
    if (exp.size() == 10 && exp[4] == '-') alt = exp.substr(0, 4) + "_" + exp.substr(5, 3) + "." + exp.substr(8, 2);
    return contains(bytes, exp) || contains(bytes, alt) || (!serial.empty() && serial == exp);
}

// This text is what gets hashed, so its wording, field order and line ends are part of the
// fingerprint: changing any of them changes toc_sha256, and required digests taken from the old
// text stop matching.
std::string toc_text(const PS1::ISOReader &reader, u32 tracks, u32 leadout) {
    std::string text = "quillmere-toc-v1\ntracks=" + std::to_string(tracks) + "\nleadout=" + std::to_string(leadout) + "\n";
    for (u32 i = 1; i <= tracks; ++i) {
        const int t = static_cast<int>(i);
        text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(t) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(t)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(t)) +
                "\n";
    }
    return text;
}

std::string hex_digest(const std::string &text) {
    u8 digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // High nibble first, so 0x3f gives "3f". The lower case matters because the netplay check
    // compares digests as plain strings.
    for (u8 b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// Call it once the serial is settled. The disc's own serial wins; the expected one only stands in
// when none was found, so a region does not prove that the disc named a serial.
void set_region(DiscIdentity &id, const std::string &expected_serial) {
    id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);
}

// Requirements are checked on every path when given; without any, an image whose data and
// TOC both failed to open is not fit for netplay.
void finish_netplay(DiscIdentity &id, const NetplayDiscExpect *expect) {
    // Given requirements replace netplay_ok outright. Without them it keeps its default of true as
    // long as one of the two opens succeeded.
    if (expect)
        apply_netplay_disc_expect(id, *expect);
    else if (!id.mounted && !id.toc_ok)
        id.netplay_ok = false;
}

// Without a volume descriptor at sector 16 this stops before both the serial scan and the CRC, so
// crc_computed stays false even when a CRC was asked for.
void identify_chd(DiscIdentity &id, const fs::path &image, const std::string &expected_serial, u32 expected_crc,
                  bool compute_crc) {
    PS1::ISOReader reader;
    if (!reader.Open(path_to_utf8(image))) {
        id.error = "Could not open or decode the CHD disc image.";
        return;
    }
    id.mounted = true;
    u8 pvd[2048];
    if (!reader.ReadSector(16, pvd) || !is_pvd(pvd)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        set_region(id, expected_serial);
        return;
    }
    id.iso9660 = true;
    id.volume_id = trimmed_volume_id(pvd);

    const u32 count = std::min(reader.GetSectorCount(), kScanSectors);
    std::vector<u8> scan;
    // Sectors are laid end to end as user data, so a serial that crosses a sector boundary is
    // still found. One unreadable sector ends the loop and discards the whole scan, but the CRC
    // pass below still runs.
    bool scanned = make_buffer(scan, static_cast<size_t>(count) * 2048);
    for (u32 lba = 0; lba < count && scanned; ++lba) scanned = reader.ReadSector(lba, scan.data() + static_cast<size_t>(lba) * 2048);
    if (!scanned) {
        id.error = "The CHD header is present, but its data track could not be scanned.";
    } else {
        if (id.serial.empty()) id.serial = scan_boot_serial(scan.data(), scan.size());
        if (id.serial_expected) id.serial_match = serial_matches(scan, expected_serial, id.serial);
    }
    set_region(id, expected_serial);

    if (!compute_crc) return;
    // Raw tracks count with their whole 2,352-byte sectors (audio in BIN byte order); cooked
    // tracks hold no raw sector and count with their 2,048 user bytes, as the cooked image
    // they were made from does.
    u32 crc = 0xFFFFFFFFu;
    u8 sector[2352];
    for (u32 lba = 0; lba < reader.GetSectorCount(); ++lba) {
        if (reader.ReadRawSector(lba, sector)) {
            crc = crc32_update(crc, sector, 2352);
        } else if (reader.ReadSector(lba, sector)) {
            crc = crc32_update(crc, sector, 2048);
        } else {
            // A CRC that skipped a sector would describe no real image, so a single failure of
            // both reads gives up the value and leaves crc32 unset.
            id.crc_computed = false;
            id.error = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
    }
    // CRC-32 starts from all ones and is inverted once at the end; between calls the running value
    // has to stay uninverted.
    id.crc32 = ~crc;
    id.crc_computed = true;
    if (id.crc_expected) id.crc_match = id.crc32 == expected_crc;
}

void identify_file(DiscIdentity &id, const DiscPathResolution &res, const std::string &expected_serial, u32 expected_crc,
                   bool compute_crc) {
    // A sheet that resolved to nothing leaves the sheet itself as data_path: its text is no
    // disc, and the resolution's message says why.
    // Only a regular file is read, judged on the file opened: a FIFO is never waited on.
    std::ifstream in;
    u64 size = 0;
    if (path_has_extension_ci(res.data_path, ".cue") || !image_open_stream(res.data_path, in, &size)) {
        id.error = !res.message.empty() ? res.message : "Could not open the disc image or its CUE-referenced BIN file.";
        return;
    }
    id.mounted = true;

    // Both clears are needed: a stream in a failed state refuses to seek, and a short read would
    // leave that state behind for the next user. Success means all n bytes arrived.
    auto read_at = [&](u64 offset, u8 *dst, size_t n) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        in.read(reinterpret_cast<char *>(dst), static_cast<std::streamsize>(n));
        const bool ok = static_cast<size_t>(in.gcount()) == n;
        in.clear();
        return ok;
    };
    u8 pvd[2048];
    bool found = false;
    // Sector 16 is tried in two layouts. With raw sectors its user data starts at 16 * 2352 + 24 =
    // 37656, after 24 bytes of sync, header and subheader; with cooked ones at 16 * 2048 = 32768.
    // Each size test is that offset plus 2048, so the descriptor fits in the file.
    if (size >= 39704) found = read_at(37656, pvd, 2048) && is_pvd(pvd);
    if (!found && size >= 34816) found = read_at(32768, pvd, 2048) && is_pvd(pvd);
    if (!found) {
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        set_region(id, expected_serial);
        return;
    }
    id.iso9660 = true;
    id.volume_id = trimmed_volume_id(pvd);

    std::vector<u8> scan;
    // The || guarantees that the buffer is sized before read_at looks at scan.size(). A failure
    // here only records an error; the region and the CRC are still worked out.
    if (!make_buffer(scan, static_cast<size_t>(std::min(size, kScanBytes))) || !read_at(0, scan.data(), scan.size())) {
        id.error = "The ISO header is present, but the image could not be scanned.";
    } else {
        if (id.serial.empty()) id.serial = scan_boot_serial(scan.data(), scan.size());
        if (id.serial_expected) id.serial_match = serial_matches(scan, expected_serial, id.serial);
    }
    set_region(id, expected_serial);

    // The CRC pass reads through the scan buffer when there is one (it holds at least a chunk
    // or the whole file); when the scan could not have its buffer, the pass asks for a chunk of
    // its own, and only without that is the CRC left uncomputed.
    if (!compute_crc) return;
    if (scan.empty()) make_buffer(scan, static_cast<size_t>(std::min<u64>(size, kCrcChunk)));
    if (scan.empty()) return;
    // The pass overwrites the scanned bytes, so it has to stay behind the serial checks. A
    // 40,000-byte image is read in one go; from 1 MiB up, only the first 1 MiB of the buffer is
    // used.
    const size_t chunk = std::min(scan.size(), kCrcChunk);
    u32 crc = 0xFFFFFFFFu;
    in.clear();
    in.seekg(0, std::ios::beg);
    while (in) {
        // The last, short read puts the stream in a failed state but still delivers bytes, so they
        // are counted with gcount and hashed before the loop test ends the pass.
        in.read(reinterpret_cast<char *>(scan.data()), static_cast<std::streamsize>(chunk));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        crc = crc32_update(crc, scan.data(), static_cast<size_t>(got));
    }
    id.crc32 = ~crc;
    id.crc_computed = true;
    if (id.crc_expected) id.crc_match = id.crc32 == expected_crc;
}

}  // namespace

// Starts from a clean pass, so it can be applied again to the same identity. The first requirement
// that fails supplies the message and the later ones are not looked at.
void apply_netplay_disc_expect(DiscIdentity &id, const NetplayDiscExpect &expect) {
    id.netplay_ok = true;
    id.netplay_error.clear();
    char buf[160];
    // Comes first because tracks, leadout and toc_sha256 hold only their defaults until the TOC
    // was read, and comparing those would give a misleading reason.
    if (!id.toc_ok) {
        id.netplay_error = "Disc TOC could not be opened for netplay.";
    } else if (expect.require_full_cue && !(id.via_cue && !id.fell_back)) {
        id.netplay_error = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (expect.required_tracks >= 1 && static_cast<u32>(expect.required_tracks) != id.tracks) {
        std::snprintf(buf, sizeof buf, "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      static_cast<int>(id.tracks), static_cast<int>(expect.required_tracks));
        id.netplay_error = buf;
    } else if (expect.check_leadout && expect.required_leadout_lba != id.leadout) {
        std::snprintf(buf, sizeof buf, "Disc lead-out LBA %u != required %u.", id.leadout, expect.required_leadout_lba);
        id.netplay_error = buf;
    } else if (!expect.required_toc_sha256.empty() && expect.required_toc_sha256 != id.toc_sha256) {
        id.netplay_error = "Disc TOC fingerprint does not match this build's required dump.";
    } else {
        // Leaves only when no requirement failed; the other branches fall through to the refusal
        // below.
        return;
    }
    id.netplay_ok = false;
}

namespace {

void identify(DiscIdentity &id, const fs::path &path, const std::string &expected_serial, u32 expected_crc,
              bool compute_crc, const NetplayDiscExpect *expect) {
    const DiscPathResolution res = resolve_disc_path(path);
    id.via_cue = res.via_cue;
    id.fell_back = res.fell_back;
    id.redirected = res.redirected;

    {
        // The enclosing block destroys this reader before the second pass opens the image for
        // itself. A failed open is not final: the data pass still runs and may replace the error
        // text.
        PS1::ISOReader toc;
        if (!toc.Open(path_to_utf8(res.mount_path))) {
            id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        } else {
            u8 pvd[2048];
            if (toc.ReadSector(16, pvd) && is_pvd(pvd)) {
                u8 cnf[4096];
                // SYSTEM.CNF names the file the console boots, so its serial takes precedence; the
                // later scan of raw bytes fills in only when this gave none.
                const u64 n = toc.ReadFile("SYSTEM.CNF", cnf, sizeof cnf);
                id.serial = scan_boot_serial(cnf, static_cast<size_t>(n));
            }
            // The TOC counts only once its fingerprint exists.
            const u32 tracks = static_cast<u32>(std::max(toc.TrackCount(), 1));
            // The track count was raised to at least 1, so the fingerprint text has a line for
            // track 1 even when the reader reports none.
            const u32 leadout = toc.GetSectorCount();
            id.toc_sha256 = hex_digest(toc_text(toc, tracks, leadout));
            id.tracks = tracks;
            id.leadout = leadout;
            id.toc_ok = true;
        }
    }

    std::string ext = path_to_utf8(res.mount_path.extension());
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".chd")
        identify_chd(id, res.mount_path, expected_serial, expected_crc, compute_crc);
    else
        identify_file(id, res, expected_serial, expected_crc, compute_crc);
    finish_netplay(id, expect);
}

}  // namespace

DiscIdentity identify_disc(const fs::path &path, const std::string &expected_serial, u32 expected_crc, bool compare_crc,
                           bool compute_crc, const NetplayDiscExpect *expect) {
    // Declared outside the try so that whatever was filled in before memory ran out is still
    // returned.
    DiscIdentity id;
    id.serial_expected = !expected_serial.empty();
    id.crc_expected = compare_crc;
    try {
        identify(id, path, expected_serial, expected_crc, compute_crc, expect);
    } catch (const std::bad_alloc &) {
        // Memory ran out part way: the flags say how far identification got, and requirements
        // that were not all checked do not vouch for the disc.
        if (expect) id.netplay_ok = false;
    }
    return id;
}

}  // namespace QuillmereV4
