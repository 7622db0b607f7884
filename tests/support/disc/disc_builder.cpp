/*
 * Builds disc images in memory and writes them with cue sheets. A volume of 2048-byte sectors is
 * laid out first, then each sector is framed as a raw 2352-byte one, and audio sectors are added
 * behind. In a volume the sector numbers are settled before any directory record, path table or
 * descriptor is written, since these refer to them. In a raw sector the order is header, data,
 * EDC, ECC, because each code covers bytes written before it.
 */
#include "disc/disc_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qmdisc {
namespace fs = std::filesystem;

namespace {

// Little-endian copy first, then big-endian: 0x0102 becomes 02 01 01 02.
void put16_both(u8 *p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}

void put32_le(u8 *p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

void put32_be(u8 *p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * (3 - i)));
}

void put32_both(u8 *p, u32 v) {
    put32_le(p, v);
    put32_be(p + 4, v);
}

// Longer text is cut at width and shorter text keeps trailing spaces; no terminator is written.
void put_padded(u8 *p, size_t width, const std::string &text) {
    std::memset(p, ' ', width);
    std::memcpy(p, text.data(), std::min(width, text.size()));
}

// Two decimal digits, one per nibble: 59 becomes 0x59. Valid for 0 to 99.
u8 bcd(u32 v) { return static_cast<u8>((v / 10) * 16 + v % 10); }

// A directory record: 33 bytes of fields, the identifier, a pad byte after an even-length
// identifier. length_override and id_len_override make damaged records.
Bytes dir_record(const std::string &id, u32 lba, u32 size, bool directory, int length_override = -1,
                 int id_len_override = -1) {
    // The pad byte keeps natural lengths even: "DATA" takes 33 + 4 + 1 = 38 bytes, a one-byte
    // identifier 34. An override has to be at least 34, as byte 33 is addressed below, and at most
    // 255 to fit the length byte.
    const size_t natural = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
    const size_t length = length_override >= 0 ? static_cast<size_t>(length_override) : natural;
    Bytes r(length, 0);
    r[0] = static_cast<u8>(length);
    put32_both(&r[2], lba);
    put32_both(&r[10], size);
    // A constant date, so equal options give equal image bytes.
    const u8 date[7] = {124, 1, 1, 12, 0, 0, 0};
    std::memcpy(&r[18], date, 7);
    r[25] = directory ? 0x02 : 0x00;
    put16_both(&r[28], 1);
    // The claimed identifier length may exceed what the record holds; the copy below stays within
    // the record.
    r[32] = static_cast<u8>(id_len_override >= 0 ? id_len_override : static_cast<int>(id.size()));
    std::memcpy(&r[33], id.data(), std::min(id.size(), length - 33));
    return r;
}

// The identifiers a directory uses for itself and its parent are single bytes, 0 and 1. The count
// constructor is needed because a string made from the literal "\0" would be empty.
const std::string kSelf(1, '\0');
const std::string kParent(1, '\1');

// Appends records to a directory sector; records never cross the sector boundary.
void put_records(u8 *sector, const std::vector<Bytes> &records) {
    size_t d = 0;
    for (const Bytes &r : records) {
        // A record may end exactly at the sector's last byte; one byte more throws before anything
        // of it is copied.
        if (d + r.size() > kCookedSector) throw std::logic_error("directory sector overflow");
        std::memcpy(sector + d, r.data(), r.size());
        d += r.size();
    }
}

size_t records_size(const std::vector<Bytes> &records) {
    size_t n = 0;
    for (const Bytes &r : records) n += r.size();
    return n;
}

// Arithmetic in the 256-element field with polynomial 0x11D, done by adding logarithms to base 2.
// exp repeats after 255 entries, so the sum of two logs, at most 508, indexes it without a modulo.
struct Gf256 {
    u8 exp[512];
    u8 log[256];
    Gf256() {
        unsigned x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = static_cast<u8>(x);
            log[x] = static_cast<u8>(i);
            x <<= 1;
            // Brings x back to 8 bits: 0x80 doubled is 0x100, which becomes 0x1D.
            if (x & 0x100) x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
        // Zero has no logarithm; this is a filler, and mul and div test for zero first.
        log[0] = 0;
    }
    u8 mul(u8 a, u8 b) const { return (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]]; }
    // Adding 255 keeps the index from going negative. The divisor b must not be zero.
    u8 div(u8 a, u8 b) const { return a == 0 ? 0 : exp[log[a] + 255 - log[b]]; }
};

