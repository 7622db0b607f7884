// ISO-9660 access through the reader, on cooked images made by the ISO writer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>

#include "cdrom/iso_reader.h"
#include "disc/disc_builder.h"
#include "support.h"

namespace {
namespace fs = std::filesystem;
using qmdisc::Bytes;
using qmdisc::IsoOptions;

// One reader_ serves every image a test opens, so a test that calls open() twice also relies on
// Open() replacing what the reader held before. dir_ is declared first and so destroyed last,
// after the reader.
class Iso9660 : public ::testing::Test {
protected:
    // Writes image (cut to keep_sectors when non-zero) and opens it.
    void open(const qmdisc::IsoImage &image, u32 keep_sectors = 0) {
        Bytes bytes = image.bytes;
        // The cast keeps the product out of 32-bit arithmetic. A cut to 21 sectors keeps sectors 0
        // to 20, 43,008 bytes.
        if (keep_sectors) bytes.resize(static_cast<size_t>(keep_sectors) * 2048);
        // The counter gives each image its own file, so reopening never rewrites the one reader_
        // still has open.
        const fs::path p = dir_.path() / ("disc" + std::to_string(++n_) + ".iso");
        qmdisc::write_bytes(p, bytes);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(reader_.Open(p.string()));
    }
    // Keeps the reader's order, so comparing with a list checks the order and the absence of extra
    // entries as well as the names.
    std::vector<std::string> names(const std::string &directory) {
        std::vector<std::string> out;
        for (const auto &e : reader_.ListFiles(directory)) out.push_back(e.name);
        return out;
    }

