// ISO-9660 access of the disc image reader: the primary volume descriptor, directory
// listings of the root and of the directories directly below it, and files by path. There is
// no directory cache; every lookup reads the directories again.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cdrom/iso_reader.h"

namespace PS1 {

namespace {

std::string upper_ascii(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

u32 ISOReader::Read733(const u8 *field) const {
    return static_cast<u32>(field[0]) | static_cast<u32>(field[1]) << 8 | static_cast<u32>(field[2]) << 16 |
           static_cast<u32>(field[3]) << 24;
}

bool ISOReader::ParseVolumeDescriptor() {
    u8 sector[2048];
    if (!ReadSector(16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    for (int i = 40; i < 72; ++i)
        if (sector[i] != 0x00 && sector[i] != 0x20) volume_id.push_back(static_cast<char>(sector[i]));
    volume_sectors = Read733(sector + 80);
    root_dir_lba = Read733(sector + 158);
    root_dir_size = Read733(sector + 166);
    return true;
}

bool ISOReader::ParseDirectoryRecord(const u8 *record, size_t record_bytes, ISOFileEntry &entry) const {
    if (record_bytes < 33) return false;
    const u32 length = record[0];
    if (length <= 32) return false;
    entry.lba = Read733(record + 2);
    entry.size = Read733(record + 10);
    entry.is_directory = (record[25] & 0x02) != 0;
    const u32 id_len = record[32];
    if (id_len == 0) return false;
    // The identifier must lie inside its record and inside what the caller could read.
    if (33 + id_len > length || 33 + id_len > record_bytes) return false;
    const u8 *id = record + 33;
    if (id_len == 1 && (id[0] == 0x00 || id[0] == 0x01)) {
        entry.name = id[0] == 0x00 ? "." : "..";
        return true;
    }
    const u8 *semicolon = static_cast<const u8 *>(std::memchr(id, ';', id_len));
    entry.name.assign(reinterpret_cast<const char *>(id), semicolon ? static_cast<size_t>(semicolon - id) : id_len);
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(u32 lba, u32 size) {
    std::vector<ISOFileEntry> out;
    if (size == 0 || lba == 0 || !is_open) return out;
    // The size comes from the disc: a directory larger than any real one, or one that runs
    // past the image, is damaged and lists nothing rather than driving a huge allocation.
    if (size > kMaxDirectoryBytes) return out;
    const u32 sectors = (size + 2047) / 2048;
    if (static_cast<u64>(lba) + sectors > GetSectorCount()) return out;

    std::vector<u8> buffer(static_cast<size_t>(sectors) * 2048, 0);
    for (u32 i = 0; i < sectors; ++i)
        if (!ReadSector(lba + i, buffer.data() + static_cast<size_t>(i) * 2048)) return out;

    size_t d = 0;
    while (d < size) {
        const u32 length = buffer[d];
        if (length == 0) {
            // Records never cross a sector boundary: a zero opening a sector ends the
            // directory, a zero inside one is padding up to the next sector.
            if (d % 2048 == 0) break;
            d = (d / 2048 + 1) * 2048;
            continue;
        }
        const size_t record = d;
        d += length;
        if (d > buffer.size()) break;
        ISOFileEntry entry;
        if (!ParseDirectoryRecord(buffer.data() + record, length, entry)) continue;
        if (entry.name == "." || entry.name == "..") continue;
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string &directory) {
    if (!is_open) return {};
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_dir_lba, root_dir_size);
    if (directory.empty()) return root;
    const std::string wanted = upper_ascii(directory);
    for (const ISOFileEntry &e : root) {
        if (!e.is_directory || upper_ascii(e.name) != wanted) continue;
        return ListFilesByLBA(e.lba, e.size == 0 ? 2048 : e.size);
    }
    return {};
}

bool ISOReader::FindFile(const std::string &path, ISOFileEntry &entry) {
    if (!is_open) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::vector<ISOFileEntry> listing;
    std::string name;
    if (sep == std::string::npos) {
        listing = ListFiles("");
        name = path;
    } else {
        listing = ListFiles(path.substr(0, sep));
        name = path.substr(sep + 1);
    }
    const std::string wanted = upper_ascii(name);
    for (const ISOFileEntry &e : listing) {
        if (upper_ascii(e.name) == wanted) {
            entry = e;
            return true;
        }
    }
    return false;
}

u64 ISOReader::ReadFile(const std::string &path, u8 *buffer, u64 max_len) {
    ISOFileEntry entry;
    if (!buffer || !FindFile(path, entry)) return 0;
    const u64 n = std::min<u64>(max_len, entry.size);
    u64 copied = 0;
    u8 sector[2048];
    for (u32 lba = entry.lba; copied < n; ++lba) {
        if (!ReadSector(lba, sector)) break;
        const u64 chunk = std::min<u64>(2048, n - copied);
        std::memcpy(buffer + copied, sector, static_cast<size_t>(chunk));
        copied += chunk;
    }
    return copied;
}

u32 ISOReader::GetFileSize(const std::string &path) {
    ISOFileEntry entry;
    return FindFile(path, entry) ? entry.size : 0;
}

}  // namespace PS1