const Gf256 &gf() {
    static const Gf256 table;
    return table;
}

// Two parity bytes that make the codeword's XOR and its weighted sum (weights alpha^k) zero.
void parity(const u8 *const *values, size_t n, u8 *p0, u8 *p1) {
    const Gf256 &g = gf();
    u8 a = 0, b = 0;
    // Addition here is XOR. The loop leaves b as the XOR of the values and a as their sum with
    // weight 2 on the last value, 4 on the one before, and so on. With p1 weighted 1 and p0
    // weighted 2, both sums vanish when p0 = (2a ^ b) / 3 and p1 = p0 ^ b. For the single value 3:
    // a = 6, b = 3, p0 = 15 / 3 = 5, p1 = 6, and 3 ^ 5 ^ 6 is 0.
    for (size_t i = 0; i < n; ++i) {
        a = g.mul(static_cast<u8>(a ^ *values[i]), 2);
        b ^= *values[i];
    }
    *p0 = g.div(static_cast<u8>(g.mul(2, a) ^ b), 3);
    *p1 = static_cast<u8>(*p0 ^ b);
}

struct PathEntry {
    std::string name;
    u32 lba;
    // The parent's position in the table, counted from 1; the root names itself with 1.
    u16 parent;
};

// Both path tables (little-endian at sector 18, big-endian at 19); their size.
u32 write_path_tables(IsoImage &img, const std::vector<PathEntry> &paths) {
    u32 path_table_size = 0;
    for (int big = 0; big < 2; ++big) {
        // Each table has one sector, so the entries together must fit in 2048 bytes.
        u8 *p = img.bytes.data() + static_cast<size_t>(18 + big) * kCookedSector;
        size_t d = 0;
        for (const PathEntry &e : paths) {
            p[d] = static_cast<u8>(e.name.size());
            p[d + 1] = 0;
            if (big) {
                put32_be(p + d + 2, e.lba);
                p[d + 6] = static_cast<u8>(e.parent >> 8);
                p[d + 7] = static_cast<u8>(e.parent);
            } else {
                put32_le(p + d + 2, e.lba);
                p[d + 6] = static_cast<u8>(e.parent);
                p[d + 7] = static_cast<u8>(e.parent >> 8);
            }
            std::memcpy(p + d + 8, e.name.data(), e.name.size());
            // Odd-length names get a pad byte: the root entry takes 8 + 1 + 1 = 10 bytes and
            // "DATA" 12.
            d += 8 + e.name.size() + (e.name.size() % 2);
        }
        path_table_size = static_cast<u32>(d);
    }
    return path_table_size;
}

// The primary volume descriptor at sector 16 (left zero without a volume name) and the set
// terminator at 17.
void write_descriptors(IsoImage &img, const std::optional<std::string> &volume_id, u32 total, u32 root_lba,
                       u32 path_table_size) {
    if (volume_id) {
        u8 *pvd = img.bytes.data() + 16 * kCookedSector;
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        put_padded(pvd + 8, 32, "PLAYSTATION");
        put_padded(pvd + 40, 32, *volume_id);
        put32_both(pvd + 80, total);
        put16_both(pvd + 120, 1);
        put16_both(pvd + 124, 1);
        put16_both(pvd + 128, 2048);
        put32_both(pvd + 132, path_table_size);
        // Unlike the fields above, each table location is stored in one byte order, that of the
        // table it points to.
        put32_le(pvd + 140, 18);
        put32_be(pvd + 148, 19);
        const Bytes root_record = dir_record(kSelf, root_lba, 2048, true);
        std::memcpy(pvd + 156, root_record.data(), root_record.size());
        // The root record is 34 bytes long and ends at 189, so the text fields from 190 can be
        // blanked without touching it.
        std::memset(pvd + 190, ' ', 813 - 190);
        // Four 17-byte time stamps at 813, 830, 847 and 864. Sixteen '0' digits and a zero byte
        // mean the time is not given.
        for (int i = 0; i < 4; ++i) std::memset(pvd + 813 + 17 * i, '0', 16);
        pvd[881] = 1;
    }
    u8 *term = img.bytes.data() + 17 * kCookedSector;
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
    term[6] = 1;
}

}  // namespace