    qmtest::TempDir dir_;
    PS1::ISOReader reader_;
    int n_ = 0;
};

TEST_F(Iso9660, VolumeAndListings) {
    open(qmdisc::build_iso());
    EXPECT_EQ(reader_.GetVolumeID(), "MYDISC");
    EXPECT_EQ(reader_.GetRootDirectory(), std::make_pair(20u, 2048u));
    EXPECT_EQ(names(""), (std::vector<std::string>{"DATA", "SLXQ_077.31", "SYSTEM.CNF"}));
    EXPECT_EQ(names("data"), (std::vector<std::string>{"FILE.BIN"}));
    EXPECT_TRUE(names("SYSTEM.CNF").empty());  // not a directory
    EXPECT_TRUE(names("NOPE").empty());
}

TEST_F(Iso9660, FindFileByPath) {
    IsoOptions o;
    o.nested_sub = true;
    const auto image = qmdisc::build_iso(o);
    open(image);
    struct {
        const char *path;
        const char *name;  // nullptr: not found
        u32 size;
    } cases[] = {
        {"system.cnf", "SYSTEM.CNF", 68},
        {"SYSTEM.CNF;1", nullptr, 0},
        {"\\SLXQ_077.31", "SLXQ_077.31", 3000},
        {"/SLXQ_077.31", "SLXQ_077.31", 3000},
        {"DATA/FILE.BIN", "FILE.BIN", 5000},
        {"data\\file.bin", "FILE.BIN", 5000},
        {"DATA/SUB/FILE.BIN", nullptr, 0},
        {"MISSING.BIN", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        PS1::ISOFileEntry e;
        ASSERT_EQ(reader_.FindFile(c.path, e), c.name != nullptr);
        // The size of a path that is not found is 0, the same answer an empty file would give;
        // only FindFile tells them apart.
        EXPECT_EQ(reader_.GetFileSize(c.path), c.size);
        if (!c.name) continue;
        EXPECT_EQ(e.name, c.name);
        EXPECT_FALSE(e.is_directory);
    }
    PS1::ISOFileEntry e;
    ASSERT_TRUE(reader_.FindFile("DATA/FILE.BIN", e));
    // The builder's own record of the sector settles which entry was found, as a name alone could
    // match a file in another folder.
    EXPECT_EQ(e.lba, image.file("DATA/FILE.BIN").lba);
}

TEST_F(Iso9660, ReadFileCopiesWholeSectorsInOrder) {
    const auto image = qmdisc::build_iso();
    const u32 file_lba = image.file("DATA/FILE.BIN").lba;
    const Bytes expected = qmdisc::pattern_bytes(5000);
    // The 5000-byte file spans three sectors: 2048 + 2048 + 904. Keeping file_lba + 1 sectors
    // leaves only its first, enough for 100 bytes; keeping file_lba + 2 leaves two, so the read
    // stops at 4096 and reports what it copied.
    struct {
        const char *name;
        u32 keep_sectors;  // 0: whole image
        u64 max;
        u64 got;
    } cases[] = {
        {"whole file", 0, 10000, 5000},
        {"100 bytes need only the first sector", file_lba + 1, 100, 100},
        {"third sector unreadable", file_lba + 2, 10000, 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(image, c.keep_sectors);
        // A max of 10000 is more than this buffer holds: the whole-file read stays inside it
        // because the count is limited to the recorded 5000 bytes.
        Bytes buf(6000, 0xCC);
        ASSERT_EQ(reader_.ReadFile("DATA/FILE.BIN", buf.data(), c.max), c.got);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(c.got), expected.begin()));
        // The byte after the last one counted keeps its fill, so the tail of a partly used sector
        // is not copied out.
        EXPECT_EQ(buf[c.got], 0xCC);
    }
    std::string cnf(68, '\0');
    // The last case left the reader on a cut image.
    open(image);
    ASSERT_EQ(reader_.ReadFile("SYSTEM.CNF", reinterpret_cast<u8 *>(cnf.data()), 68), 68u);
    EXPECT_EQ(cnf.substr(0, 29), "BOOT = cdrom:\\SLXQ_077.31;1\r\n");
    EXPECT_EQ(reader_.ReadFile("SYSTEM.CNF", nullptr, 68), 0u);
}

TEST_F(Iso9660, DamagedVolumes) {
    PS1::ISOFileEntry e;
    {
        SCOPED_TRACE("no volume descriptor");
        IsoOptions o;
        // Open() still succeeds without a descriptor; the queries then answer with empty values.
        o.no_descriptor = true;
        open(qmdisc::build_iso(o));
        EXPECT_EQ(reader_.GetVolumeID(), "");
        EXPECT_EQ(reader_.GetRootDirectory(), std::make_pair(0u, 0u));
        EXPECT_TRUE(names("").empty());
        EXPECT_FALSE(reader_.FindFile("SYSTEM.CNF", e));
    }
    {
        SCOPED_TRACE("directory recorded with data length 0");
        IsoOptions o;
        // A zero length must not hide the directory's entries from a path lookup.
        o.data_dir_length = 0;
        open(qmdisc::build_iso(o));
        EXPECT_TRUE(reader_.FindFile("DATA/FILE.BIN", e));
    }
    {
        SCOPED_TRACE("zero byte opening a directory's second sector");
        IsoOptions o;
        // The zero byte stands where a record's length is read. It must neither produce an entry
        // nor lose FILE.BIN.
        o.data_dir_gap_sector = true;
        open(qmdisc::build_iso(o));
        EXPECT_EQ(names("DATA"), (std::vector<std::string>{"FILE.BIN"}));
    }
    {
        SCOPED_TRACE("identifiers running past their record and past the sector");
        IsoOptions o;
        o.overlong_identifier = true;
        open(qmdisc::build_iso(o));
        EXPECT_EQ(names(""), (std::vector<std::string>{"DATA", "SLXQ_077.31", "SYSTEM.CNF"}));
        EXPECT_TRUE(reader_.FindFile("SYSTEM.CNF", e));
    }
    {
        SCOPED_TRACE("directory beyond the image");
        // The root directory is sector 20, the last one kept, so DATA is still found there and
        // only its own contents are out of reach.
        open(qmdisc::build_iso(), 21);  // DATA's sector is cut off
        EXPECT_TRUE(names("DATA").empty());
        EXPECT_EQ(reader_.ListFilesByLBA(5000, 2048).size(), 0u);
    }
}

// Address space the process maps now, from /proc.
rlim_t mapped_bytes() {
    // Reads word by word until the VmSize label, whose value is in kB. Returns 0 if the label is
    // not found.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            rlim_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
    }
    return 0;
}

TEST_F(Iso9660, HugeDirectorySizeAllocatesNothingLarge) {
    IsoOptions o;
    // Almost 4 GiB, far more than the child below may map.
    o.data_dir_length = 0xFFFFFFFFu;
    const auto image = qmdisc::build_iso(o);
    const fs::path p = dir_.path() / "huge.iso";
    qmdisc::write_bytes(p, image.bytes);
    // A child with little spare address space: a multi-gigabyte buffer would kill it.
    const auto result = qmtest::run_in_child({}, [&] {
        // Measured inside the child, so the 256 MiB of headroom is on top of what it really has
        // mapped.
        const rlim_t limit = mapped_bytes() + (rlim_t{256} << 20);
        const rlimit rl{limit, limit};
        // Each exit code names the step that failed: 3 the limit, 2 the open, 1 a wrong answer.
        if (setrlimit(RLIMIT_AS, &rl) != 0) return 3;
        PS1::ISOReader r;
        if (!r.Open(p.string())) return 2;
        PS1::ISOFileEntry e;
        // Unlike a length of 0, this length makes the directory unusable for lookups too: FILE.BIN
        // is not found.
        return r.ListFiles("DATA").empty() && !r.FindFile("DATA/FILE.BIN", e) ? 0 : 1;
    });
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

}  // namespace
