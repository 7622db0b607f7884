// Files of the effective disc by ISO-9660 path, as the patched game would read them: the
// derived disc when the plan built one, else the stock disc, with the plan's disc writes and
// overlays applied whether or not the CD-ROM side has enabled the disc layer. Files are opened
// and closed per call; nothing is printed.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cdrom/iso_reader.h"
#include "mods/mod_disc_plugin.h"
#include "mods/mods_test_seams.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"

namespace QuillmereV4::runtime {

namespace {

constexpr u32 kLargestFile = 737280000;  // 360,000 sectors of 2048 bytes

u32 le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }

// The 2048 user bytes of sector lba, patched; false after a failed disc guard.
bool read_effective_user_sector(PS1::ISOReader &reader, u32 lba, u8 *dst) {
    u8 raw[2352];
    if (reader.ReadRawSector(lba, raw)) {
        const u8 mode = raw[15];
        if (!(mode == 1 || (mode == 2 && (raw[18] & 0x20) == 0))) return false;
        patch_committed_disc_sector(lba, true, raw, sizeof raw);
        std::memcpy(dst, raw + (mode == 2 ? 24 : 16), 2048);
        if (mode == 1) patch_committed_disc_sector(lba, false, dst, 2048);
    } else {
        if (!reader.ReadSector(lba, dst)) return false;
        patch_committed_disc_sector(lba, false, dst, 2048);
    }
    return !state().disc_patches_failed;
}

// Looks path up from the root. A sector that cannot be read sets *unreadable to its LBA.
bool find_effective_file(PS1::ISOReader &reader, const std::string &path, u32 &lba, u32 &size, bool &is_dir,
                         s64 *unreadable) {
    u8 sector[2048];
    if (!read_effective_user_sector(reader, 16, sector)) {
        *unreadable = 16;
        return false;
    }
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    lba = le32(sector + 156 + 2);
    size = le32(sector + 156 + 10);
    is_dir = true;
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path + "/") {
        if (c == '/' || c == '\\') {
            if (const size_t semi = part.find(';'); semi != std::string::npos) part.resize(semi);  // version
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    for (const std::string &want : parts) {
        if (!is_dir) return false;
        bool found = false;
        const u32 sectors = static_cast<u32>((static_cast<u64>(size) + 2047) / 2048);
        for (u32 i = 0; i < sectors && !found; ++i) {
            if (!read_effective_user_sector(reader, lba + i, sector)) {
                *unreadable = lba + i;
                return false;
            }
            u32 at = 0;
            while (at < 2048) {
                const u32 length = sector[at];
                if (length == 0) break;
                if (length < 34 || at + length > 2048) return false;
                const u32 name_length = sector[at + 32];
                if (length < 33 + name_length) return false;
                std::string name(reinterpret_cast<const char *>(sector + at + 33), name_length);
                const bool self_or_parent = name_length == 1 && (name[0] == '\0' || name[0] == '\1');
                if (const size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
                for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (!self_or_parent && name == want) {
                    lba = le32(sector + at + 2);
                    size = le32(sector + at + 10);
                    is_dir = (sector[at + 25] & 2) != 0;
                    found = true;
                    break;
                }
                at += length;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Opens the effective disc and finds a file (not a folder) of an acceptable size. message is
// the reason when it fails.
bool open_file(PS1::ISOReader &reader, const std::string &path, u32 max_size, u32 &lba, u32 &size,
               std::string &message) {
    const RuntimeMods &s = state();
    const std::filesystem::path &image = s.effective_disc_path.empty() ? s.disc_path : s.effective_disc_path;
    if (image.empty()) {
        message = "no disc mounted";
        return false;
    }
    if (!reader.Open(image.string())) {
        message = "cannot open disc";
        return false;
    }
    bool is_dir = false;
    s64 unreadable = -1;
    if (!find_effective_file(reader, path, lba, size, is_dir, &unreadable) || is_dir) {
        // A directory the game could not read is not a missing file.
        message = unreadable >= 0 ? "unreadable sector " + std::to_string(unreadable) : "not found on the disc";
        return false;
    }
    if (size == 0 || size > kLargestFile || (max_size != 0 && size > max_size)) {
        message = "unsupported size " + std::to_string(size);
        return false;
    }
    return true;
}

}  // namespace

}  // namespace QuillmereV4::runtime

namespace QuillmereV4 {

namespace {
u64 s_file_reads = 0;
}  // namespace

u64 mod_runtime_disc_file_reads() { return s_file_reads; }

bool mod_runtime_read_disc_file_sectors(const std::string &path, u32 max_size, std::vector<u8> &bytes, u32 *lba,
                                        u32 *size, std::string *error) {
    ++s_file_reads;
    bytes.clear();
    u32 first = 0, length = 0;
    if (lba) *lba = 0;
    if (size) *size = 0;
    // The message is composed inside the try as well: without memory for it the read still
    // fails as a failure, with an empty message, and nothing leaves the function as an exception.
    const auto fail = [&](const char *message) {
        bytes.clear();
        if (!error) return false;
        try {
            *error = path + ": " + message;
        } catch (const std::exception &) {
            error->clear();
        }
        return false;
    };
    try {
        std::string message;
        PS1::ISOReader reader;
        bool ok = runtime::open_file(reader, path, max_size, first, length, message);
        if (lba) *lba = first;
        if (size) *size = length;
        if (ok) {
            const u32 sectors = static_cast<u32>((static_cast<u64>(length) + 2047) / 2048);
            bytes.assign(static_cast<size_t>(sectors) * 2048, 0);
            for (u32 i = 0; i < sectors && ok; ++i) {
                if (!runtime::read_effective_user_sector(reader, first + i, bytes.data() + static_cast<size_t>(i) * 2048)) {
                    message = "unreadable sector " + std::to_string(first + i);
                    ok = false;
                }
            }
        }
        if (ok) return true;
        return fail(message.c_str());
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

}  // namespace QuillmereV4

extern "C" {

int psx_mod_read_disc_file(const char *path, u8 *buf, u64 buf_len, u64 *out_len) {
    if (out_len) *out_len = 0;
    if (path == nullptr || *path == '\0' || out_len == nullptr || (buf == nullptr && buf_len != 0)) return 0;
    try {
        PS1::ISOReader reader;
        u32 lba = 0, size = 0;
        std::string message;
        if (!QuillmereV4::runtime::open_file(reader, path, 0, lba, size, message)) return 0;
        if (buf != nullptr) {
            if (buf_len < size) return 0;
            u8 sector[2048];
            for (u64 done = 0; done < size; done += 2048) {
                if (!QuillmereV4::runtime::read_effective_user_sector(reader, lba + static_cast<u32>(done / 2048), sector))
                    return 0;
                std::memcpy(buf + done, sector, std::min<u64>(2048, size - done));
            }
        }
        *out_len = size;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

int psx_mod_disc_file_extent(const char *path, u32 *lba, u32 *size) {
    if (lba) *lba = 0;
    if (size) *size = 0;
    if (path == nullptr || *path == '\0' || lba == nullptr || size == nullptr) return 0;
    try {
        PS1::ISOReader reader;
        u32 first = 0, length = 0;
        std::string message;
        if (!QuillmereV4::runtime::open_file(reader, path, 0, first, length, message)) return 0;
        *lba = first;
        *size = length;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

}  // extern "C"