// Matches the whole path exactly, without the ";1" of the directory record. The reference points
// into files and lasts until that vector changes.
const IsoFile &IsoImage::file(const std::string &path) const {
    for (const IsoFile &f : files)
        if (f.path == path) return f;
    throw std::out_of_range("no file " + path);
}

Bytes pattern_bytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = pattern_byte(i);
    return b;
}

// Sector numbers are handed out first, contents placed next, and directories and path tables
// written last from those numbers. Sectors 16 to 19 belong to the descriptors and path tables, so
// the root starts at 20. Without a nested folder or gap sector, and with a SYSTEM.CNF of one
// sector, the default executable gets 22 and 23, SYSTEM.CNF 24 and DATA/FILE.BIN 25 to 27.
IsoImage build_iso(const IsoOptions &o) {
    IsoImage img;
    const Bytes exe = o.boot_exe.empty() ? pattern_bytes(3000) : o.boot_exe;
    const Bytes cnf(o.system_cnf.begin(), o.system_cnf.end());
    const Bytes file_bin = pattern_bytes(5000);
    const Bytes sub_bin = pattern_bytes(700);

    // Rounds up: 3000 bytes need 2 sectors, 2048 need 1 and 0 need none.
    auto sectors_of = [](size_t bytes) { return static_cast<u32>((bytes + kCookedSector - 1) / kCookedSector); };
    const u32 root_lba = 20;
    const u32 data_lba = 21;
    const u32 data_sectors = o.data_dir_gap_sector ? 3 : 1;
    u32 next = data_lba + data_sectors;
    const u32 sub_lba = o.nested_sub ? next++ : 0;
    const u32 exe_lba = next;
    next += sectors_of(exe.size());
    const u32 cnf_lba = next;
    next += sectors_of(cnf.size());
    const u32 sub_bin_lba = o.nested_sub ? next : 0;
    if (o.nested_sub) next += sectors_of(sub_bin.size());
    const u32 file_lba = next;  // last, so an image cut inside it loses only its tail
    next += sectors_of(file_bin.size());
    // total_sectors can lengthen the image with zero sectors but not cut it below its content.
    const u32 total = std::max(o.total_sectors, next);

    img.bytes.assign(static_cast<size_t>(total) * kCookedSector, 0);
    img.root_lba = root_lba;
    img.data_dir_lba = data_lba;
    auto sector = [&](u32 lba) { return img.bytes.data() + static_cast<size_t>(lba) * kCookedSector; };
    auto place = [&](const std::string &path, u32 lba, const Bytes &content) {
        std::memcpy(sector(lba), content.data(), content.size());
        img.files.push_back(IsoFile{path, lba, static_cast<u32>(content.size())});
    };
    place("SLXQ_077.31", exe_lba, exe);
    place("SYSTEM.CNF", cnf_lba, cnf);
    if (o.nested_sub) place("DATA/SUB/FILE.BIN", sub_bin_lba, sub_bin);
    place("DATA/FILE.BIN", file_lba, file_bin);

    // Root directory.
    const u32 data_size = data_sectors * static_cast<u32>(kCookedSector);
    std::vector<Bytes> root = {dir_record(kSelf, root_lba, 2048, true), dir_record(kParent, root_lba, 2048, true)};
    // A 40-byte record has room for 7 identifier bytes but claims 100.
    if (o.overlong_identifier) root.push_back(dir_record("BAD1;1", exe_lba, 10, false, 40, 100));
    // data_dir_length changes the size claimed here; DATA's own records keep the real one.
    root.push_back(dir_record("DATA", data_lba, o.data_dir_length.value_or(data_size), true));
    root.push_back(dir_record("SLXQ_077.31;1", exe_lba, static_cast<u32>(exe.size()), false));
    root.push_back(dir_record("SYSTEM.CNF;1", cnf_lba, static_cast<u32>(cnf.size()), false));
    if (o.overlong_identifier) {
        // Filler records named "." (skipped by listings) carry the walk to the sector's last
        // 40 bytes, where a record claims a 255-byte identifier.
        const size_t end_at = kCookedSector - 40;
        size_t gap = end_at - records_size(root);
        while (gap > 0) {
            // The last filler must be long enough for a record. Taking 200 while more than 254
            // remain leaves at least 55. The records so far take 238 bytes, so the gap of 1770 is
            // filled by eight records of 200 and one of 170.
            const size_t chunk = gap > 254 ? 200 : gap;
            root.push_back(dir_record(kSelf, root_lba, 2048, true, static_cast<int>(chunk)));
            gap -= chunk;
        }
        // Fills bytes 2008 to 2047 exactly, so the claimed identifier would run past the sector.
        root.push_back(dir_record("BAD2;1", exe_lba, 10, false, 40, 255));
    }
    put_records(sector(root_lba), root);

    // DATA (and DATA/SUB).
    std::vector<Bytes> data = {dir_record(kSelf, data_lba, data_size, true),
                               dir_record(kParent, root_lba, 2048, true),
                               dir_record("FILE.BIN;1", file_lba, static_cast<u32>(file_bin.size()), false)};
    if (o.nested_sub) data.push_back(dir_record("SUB", sub_lba, 2048, true));
    put_records(sector(data_lba), data);
    if (o.data_dir_gap_sector) {
        // Sector 2 opens with a zero byte; sector 3 holds a record past the directory's end.
        put_records(sector(data_lba + 2),
                    {dir_record("HIDDEN.BIN;1", file_lba, static_cast<u32>(file_bin.size()), false)});
    }
    if (o.nested_sub) {
        put_records(sector(sub_lba), {dir_record(kSelf, sub_lba, 2048, true), dir_record(kParent, data_lba, data_size, true),
                                      dir_record("FILE.BIN;1", sub_bin_lba, static_cast<u32>(sub_bin.size()), false)});
    }

    // Path tables: root, DATA (and SUB under DATA).
    std::vector<PathEntry> paths = {{kSelf, root_lba, 1}, {"DATA", data_lba, 1}};
    // Parent 2 is DATA, the second entry of the table.
    if (o.nested_sub) paths.push_back({"SUB", sub_lba, 2});
    const u32 path_table_size = write_path_tables(img, paths);
    // Without a volume name the files, directories and terminator are still there; just sector 16
    // stays zero.
    write_descriptors(img, o.no_descriptor ? std::optional<std::string>() : o.volume_id, total, root_lba,
                      path_table_size);
    return img;
}

IsoImage build_iso_files(const std::string &volume_id, const std::vector<IsoInputFile> &files, u32 min_sectors) {
    // Folders in order of first use, each with the files it holds.
    struct Folder {
        std::string name;  // empty for the root
        u32 lba = 0;
        std::vector<const IsoInputFile *> files;
    };
    // Folder 0 is the root from the start; its empty name matches files without a slash.
    std::vector<Folder> folders(1);
    for (const IsoInputFile &f : files) {
        const size_t slash = f.path.find('/');
        // Without a slash both searches return npos, so root files pass; two different slash
        // positions mean nested folders.
        if (slash != f.path.rfind('/')) throw std::invalid_argument("more than one folder level: " + f.path);
        const std::string dir = slash == std::string::npos ? "" : f.path.substr(0, slash);
        auto it = std::find_if(folders.begin(), folders.end(), [&](const Folder &d) { return d.name == dir; });
        // Inserting may move the vector's storage, so the iterator is replaced by the one insert
        // returns.
        if (it == folders.end()) it = folders.insert(folders.end(), Folder{dir, 0, {}});
        it->files.push_back(&f);
    }
    const u32 root_lba = 20;
    u32 next = root_lba;
    // Every folder gets one sector, and put_records throws when its records need more.
    for (Folder &d : folders) d.lba = next++;
    std::vector<u32> file_lba;
    for (const IsoInputFile &f : files) {
        file_lba.push_back(next);
        // An empty file still takes a sector, so no two files share a start.
        next += std::max<u32>(1, static_cast<u32>((f.bytes.size() + kCookedSector - 1) / kCookedSector));
    }

    const u32 total = std::max(next, min_sectors);
    IsoImage img;
    img.bytes.assign(static_cast<size_t>(total) * kCookedSector, 0);
    img.root_lba = root_lba;
    for (size_t i = 0; i < files.size(); ++i) {
        std::memcpy(img.bytes.data() + static_cast<size_t>(file_lba[i]) * kCookedSector, files[i].bytes.data(),
                    files[i].bytes.size());
        img.files.push_back(IsoFile{files[i].path, file_lba[i], static_cast<u32>(files[i].bytes.size())});
    }
    // The folders hold pointers into the files vector, so the pointer's distance from its start is
    // the file's index.
    const auto lba_of = [&](const IsoInputFile *f) { return file_lba[static_cast<size_t>(f - files.data())]; };
    // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
    const auto base_name = [](const std::string &path) { return path.substr(path.find('/') + 1); };
    for (const Folder &d : folders) {
        std::vector<Bytes> records = {dir_record(kSelf, d.lba, 2048, true), dir_record(kParent, root_lba, 2048, true)};
        if (d.name.empty())
            for (size_t k = 1; k < folders.size(); ++k) records.push_back(dir_record(folders[k].name, folders[k].lba, 2048, true));
        for (const IsoInputFile *f : d.files)
            records.push_back(dir_record(base_name(f->path) + ";1", lba_of(f), static_cast<u32>(f->bytes.size()), false));
        put_records(img.bytes.data() + static_cast<size_t>(d.lba) * kCookedSector, records);
    }
    std::vector<PathEntry> paths;
    // The root comes first and there is one folder level, so every parent is entry 1.
    for (const Folder &d : folders) paths.push_back({d.name.empty() ? kSelf : d.name, d.lba, 1});
    write_descriptors(img, volume_id, total, root_lba, write_path_tables(img, paths));
    return img;
}

// A table-driven CRC that takes the low bit first, starting from 0 with no final inversion, so
// data of zero bytes gives 0. The table is built on the first call and then shared.
u32 edc_compute(const u8 *data, size_t len) {
    static const auto table = [] {
        std::vector<u32> t(256);
        for (u32 i = 0; i < 256; ++i) {
            u32 r = i;
            for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ 0xD8018001u : r >> 1;
            t[i] = r;
        }
        return t;
    }();
    u32 edc = 0;
    for (size_t i = 0; i < len; ++i) edc = (edc >> 8) ^ table[(edc ^ data[i]) & 0xFF];
    return edc;
}

// Fills in the parity of a sector whose header, data and EDC are already in place. For mode 2 the
// header counts as zero during the calculation and is put back at the end, so the parity does not
// depend on the sector's address.
void ecc_compute(u8 *sector, bool mode2) {
    u8 header[4];
    std::memcpy(header, sector + 12, 4);
    if (mode2) std::memset(sector + 12, 0, 4);
    const u8 *values[43];
    // 86 columns of 24 bytes, 86 apart, cover bytes 12 to 2075. Their parity pairs go to 2076 and
    // 2162 onwards.
    for (int c = 0; c < 86; ++c) {
        for (int k = 0; k < 24; ++k) values[k] = sector + 12 + c + 86 * k;
        parity(values, 24, sector + 2076 + c, sector + 2162 + c);
    }
    // 52 diagonals of 43 bytes, 88 apart, wrap within the 2236 bytes from 12 to 2247. That range
    // includes the column parity, so this loop has to come second. Diagonal 50 starts at offset
    // 2150, and its next step, 2238, wraps to 2.
    for (int d = 0; d < 52; ++d) {
        for (int k = 0; k < 43; ++k) values[k] = sector + 12 + (86 * (d / 2) + (d % 2) + 88 * k) % 2236;
        parity(values, 43, sector + 2248 + d, sector + 2300 + d);
    }
    std::memcpy(sector + 12, header, 4);
}

void write_sync_header(u8 *sector, u32 lba, u8 mode) {
    sector[0] = 0x00;
    std::memset(sector + 1, 0xFF, 10);
    sector[11] = 0x00;
    // Disc addresses run 150 sectors, two seconds, ahead of LBA. LBA 230 gives 380, stored as
    // minute 00, second 05, frame 05.
    const u32 msf = lba + 150;
    sector[12] = bcd(msf / 4500);
    sector[13] = bcd((msf / 75) % 60);
    sector[14] = bcd(msf % 75);
    sector[15] = mode;
}

void frame_mode1(u32 lba, const u8 *data2048, u8 *out) {
    std::memset(out, 0, kRawSector);
    write_sync_header(out, lba, 1);
    std::memcpy(out + 16, data2048, 2048);
    // The EDC covers sync, header and data, and the ECC covers the EDC, so neither step can move
    // earlier.
    put32_le(out + 2064, edc_compute(out, 2064));
    ecc_compute(out, false);
}

static void put_subheader(u8 *out, const XaSubheader &sub) {
    const u8 s[4] = {sub.file, sub.channel, sub.submode, sub.coding};
    // The subheader is stored twice in a row, at 16 and at 20.
    std::memcpy(out + 16, s, 4);
    std::memcpy(out + 20, s, 4);
}

void frame_mode2_form1(u32 lba, const XaSubheader &sub, const u8 *data2048, u8 *out) {
    std::memset(out, 0, kRawSector);
    write_sync_header(out, lba, 2);
    XaSubheader s = sub;
    // The form bit is forced to match the layout, whatever the caller passed, and the caller's
    // subheader is left alone.
    s.submode = static_cast<u8>(s.submode & ~submode::kForm2);
    put_subheader(out, s);
    std::memcpy(out + 24, data2048, 2048);
    // In mode 2 the EDC starts at the subheader, leaving out sync and header.
    put32_le(out + 2072, edc_compute(out + 16, 2072 - 16));
    ecc_compute(out, true);
}

void frame_mode2_form2(u32 lba, const XaSubheader &sub, const u8 *data2324, u8 *out) {
    std::memset(out, 0, kRawSector);
    write_sync_header(out, lba, 2);
    XaSubheader s = sub;
    s.submode |= submode::kForm2;
    put_subheader(out, s);
    std::memcpy(out + 24, data2324, 2324);
    // 24 + 2324 puts the EDC at 2348, the sector's last four bytes; this form has no ECC.
    put32_le(out + 2348, edc_compute(out + 16, 2348 - 16));
}

Bytes frame_iso_form1(const IsoImage &iso) {
    const u32 n = iso.sectors();
    std::vector<bool> last(n, false);
    // Marks each file's final sector: 5000 bytes at LBA 25 end in 25 + 4999 / 2048 = 27. An empty
    // file marks its own start. Files must end inside the image.
    for (const IsoFile &f : iso.files) last[f.lba + (f.size ? (f.size - 1) / 2048 : 0)] = true;
    Bytes out(static_cast<size_t>(n) * kRawSector);
    for (u32 lba = 0; lba < n; ++lba) {
        XaSubheader sub;
        if (lba == 16) sub.submode = submode::kData | submode::kEndOfRecord;
        if (lba == 17 || last[lba]) sub.submode = submode::kData | submode::kEndOfRecord | submode::kEndOfFile;
        frame_mode2_form1(lba, sub, iso.bytes.data() + static_cast<size_t>(lba) * kCookedSector,
                          out.data() + static_cast<size_t>(lba) * kRawSector);
    }
    return out;
}

// Fills 18 sound groups of 128 bytes, each 16 parameter bytes and 28 four-byte words; the last 20
// of the 2324 bytes stay zero.
Bytes xa_adpcm_payload(u8 param, const std::function<u8(int, int, int)> &nibble) {
    Bytes out(2324, 0);
    for (int g = 0; g < 18; ++g) {
        u8 *group = out.data() + 128 * g;
        for (int i = 0; i < 16; ++i) group[i] = param;  // units 0-7 at 4..11, copies at 0..3 and 12..15
        for (int s = 0; s < 28; ++s)
            for (int u = 0; u < 8; ++u) {
                const u8 v = nibble(g, u, s) & 0x0F;
                // A word holds one sample of each of the 8 units, two to a byte, even units in the
                // low nibble. Sample 2 of unit 5 is the high nibble of byte 16 + 8 + 2 = 26.
                u8 &b = group[16 + 4 * s + u / 2];
                b = static_cast<u8>((u % 2) ? (b & 0x0F) | (v << 4) : (b & 0xF0) | v);
            }
    }
    return out;
}

Bytes xa_adpcm_payload(const std::function<u8(int, int)> &param, const std::function<u8(int, int, int)> &nibble) {
    // Starts with zero parameters and then gives each unit its own: unit 5 goes to byte 9 and its
    // copy to 13.
    Bytes out = xa_adpcm_payload(0, nibble);
    for (int g = 0; g < 18; ++g) {
        u8 *group = out.data() + 128 * g;
        for (int u = 0; u < 8; ++u) {
            const u8 p = param(g, u);
            group[4 + u] = p;
            // The copies: units 0-3 again at 0..3, units 4-7 again at 12..15.
            if (u < 4) group[u] = p;
            else group[8 + u] = p;
        }
    }
    return out;
}

// A track of 230 raw sectors: the volume in 0 to 199, XA audio in 200 to 209 and empty form 1
// sectors to the end.
Bytes build_data_track(const IsoImage &iso) {
    IsoImage base = iso;
    // Pads a shorter volume with zeros and cuts a longer one, so its files must end before sector
    // 200.
    base.bytes.resize(200 * kCookedSector, 0);
    Bytes out = frame_iso_form1(base);
    out.resize(230 * kRawSector);
    for (u32 i = 0; i < 10; ++i) {
        const u32 lba = 200 + i;
        XaSubheader sub{1, 0, submode::kAudio | submode::kRealTime, 0x01};
        // The end marks sit on sector 207, so 208 and 209 follow the end of the file with
        // different coding bytes.
        if (i == 7) sub.submode |= submode::kEndOfFile | submode::kEndOfRecord;
        if (i == 8) sub.coding = 0x10;
        if (i == 9) sub = XaSubheader{1, 1, submode::kAudio | submode::kRealTime, 0x04};
        const Bytes payload =
            xa_adpcm_payload(0x04, [i](int g, int u, int s) { return static_cast<u8>(i + g + u * 3 + s); });
        // Mixing the sector index into the nibbles gives each of the ten sectors its own payload.
        frame_mode2_form2(lba, sub, payload.data(), out.data() + static_cast<size_t>(lba) * kRawSector);
    }
    const Bytes zero(kCookedSector, 0);
    for (u32 lba = 210; lba < 230; ++lba)
        frame_mode2_form1(lba, XaSubheader{}, zero.data(), out.data() + static_cast<size_t>(lba) * kRawSector);
    return out;
}

Bytes pcm_sectors(u32 count, u64 first_frame) {
    Bytes out(static_cast<size_t>(count) * kRawSector);
    // A sector holds 588 stereo frames of 4 bytes. Frame 1 has left 37, stored 25 00, and right
    // -37, stored DB FF. As 37 is odd, left values repeat after 65536 frames, so a sample tells
    // its frame number within that span.
    for (size_t f = 0; f < static_cast<size_t>(count) * 588; ++f) {
        const u16 left = static_cast<u16>((37 * (first_frame + f)) & 0xFFFF);
        const u16 right = static_cast<u16>(-left);
        u8 *p = out.data() + f * 4;
        p[0] = static_cast<u8>(left);
        p[1] = static_cast<u8>(left >> 8);
        p[2] = static_cast<u8>(right);
        p[3] = static_cast<u8>(right >> 8);
    }
    return out;
}

Bytes ramp_sectors(u32 count) {
    Bytes out(static_cast<size_t>(count) * kRawSector);
    // 2352 is not a multiple of 256, so each sector starts 48 higher than the one before; the
    // pattern repeats after 16 sectors.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u8>(i);
    return out;
}

// Plain sector counts without the 150 added in sector headers: 230 becomes 00:03:05.
std::string msf_text(u32 sectors) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", sectors / 4500, (sectors / 75) % 60, sectors % 75);
    return buf;
}

std::string cue_text(const std::vector<CueFile> &files) {
    std::string out;
    char num[16];
    for (const CueFile &f : files) {
        out += "FILE \"" + f.name + "\" " + f.type + "\n";
        for (const CueTrack &t : f.tracks) {
            std::snprintf(num, sizeof num, "%02d", t.number);
            out += std::string("  TRACK ") + num + " " + t.mode + "\n";
            if (t.pregap) out += "    PREGAP " + msf_text(t.pregap) + "\n";
            // Tests for presence, not value, so an INDEX 00 at 0 is written, while gaps of length
            // 0 are left out.
            if (t.index00) out += "    INDEX 00 " + msf_text(*t.index00) + "\n";
            out += "    INDEX 01 " + msf_text(t.index01) + "\n";
            if (t.postgap) out += "    POSTGAP " + msf_text(t.postgap) + "\n";
        }
    }
    return out;
}

void write_bytes(const fs::path &path, const Bytes &bytes) {
    // Makes the folders on the way; an existing file is replaced.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path &path, const std::string &text) {
    write_bytes(path, Bytes(text.begin(), text.end()));
}

ThreeTrackDisc write_three_track_disc(const fs::path &dir, ThreeTrackForm form, const IsoOptions &options) {
    ThreeTrackDisc disc;
    disc.track1 = build_data_track(build_iso(options));
    // Track 2 starts at LBA 230 in every form; its audio frames are numbered on the disc.
    disc.track2 = Bytes(150 * kRawSector, 0);
    // The music starts after 230 sectors of track 1 and 150 of silence, so its first frame is 380
    // * 588 = 223440.
    const Bytes music = pcm_sectors(300, static_cast<u64>(230 + 150) * 588);
    disc.track2.insert(disc.track2.end(), music.begin(), music.end());
    disc.track3 = ramp_sectors(100);
    disc.cue = dir / "disc.cue";

    std::vector<CueFile> files;
    if (form == ThreeTrackForm::SingleBin) {
        Bytes all = disc.track1;
        all.insert(all.end(), disc.track2.begin(), disc.track2.end());
        all.insert(all.end(), disc.track3.begin(), disc.track3.end());
        write_bytes(dir / "disc.bin", all);
        // In one file the indexes count from its start: the silence at 230, music at 380, and
        // track 3 at 230 + 450 = 680. Track 3's PREGAP of 150 exists in the cue sheet, not in the
        // file.
        files.push_back(CueFile{"disc.bin", "BINARY",
                                {CueTrack{1, "MODE2/2352", std::nullopt, 0, 0, 0},
                                 CueTrack{2, "AUDIO", 230u, 380, 0, 0}, CueTrack{3, "AUDIO", std::nullopt, 680, 150, 0}}});
    } else {
        write_bytes(dir / "track01.bin", disc.track1);
        write_bytes(dir / "track02.bin", disc.track2);
        write_bytes(dir / "track03.bin", disc.track3);
        const u32 postgap = form == ThreeTrackForm::PostGap ? 150 : 0;
        files.push_back(CueFile{"track01.bin", "BINARY", {CueTrack{1, "MODE2/2352", std::nullopt, 0, 0, postgap}}});
        // With a file per track the indexes restart: the silence is at 0 and the music at 150.
        files.push_back(CueFile{"track02.bin", "BINARY", {CueTrack{2, "AUDIO", 0u, 150, 0, 0}}});
        files.push_back(CueFile{"track03.bin", "BINARY", {CueTrack{3, "AUDIO", std::nullopt, 0, 150, 0}}});
    }
    write_text(disc.cue, cue_text(files));
    return disc;
}

}  // namespace qmdisc
